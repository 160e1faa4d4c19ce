// Case rules for names that the files and the file system hand us: ASCII only, so that the same
// bytes compare the same way whatever the locale.
#pragma once

namespace zelvora {

// 'A'..'Z' to 'a'..'z'; every other byte as it is.
constexpr char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace zelvora
