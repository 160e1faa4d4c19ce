/*
 * Turns the folder's change notices into one `changed` signal, sent 200 ms after the last notice
 * of a burst.
 */
#include "folder_watcher.h"

#include <QFileInfo>

namespace zelvora {

FolderWatcher::FolderWatcher(const QString& folder, QObject* parent) : QObject(parent) {
  settle_.setSingleShot(true);
  settle_.setInterval(200);
  connect(&settle_, &QTimer::timeout, this, &FolderWatcher::changed);
  // Each notice restarts the single-shot timer, so only a quiet 200 ms lets it fire.
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { settle_.start(); });
  const QString path = folder.isEmpty() ? QStringLiteral(".") : folder;
  if (QFileInfo(path).isDir()) watcher_.addPath(path);
}

}  // namespace zelvora
