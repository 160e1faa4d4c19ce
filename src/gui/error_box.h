// The error box: how a failure reaches the operator.
#pragma once

#include <string>

#include "course_roles.h"
#include "program_name.h"

namespace zelvora {

// The message as shown: a full stop is added when the last character sorts after ".".
std::string ErrorBoxText(const std::string& message);

// The boxes on the screen, titled with the program's title. Tests give the window a recorder
// instead (any ErrorReporter).
class MessageBoxReporter final : public ErrorReporter {
 public:
  // The error box: stop icon, OK, waits for it.
  void ShowErrorBox(const std::string& message) override;
  // The same box without waiting for OK: for news from the gate port, which must not hold up
  // the reports behind it in a nested event loop.
  void ShowErrorNotice(const std::string& message) override;
  // A plain message box with an OK button.
  void ShowMessageBox(const std::string& message) override;
};

}  // namespace zelvora
