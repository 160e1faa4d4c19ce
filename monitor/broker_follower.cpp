#include "broker_follower.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdint>

#include "measurement.h"
#include "mqtt_subscriber.h"

namespace zelvora {

namespace {

// "2026-12-16T14:05:00+01:00" -> "16/12/2026 14:05:00", the time as the timing program
// recorded it.
std::optional<std::string> StampOf(const QString& iso) {
  const std::string s = iso.toStdString();
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  return s.substr(8, 2) + "/" + s.substr(5, 2) + "/" + s.substr(0, 4) + " " + s.substr(11, 8);
}

// A class's every table at 200 competitors and 30 rounds stays well under this.
constexpr qsizetype kMaxStandingsPayload = 8 * 1024 * 1024;

}  // namespace

std::optional<FeedResult> FeedResultFromRunJson(const QByteArray& json) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  const auto stamp = StampOf(o.value(QLatin1String("endTime")).toString());
  if (!stamp || !o.value(QLatin1String("seconds")).isString()) return std::nullopt;
  FeedResult r;
  r.stamp = *stamp;
  r.name = o.value(QLatin1String("name")).toString().toStdString();
  r.kmh = o.value(QLatin1String("kmh")).toString().toStdString();
  r.mph = o.value(QLatin1String("mph")).toString().toStdString();
  r.seconds = o.value(QLatin1String("seconds")).toString().toStdString();
  r.remark = o.value(QLatin1String("remark")).toString().toStdString();
  r.missed = o.value(QLatin1String("missed")).toBool();
  r.timedOut = o.value(QLatin1String("timedOut")).toBool();
  const QString unit = o.value(QLatin1String("unit")).toString();
  r.unit = unit == QLatin1String("kmh")   ? FeedUnit::Kmh
           : unit == QLatin1String("mph") ? FeedUnit::Mph
                                          : FeedUnit::Sec;
  const auto penaltyMs = static_cast<std::int64_t>(o.value(QLatin1String("penaltyMs")).toDouble());
  if (penaltyMs > 0) {
    // Whole seconds with one decimal, in the decimal separator of the run's own texts, as the
    // detail line has it.
    const std::size_t sep = r.seconds.find_first_not_of("0123456789");
    const char decimal = sep == std::string::npos ? '.' : r.seconds[sep];
    r.penalty =
        // NOLINTNEXTLINE(bugprone-integer-division): whole seconds, as the detail line has them
        FormatFixed(static_cast<long double>(std::min<std::int64_t>(penaltyMs, INT32_MAX) / 1000),
                    3, 1, decimal);
  }
  return r;
}

BrokerFollower::BrokerFollower(BrokerSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {}

BrokerFollower::~BrokerFollower() {
  // First: their threads may be delivering into this object.
  subscriber_.reset();
  standingsSubscriber_.reset();
}

void BrokerFollower::Start() {
  std::string error;
  if (!ValidCourseName(settings_.course, error)) {
    emit statusChanged(QString::fromStdString(error));
    return;
  }
  // One level under the course: "last", "state" and "status", not every run of the day.
  subscriber_ = std::make_unique<MqttSubscriber>(
      settings_, "zelvora/" + settings_.course + "/+",
      [this](const MqttSubscriber::Message& m) {
        const QByteArray topic = QByteArray::fromStdString(m.topic);
        const QByteArray payload = QByteArray::fromStdString(m.payload);
        QMetaObject::invokeMethod(
            this, [this, topic, payload] { OnMessage(topic, payload); }, Qt::QueuedConnection);
      },
      [this](const std::string& status) {
        const QString text = QString::fromStdString(status);
        QMetaObject::invokeMethod(
            this, [this, text] { OnStatus(text); }, Qt::QueuedConnection);
      });
  // The link's state is told by the first; this one only brings the standings.
  standingsSubscriber_ = std::make_unique<MqttSubscriber>(
      settings_, "zelvora/" + settings_.course + "/standings/+",
      [this](const MqttSubscriber::Message& m) {
        const QByteArray topic = QByteArray::fromStdString(m.topic);
        const QByteArray payload = QByteArray::fromStdString(m.payload);
        QMetaObject::invokeMethod(
            this, [this, topic, payload] { OnStandings(topic, payload); }, Qt::QueuedConnection);
      },
      [](const std::string&) {});
}

void BrokerFollower::OnStandings(const QByteArray& topic, const QByteArray& payload) {
  if (payload.size() > kMaxStandingsPayload) return;
  // An emptied retained topic: the class is gone. Anything else replaces what the topic held,
  // within bounds: a class of its own at most kMonitorStandingClasses times.
  MonitorStandings read = ParseMonitorStandings(payload);
  if (read.empty()) {
    standings_.erase(topic);
  } else if (standings_.count(topic) != 0 ||
             static_cast<int>(standings_.size()) < kMonitorStandingClasses) {
    standings_[topic] = std::move(read);
  }
  MonitorStandings all;
  for (const auto& [name, tables] : standings_) all.insert(all.end(), tables.begin(), tables.end());
  emit standingsArrived(all);
}

void BrokerFollower::OnMessage(const QByteArray& topic, const QByteArray& payload) {
  if (topic.endsWith("/last")) {
    if (const auto result = FeedResultFromRunJson(payload)) {
      emit resultArrived(*result);
    } else {
      emit textArrived(payload.left(200));
    }
  } else if (topic.endsWith("/status")) {
    program_ = QString::fromUtf8(payload.left(40));
    ShowStatus();
  }
}

void BrokerFollower::OnStatus(const QString& link) {
  link_ = link;
  if (!link.startsWith(QLatin1String("Following"))) program_.clear();
  ShowStatus();
}

void BrokerFollower::ShowStatus() {
  QString text = link_;
  if (program_ == QLatin1String("online")) {
    text += QStringLiteral(": the timing program is online");
  } else if (program_ == QLatin1String("offline")) {
    text += QStringLiteral(": the timing program is offline");
  }
  emit statusChanged(text);
}

}  // namespace zelvora
