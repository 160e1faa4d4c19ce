// The object the feed exports on the bus. The adaptor generated from org.zelvora.Dde.xml
// forwards the interface's calls here and relays Advise, so what the bus sees (introspection
// included) is exactly the checked-in description.
#pragma once

#include <QByteArray>
#include <QDBusContext>
#include <QObject>
#include <QString>

namespace zelvora {

class DBusResultFeed;

class DdeServer : public QObject, protected QDBusContext {
  Q_OBJECT
  // Read by the adaptor for the bus's property of that name.
  Q_PROPERTY(QString Standings READ Standings)

 public:
  explicit DdeServer(DBusResultFeed& feed) : feed_(feed) {}

 public slots:
  QByteArray Request(const QString& topic, const QString& item, const QString& format);
  void Poke(const QString& topic, const QString& item, const QString& format,
            const QByteArray& data);
  void Execute(const QString& topic, const QByteArray& command);

 public:
  QString Standings() const;

 signals:
  void Advise(const QString& topic, const QString& item, const QByteArray& data);
  void StandingsChanged(const QString& standings);

 private:
  // Checks the names of a call; on a mismatch the caller gets an error and no data.
  bool Accept(const QString& topic, const QString* item = nullptr, const QString* format = nullptr);

  DBusResultFeed& feed_;
};

}  // namespace zelvora
