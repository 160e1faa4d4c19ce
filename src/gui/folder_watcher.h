// Follows one folder: tells once its entries changed (a file added, removed or renamed), after a
// burst of changes has settled, as an editor's save through a temporary file makes one.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

namespace zelvora {

class FolderWatcher : public QObject {
  Q_OBJECT
 public:
  // "" is the current folder. A folder that cannot be watched is simply not followed.
  FolderWatcher(const QString& folder, QObject* parent);

 signals:
  void changed();

 private:
  QFileSystemWatcher watcher_;
  QTimer settle_;
};

}  // namespace zelvora
