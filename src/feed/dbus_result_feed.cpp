/*
 * Puts the result feed on D-Bus. DBusResultFeed owns a DdeServer, and the generated adaptor
 * forwards each Request, Poke and Execute call to it. The server checks the topic, item and format
 * with Accept, replies with errors through its QDBusContext, and reads or writes the feed's text
 * and standings as a friend. Text set by the program and text poked by a client both pass through
 * StoreAndAdvise, which emits Advise only while the feed is active. The constructor registers the
 * object before the name, and at the first step that fails it leaves the feed off with the reason
 * in status_.
 */
#include "dbus_result_feed.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>

#include "dde_adaptor.h"
#include "dde_server.h"
#include "feed_standings.h"

namespace zelvora {

namespace {

// Error names sent back when Accept rejects a call or a poke is too large.
constexpr const char* kErrorTopic = "org.zelvora.Dde.Error.UnknownTopic";
constexpr const char* kErrorItem = "org.zelvora.Dde.Error.UnknownItem";
constexpr const char* kErrorFormat = "org.zelvora.Dde.Error.UnsupportedFormat";
constexpr const char* kErrorTooLarge = "org.zelvora.Dde.Error.TooLarge";

QByteArray ToBytes(const std::string& s) {
  // The explicit size keeps embedded zero bytes, such as the one FeedItemData appends.
  return QByteArray(s.data(), qsizetype(s.size()));
}

// A poked text is C text: it ends at the first zero byte. One trailing line break is the
// item's own (Request adds it), so poking back what Request returned changes nothing.
std::string PokedText(const QByteArray& data) {
  // qstrnlen is bounded by the array size, so data without a zero byte is taken whole. For
  // example, "12 Anna\r\n\0" becomes "12 Anna".
  std::string text(data.constData(), qstrnlen(data.constData(), data.size()));
  if (!text.empty() && text.back() == '\n') text.pop_back();
  // The CR is checked after the LF is removed, so both "\r\n" and a lone "\n" or "\r" at the end
  // are stripped.
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

}  // namespace

QByteArray DdeServer::Request(const QString& topic, const QString& item, const QString& format) {
  // On a mismatch the empty array is discarded in favour of the error reply Accept already sent.
  if (!Accept(topic, &item, &format)) return {};
  return ToBytes(FeedItemData(feed_.text_));
}

void DdeServer::Poke(const QString& topic, const QString& item, const QString& format,
                     const QByteArray& data) {
  if (!Accept(topic, &item, &format)) return;
  // The size is checked before anything is stored, so a refused poke leaves the text and the
  // clients untouched.
  if (data.size() > kFeedMaxPokeBytes) {
    sendErrorReply(kErrorTooLarge, QStringLiteral("Poke data of %1 bytes refused; the limit is %2")
                                       .arg(data.size())
                                       .arg(kFeedMaxPokeBytes));
    return;
  }
  feed_.StoreAndAdvise(PokedText(data));
  emit feed_.Poked(ToBytes(feed_.text_));
}

void DdeServer::Execute(const QString& topic, const QByteArray& /*command*/) {
  // Only the topic is checked and the command is ignored, so a call with the right topic gets an
  // empty success.
  Accept(topic);
}

QString DdeServer::Standings() const {
  return QString::fromStdString(feed_.standings_);
}

bool DdeServer::Accept(const QString& topic, const QString* item, const QString* format) {
  // The topic is compared without regard to case; the item and format below must match exactly.
  if (topic.compare(QLatin1String(kFeedTopic), Qt::CaseInsensitive) != 0) {
    sendErrorReply(kErrorTopic, QStringLiteral("No topic \"%1\"").arg(topic));
    return false;
  }
  if (item && *item != QLatin1String(kFeedItem)) {
    sendErrorReply(kErrorItem, QStringLiteral("No item \"%1\"").arg(*item));
    return false;
  }
  if (format && *format != QLatin1String(kFeedFormat)) {
    sendErrorReply(kErrorFormat, QStringLiteral("Format \"%1\" is not supported; use %2")
                                     .arg(*format, QLatin1String(kFeedFormat)));
    return false;
  }
  return true;
}

DBusResultFeed::DBusResultFeed(const std::string& service, QObject* parent)
    : DBusResultFeed(QDBusConnection::sessionBus(), service, parent) {}

DBusResultFeed::DBusResultFeed(const QDBusConnection& connection, const std::string& service,
                               QObject* parent)
    : QObject(parent),
      connection_(connection),
      busName_(QString::fromStdString(FeedBusName(service))),
      server_(std::make_unique<DdeServer>(*this)) {
  // Parented to the server, so it is deleted together with server_.
  new DdeAdaptor(server_.get());  // owned by the server
  const std::string name = busName_.toStdString();
  if (!connection_.isConnected()) {
    const QString why = connection_.lastError().message();
    status_ = "Result feed off: no session bus" +
              (why.isEmpty() ? std::string() : " (" + why.toStdString() + ")");
    return;
  }
  // The object goes first: a client that sees the name appear may call at once.
  if (!connection_.registerObject(kFeedPath, server_.get(), QDBusConnection::ExportAdaptors)) {
    status_ = std::string("Result feed off: object ") + kFeedPath +
              " is already in use on this connection";
    return;
  }
  if (!connection_.registerService(busName_)) {
    connection_.unregisterObject(kFeedPath);
    // Asks the bus whether the name has an owner, to tell a name held by another program apart
    // from one the bus refused outright.
    status_ = connection_.interface()->isServiceRegistered(busName_).value()
                  ? "Result feed off: " + name + " is taken by another program"
                  : "Result feed off: the bus refused the name " + name;
    return;
  }
  active_ = true;
  status_ = "Result feed on: " + name + " on the session bus";
}

DBusResultFeed::~DBusResultFeed() {
  if (active_) {
    // Undone only when both registrations succeeded; each failing path in the constructor undoes
    // its own step.
    connection_.unregisterService(busName_);
    connection_.unregisterObject(kFeedPath);
  }
}

void DBusResultFeed::SetText(const std::string& bytes) {
  StoreAndAdvise(bytes);
}

void DBusResultFeed::StandingsChanged(const std::shared_ptr<const Standings>& s) {
  std::string text = FeedStandingsText(s.get());
  // Without an event nothing changes, so the bus hears nothing either.
  if (text.empty() && standings_.empty()) return;
  standings_ = std::move(text);
  if (active_) emit server_->StandingsChanged(server_->Standings());
}

void DBusResultFeed::StoreAndAdvise(const std::string& text) {
  // Stored even while the feed is off, so Text() still reflects the latest text.
  text_ = text;
  if (active_) {
    emit server_->Advise(QLatin1String(kFeedTopic), QLatin1String(kFeedItem),
                         ToBytes(FeedItemData(text_)));
  }
}

}  // namespace zelvora
