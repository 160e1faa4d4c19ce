// The error a failed file operation raises; its message is what the error box shows.
#pragma once

#include <stdexcept>

namespace zelvora {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zelvora
