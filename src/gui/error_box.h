// The error box: how a failure reaches the operator.
#pragma once

#include <functional>
#include <string>

#include "program_name.h"

class QWidget;

namespace zelvora {

// The message as shown: a full stop is added when the last character sorts after ".".
std::string ErrorBoxText(const std::string& message);

// Shows the error box (stop icon, OK). Tests replace the box with a recorder.
void ShowErrorBox(const std::string& message);
using ErrorBoxHook = std::function<void(const std::string& title, const std::string& text)>;
void SetErrorBoxHook(ErrorBoxHook hook);

// The same box without waiting for OK: for news from the gate port, which must not hold up
// the reports behind it in a nested event loop.
void ShowErrorNotice(const std::string& message);

// Shows a plain message box, no icon, with an OK button (the monitor launcher's message).
void ShowMessageBox(const std::string& message);

}  // namespace zelvora
