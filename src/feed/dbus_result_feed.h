// The result feed as a D-Bus service: org.zelvora.<service>, object "/", interface
// org.zelvora.Dde (see org.zelvora.Dde.xml). Calls are answered on the thread that owns the
// feed, by the Qt event loop.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <memory>
#include <string>

#include "feed_names.h"
#include "result_feed.h"

namespace zelvora {

class DdeServer;

class DBusResultFeed final : public QObject, public ResultFeed {
  Q_OBJECT

 public:
  // Exports the object and takes the bus name on the session bus. Never throws: without a
  // bus, or with the name held by another program, the feed is off and StatusText says why.
  explicit DBusResultFeed(const std::string& service, QObject* parent = nullptr);
  // The same on a given connection (tests use a private one per simulated program).
  DBusResultFeed(const QDBusConnection& connection, const std::string& service,
                 QObject* parent = nullptr);
  ~DBusResultFeed() override;  // gives the name and the object back

  void SetText(const std::string& bytes) override;
  bool Active() const override { return active_; }
  std::string StatusText() const override { return status_; }

  // The standings go out as the Standings property and its StandingsChanged signal: each
  // class's overall top rows (FeedStandingsText); "" when `s` is null (no event open).
  void StandingsChanged(const std::shared_ptr<const Standings>& s) override;

  const std::string& Text() const { return text_; }
  const std::string& StandingsText() const { return standings_; }
  QString BusName() const { return busName_; }

 signals:
  // A client poked a new text; it has been stored and advised already.
  void Poked(const QByteArray& text);

 private:
  friend class DdeServer;
  void StoreAndAdvise(const std::string& text);

  QDBusConnection connection_;
  QString busName_;
  std::unique_ptr<DdeServer> server_;
  std::string text_;
  std::string standings_;
  std::string status_;
  bool active_ = false;
};

}  // namespace zelvora
