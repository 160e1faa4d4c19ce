// Follows a course through an MQTT broker instead of the session bus: the retained "last"
// gives the latest result at once, and every later one as it comes; "status" tells whether
// the timing program is there; the retained "standings/<class>" topics give each class's
// standings, and an emptied one takes its class away.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <map>
#include <memory>
#include <optional>

#include "broker_settings.h"
#include "feed_line.h"
#include "monitor_standings.h"

namespace zelvora {

class MqttSubscriber;

// A run's JSON as the timing program publishes it under "last" (with its "unit"), read into
// the feed's form: the same screen whichever way the result came. nullopt when it is not one.
std::optional<FeedResult> FeedResultFromRunJson(const QByteArray& json);

class BrokerFollower : public QObject {
  Q_OBJECT

 public:
  BrokerFollower(BrokerSettings settings, QObject* parent = nullptr);
  ~BrokerFollower() override;

  // Connects; call once the signals are connected.
  void Start();

 signals:
  void resultArrived(const zelvora::FeedResult& result);
  // A message that is not a run, shown as it is.
  void textArrived(const QByteArray& text);
  // Every class's standings as they stand now; empty when there are none.
  void standingsArrived(const zelvora::MonitorStandings& standings);
  void statusChanged(const QString& status);

 private:
  void OnMessage(const QByteArray& topic, const QByteArray& payload);
  void OnStandings(const QByteArray& topic, const QByteArray& payload);
  void OnStatus(const QString& link);
  void ShowStatus();

  BrokerSettings settings_;
  std::unique_ptr<MqttSubscriber> subscriber_;
  std::unique_ptr<MqttSubscriber> standingsSubscriber_;  // one level deeper: its own filter
  std::map<QByteArray, MonitorStandings> standings_;     // by topic
  QString link_;
  QString program_;  // "online" / "offline" from the timing program, or empty
};

}  // namespace zelvora
