// Follows the timing program's result feed: asks for the item when the feed appears (at
// start and after every restart of the timing program) and takes every Advise.
#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <memory>

class OrgZelvoraDdeInterface;
class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

namespace zelvora {

class FeedFollower : public QObject {
  Q_OBJECT

 public:
  FeedFollower(const QDBusConnection& connection, const QString& busName,
               QObject* parent = nullptr);
  ~FeedFollower() override;

  // Asks for the current item when the feed is already there. Call once the signals are
  // connected.
  void Start();
  bool FeedPresent() const { return present_; }

 signals:
  // A published text (item data without line break and zero byte); never empty.
  void textArrived(const QByteArray& text);
  // One line about the link, for the corner of the screen.
  void statusChanged(const QString& status);

 private slots:
  void OnAdvise(const QString& topic, const QString& item, const QByteArray& data);

 private:
  void Request();
  void SetPresent(bool present);
  void Deliver(const QByteArray& data);

  QDBusConnection connection_;
  QString busName_;
  std::unique_ptr<OrgZelvoraDdeInterface> proxy_;
  QDBusServiceWatcher* watcher_ = nullptr;
  bool present_ = false;
};

}  // namespace zelvora
