// Follows the timing program's result feed: asks for the item and the standings when the feed
// appears (at start and after every restart of the timing program) and takes every Advise and
// every change of the standings.
#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <memory>

#include "monitor_standings.h"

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
  // The event's standings, read; empty when there are none (no event open).
  void standingsArrived(const zelvora::MonitorStandings& standings);
  // One line about the link, for the corner of the screen.
  void statusChanged(const QString& status);

 private slots:
  void OnAdvise(const QString& topic, const QString& item, const QByteArray& data);
  void OnStandings(const QString& standings);

 private:
  void Request();
  void RequestStandings();
  void SetPresent(bool present);
  void Deliver(const QByteArray& data);

  QDBusConnection connection_;
  QString busName_;
  std::unique_ptr<OrgZelvoraDdeInterface> proxy_;
  QDBusServiceWatcher* watcher_ = nullptr;
  bool present_ = false;
};

}  // namespace zelvora
