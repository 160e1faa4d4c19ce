#include "feed_follower.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

#include "dde_proxy.h"
#include "feed_line.h"
#include "feed_names.h"
#include "feed_standings.h"

namespace zelvora {

FeedFollower::FeedFollower(const QDBusConnection& connection, const QString& busName,
                           QObject* parent)
    : QObject(parent),
      connection_(connection),
      busName_(busName),
      proxy_(
          std::make_unique<OrgZelvoraDdeInterface>(busName, QLatin1String(kFeedPath), connection)) {
  if (!connection_.isConnected()) return;
  // The match rule names the bus name; the bus routes Advise from whoever owns it now, so
  // the subscription outlives a restart of the timing program.
  connection_.connect(busName_, QLatin1String(kFeedPath), QLatin1String(kFeedInterface),
                      QStringLiteral("Advise"), this, SLOT(OnAdvise(QString, QString, QByteArray)));
  connection_.connect(busName_, QLatin1String(kFeedPath), QLatin1String(kFeedInterface),
                      QStringLiteral("StandingsChanged"), this, SLOT(OnStandings(QString)));
  watcher_ = new QDBusServiceWatcher(busName_, connection_,
                                     QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& newOwner) {
            SetPresent(!newOwner.isEmpty());
            if (present_) {
              Request();
              RequestStandings();
            }
          });
}

FeedFollower::~FeedFollower() = default;

void FeedFollower::Start() {
  if (!connection_.isConnected()) {
    emit statusChanged(QStringLiteral("No session bus: the result feed cannot be followed"));
    return;
  }
  SetPresent(connection_.interface()->isServiceRegistered(busName_).value());
  if (present_) {
    Request();
    RequestStandings();
  }
}

void FeedFollower::SetPresent(bool present) {
  present_ = present;
  emit statusChanged(present ? QStringLiteral("Following the timing program")
                             : QStringLiteral("Waiting for the timing program"));
}

void FeedFollower::Request() {
  auto* call = new QDBusPendingCallWatcher(
      proxy_->Request(QLatin1String(kFeedTopic), QLatin1String(kFeedItem),
                      QLatin1String(kFeedFormat)),
      this);
  connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    const QDBusPendingReply<QByteArray> reply = *w;
    if (!reply.isError()) Deliver(reply.value());
    w->deleteLater();
  });
}

// A timing program without standings (one before they were made, or without an event) has
// no such property; its error reads as "none".
void FeedFollower::RequestStandings() {
  QDBusMessage get = QDBusMessage::createMethodCall(
      busName_, QLatin1String(kFeedPath), QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("Get"));
  get << QLatin1String(kFeedInterface) << QStringLiteral("Standings");
  auto* call = new QDBusPendingCallWatcher(connection_.asyncCall(get), this);
  connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    const QDBusPendingReply<QDBusVariant> reply = *w;
    OnStandings(reply.isError() ? QString() : reply.value().variant().toString());
    w->deleteLater();
  });
}

void FeedFollower::OnStandings(const QString& standings) {
  // Past the feed's own bound it is not the timing program's: nothing is taken from it.
  const QByteArray json = standings.toUtf8();
  emit standingsArrived(json.size() > static_cast<qsizetype>(kFeedMaxStandingsBytes)
                            ? MonitorStandings()
                            : ParseMonitorStandings(json));
}

void FeedFollower::OnAdvise(const QString& topic, const QString& item, const QByteArray& data) {
  if (topic.compare(QLatin1String(kFeedTopic), Qt::CaseInsensitive) != 0 ||
      item != QLatin1String(kFeedItem)) {
    return;
  }
  Deliver(data);
}

void FeedFollower::Deliver(const QByteArray& data) {
  const std::string text = FeedTextFromData(data.toStdString());
  // A zero byte alone: the timing program has no result yet; what is shown stays.
  if (!text.empty()) emit textArrived(QByteArray::fromStdString(text));
}

}  // namespace zelvora
