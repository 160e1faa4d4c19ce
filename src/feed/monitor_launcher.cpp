/*
 * Finds and starts a program by its bare name. FindProgram lists absolute folders, the program's
 * own folder first and then each PATH entry, and returns the first regular file there that this
 * process may execute. SystemProcessStarter keeps those two inputs, taken from the running
 * application and the environment or given directly, and starts the path it finds detached with no
 * arguments.
 */
#include "monitor_launcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <cstdlib>

namespace zelvora {

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to an executable regular file counts.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string FindProgram(const std::string& command, const std::string& programFolder,
                        const std::string& pathVariable) {
  // Only bare names are searched; an empty name or one containing a slash finds nothing.
  if (command.empty() || command.find('/') != std::string::npos) return {};
  std::vector<std::string> folders;
  if (!programFolder.empty() && programFolder[0] == '/') folders.push_back(programFolder);
  // The <= also processes the part after the last colon. For example, "/bin::/usr/bin" yields
  // "/bin", "" and "/usr/bin", and the empty entry is passed over.
  for (std::size_t start = 0; start <= pathVariable.size();) {
    const std::size_t colon = std::min(pathVariable.find(':', start), pathVariable.size());
    const std::string folder = pathVariable.substr(start, colon - start);
    if (!folder.empty() && folder[0] == '/') folders.push_back(folder);
    start = colon + 1;
  }
  for (const std::string& folder : folders) {
    std::string candidate = folder;
    // A folder of "/" gets no second slash.
    if (folder.back() != '/') candidate += '/';
    candidate += command;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return {};
}

SystemProcessStarter::SystemProcessStarter()
    : programFolder_(QCoreApplication::instance()
                         ? QCoreApplication::applicationDirPath().toStdString()
                         : std::string()) {
  // With PATH unset only the program folder is searched.
  if (const char* path = std::getenv("PATH")) pathVariable_ = path;
}

SystemProcessStarter::SystemProcessStarter(std::string programFolder, std::string pathVariable)
    : programFolder_(std::move(programFolder)), pathVariable_(std::move(pathVariable)) {}

bool SystemProcessStarter::StartDetached(const std::string& command) {
  const std::string program = FindProgram(command, programFolder_, pathVariable_);
  if (program.empty()) return false;
  // Started by its full path, so nothing searches the working folder behind our back.
  return QProcess::startDetached(QString::fromStdString(program), {});
}

}  // namespace zelvora
