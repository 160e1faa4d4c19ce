// The feed against a real dbus-daemon (run under dbus-run-session). The client talks through
// the proxy generated from org.zelvora.Dde.xml on a connection of its own, as another
// program would.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "dbus_result_feed.h"
#include "dde_proxy.h"
#include "feed_standings.h"
#include "standings.h"

using zelvora::DBusResultFeed;

namespace {

// The name FeedBusName gives for "zelvora". Every feed made by init claims it, so only one test's
// feed can hold it at a time.
const QString kBusName = QStringLiteral("org.zelvora.zelvora");

// A literal with its terminating zero: item data is C text.
template <std::size_t N>
QByteArray Bytes(const char (&s)[N]) {
  // N counts the literal's zero, so Bytes("") is one zero byte and Bytes("x\r\n") is four bytes,
  // matching item data.
  return QByteArray(s, N);
}

// Waits for a call to come back; the feed answers on this thread, so blocking would stall it.
template <typename Reply>
Reply Finish(Reply reply) {
  // Spins the event loop for up to 10 s. On timeout it only warns and returns the reply
  // unfinished, so the caller's checks on it fail instead.
  if (!QTest::qWaitFor([&] { return reply.isFinished(); }, 10000)) qWarning("no answer");
  return reply;
}

// Places come from the row count before each push, so the leader is 1 and "9 Kim Wolf" is 2, both
// with the same total.
std::shared_ptr<const zelvora::Standings> OneClass(const std::string& leader) {
  auto s = std::make_shared<zelvora::Standings>();
  s->groups = {"Open"};
  zelvora::StandingTable t;
  t.kind = zelvora::StandingKind::Overall;
  t.group = "Open";
  t.title = "Open \xC2\xB7 Overall";
  t.totalColumn = "Points";
  for (const std::string& label : {leader, std::string("9 Kim Wolf")}) {
    zelvora::StandingRow r;
    r.place = static_cast<int>(t.rows.size()) + 1;
    r.label = label;
    r.totalText = "100.000";
    t.rows.push_back(r);
  }
  s->tables.push_back(t);
  return s;
}

}  // namespace

// initTestCase opens the client connection once. init gives each test a fresh feed, proxy and
// Advise spy, so counts start at zero. cleanup tears them down, which frees the bus name for the
// next test's feed.
class FeedServiceTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
    // A second, named connection has its own unique name on the bus, so the feed sees calls from a
    // different peer than itself.
    client_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("client")));
    QVERIFY(client_->isConnected());
  }

  void init() {
    feed_ = std::make_unique<DBusResultFeed>("zelvora");
    // Active means the bus name was obtained. On failure the status text is printed to say why.
    QVERIFY2(feed_->Active(), feed_->StatusText().c_str());
    proxy_ = std::make_unique<OrgZelvoraDdeInterface>(kBusName, QStringLiteral("/"), *client_);
    advised_ = std::make_unique<QSignalSpy>(proxy_.get(), &OrgZelvoraDdeInterface::Advise);
  }

  void cleanup() {
    // The spy goes first because it is connected to the proxy's signal; the feed goes last.
    advised_.reset();
    proxy_.reset();
    feed_.reset();
  }

  void statusNamesTheBusName() {
    QCOMPARE(feed_->BusName(), kBusName);
    QCOMPARE(QString::fromStdString(feed_->StatusText()),
             QStringLiteral("Result feed on: org.zelvora.zelvora on the session bus"));
  }

  void requestBeforeAndAfterResults() {
    // Before any SetText the item is empty text, whose data is the lone zero.
    QCOMPARE(Request().value(), Bytes(""));
    feed_->SetText("31/08/2006 14:05:09,Anna,72.00,44.75,1.500,,KMH");
    QCOMPARE(Request().value(), Bytes("31/08/2006 14:05:09,Anna,72.00,44.75,1.500,,KMH\r\n"));
    feed_->SetText("second");
    QCOMPARE(Request().value(), Bytes("second\r\n"));
  }

  // Advise reaches the client asynchronously, so the count is polled. Three texts give three
  // signals, with no skipping of a repeat. The arguments are topic, item and data.
  void adviseOnEveryResultEqualTextsIncluded() {
    feed_->SetText("same");
    feed_->SetText("same");
    feed_->SetText("other");
    QTRY_COMPARE(advised_->count(), 3);
    const QByteArray expected[] = {Bytes("same\r\n"), Bytes("same\r\n"), Bytes("other\r\n")};
    for (int i = 0; i < 3; ++i) {
      const QList<QVariant> args = advised_->at(i);
      QCOMPARE(args.at(0).toString(), QStringLiteral("ZelvoraDDE"));
      QCOMPARE(args.at(1).toString(), QStringLiteral("DDEResult"));
      QCOMPARE(args.at(2).toByteArray(), expected[i]);
    }
  }

  // Only the topic ignores case, and it must otherwise match exactly, so a trailing blank is
  // refused. Item and format must match exactly, including case. A null format goes over the bus
  // as an empty string.
  void namesAreMatched_data() {
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("error");  // empty: accepted
    const QString ok = QStringLiteral("ZelvoraDDE"), item = QStringLiteral("DDEResult"),
                  text = QStringLiteral("CF_TEXT");
    const QString badTopic = QStringLiteral("org.zelvora.Dde.Error.UnknownTopic");
    const QString badItem = QStringLiteral("org.zelvora.Dde.Error.UnknownItem");
    const QString badFormat = QStringLiteral("org.zelvora.Dde.Error.UnsupportedFormat");
    QTest::newRow("exact") << ok << item << text << QString();
    QTest::newRow("topic lower case") << QStringLiteral("zelvoradde") << item << text << QString();
    QTest::newRow("topic upper case") << QStringLiteral("ZELVORADDE") << item << text << QString();
    QTest::newRow("other topic") << QStringLiteral("System") << item << text << badTopic;
    QTest::newRow("topic with blank") << QStringLiteral("ZelvoraDDE ") << item << text << badTopic;
    QTest::newRow("item lower case") << ok << QStringLiteral("dderesult") << text << badItem;
    QTest::newRow("other item") << ok << QStringLiteral("DDEResult2") << text << badItem;
    QTest::newRow("unicode text") << ok << item << QStringLiteral("CF_UNICODETEXT") << badFormat;
    QTest::newRow("format lower case") << ok << item << QStringLiteral("cf_text") << badFormat;
    QTest::newRow("no format") << ok << item << QString() << badFormat;
  }

  // Request and Poke check the same names; a refused call neither answers data nor changes
  // or advises the item.
  void namesAreMatched() {
    QFETCH(QString, topic);
    QFETCH(QString, item);
    QFETCH(QString, format);
    QFETCH(QString, error);
    feed_->SetText("before");
    // Waits for the advise of "before" so that every later count starts from 1.
    QTRY_COMPARE(advised_->count(), 1);

    // The Request goes before the Poke, so in accepted rows it still sees "before".
    const QDBusPendingReply<QByteArray> request = Finish(proxy_->Request(topic, item, format));
    const QDBusPendingReply<> poke = Finish(proxy_->Poke(topic, item, format, "poked"));
    if (error.isEmpty()) {
      QVERIFY2(!request.isError(), qPrintable(request.error().message()));
      QCOMPARE(request.value(), Bytes("before\r\n"));
      QVERIFY(!poke.isError());
      QCOMPARE(feed_->Text(), std::string("poked"));
      QTRY_COMPARE(advised_->count(), 2);
    } else {
      QCOMPARE(request.error().name(), error);
      // A refused call answers an error whose only argument is the message string, with no item
      // data.
      QCOMPARE(request.reply().signature(), QStringLiteral("s"));  // the message only
      QCOMPARE(poke.error().name(), error);
      QCOMPARE(feed_->Text(), std::string("before"));
      QCOMPARE(Request().value(), Bytes("before\r\n"));
      // Neither refused call advised, and the Request at 223 advises nothing either.
      QCOMPARE(advised_->count(), 1);
    }
  }

  void pokeReplacesTheTextAndAdvisesLikeAResult() {
    QSignalSpy poked(feed_.get(), &DBusResultFeed::Poked);
    feed_->SetText("result");
    // Poked data is C text, and what Request gave back pokes in unchanged.
    QVERIFY(!Finish(proxy_->Poke("zelvoradde", "DDEResult", "CF_TEXT", Bytes("new\r\n\0junk")))
                 .isError());
    // The text stops at the first zero and loses its trailing CR LF, so "new\r\n\0junk" is stored
    // as "new".
    QCOMPARE(feed_->Text(), std::string("new"));
    QCOMPARE(Request().value(), Bytes("new\r\n"));
    QTRY_COMPARE(advised_->count(), 2);
    QCOMPARE(advised_->at(1).at(2).toByteArray(), Bytes("new\r\n"));
    QCOMPARE(poked.count(), 1);
    // Poked carries the stored text without the line break or the zero.
    QCOMPARE(poked.at(0).at(0).toByteArray(), QByteArray("new"));

    // A poke with the same text advises again.
    QVERIFY(!Finish(proxy_->Poke("ZelvoraDDE", "DDEResult", "CF_TEXT", "new")).isError());
    QTRY_COMPARE(advised_->count(), 3);
  }

  // Anyone on the bus may poke; data over the limit is refused before it is stored, copied or
  // advised, and the feed goes on as before.
  void pokeOverTheLimitIsRefused_data() {
    // The limit itself is accepted, one byte more is refused, and 40 MB is 41943040 bytes.
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("refused");
    QTest::newRow("at the limit") << qsizetype{zelvora::kFeedMaxPokeBytes} << false;
    QTest::newRow("one byte over") << qsizetype{zelvora::kFeedMaxPokeBytes + 1} << true;
    QTest::newRow("40 MB") << qsizetype{40} * 1024 * 1024 << true;
  }

  void pokeOverTheLimitIsRefused() {
    QFETCH(qsizetype, size);
    QFETCH(bool, refused);
    feed_->SetText("result");
    QTRY_COMPARE(advised_->count(), 1);
    // Only 'x' bytes, with no zero or line break, so all of the data becomes the text and its
    // length equals size.
    const QByteArray data(size, 'x');
    const QDBusPendingReply<> poke =
        Finish(proxy_->Poke("ZelvoraDDE", "DDEResult", "CF_TEXT", data));
    if (!refused) {
      QVERIFY2(!poke.isError(), qPrintable(poke.error().message()));
      QCOMPARE(feed_->Text().size(), std::size_t(size));
      QTRY_COMPARE(advised_->count(), 2);
      return;
    }
    QCOMPARE(poke.error().name(), QStringLiteral("org.zelvora.Dde.Error.TooLarge"));
    // The refusal names the size in decimal, e.g. "41943040" for the 40 MB row.
    QVERIFY2(poke.error().message().contains(QString::number(size)),
             qPrintable(poke.error().message()));
    QCOMPARE(feed_->Text(), std::string("result"));
    QCOMPARE(Request().value(), Bytes("result\r\n"));
    QCOMPARE(advised_->count(), 1);
  }

  // Execute is accepted for the topic in any case and changes nothing. Another topic gets the same
  // UnknownTopic error as Request and Poke.
  void executeIsAcceptedAndIgnored() {
    feed_->SetText("result");
    QTRY_COMPARE(advised_->count(), 1);
    QVERIFY(!Finish(proxy_->Execute("ZELVORADDE", "[FileOpen(\"x\")]")).isError());
    QCOMPARE(Finish(proxy_->Execute("Other", "x")).error().name(),
             QStringLiteral("org.zelvora.Dde.Error.UnknownTopic"));
    QCOMPARE(feed_->Text(), std::string("result"));
    QCOMPARE(Request().value(), Bytes("result\r\n"));
    QCOMPARE(advised_->count(), 1);
  }

  void secondInstanceFindsTheNameTaken() {
    QDBusConnection other =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("second"));
    {
      // "Zelvora" lowers to the same bus name, so this feed on another connection finds it owned
      // and stays off.
      DBusResultFeed second(other, "Zelvora");  // the same service, spelt otherwise
      QVERIFY(!second.Active());
      QCOMPARE(QString::fromStdString(second.StatusText()),
               QStringLiteral("Result feed off: org.zelvora.zelvora is taken by another program"));
      second.SetText("from the second");  // goes nowhere
    }
    // The first feed still holds the name and answers after the second one is gone.
    feed_->SetText("first");
    QCOMPARE(Request().value(), Bytes("first\r\n"));
    QDBusConnection::disconnectFromBus(QStringLiteral("second"));
  }

  // The standings are there while an event is open, as a property a client reads when it
  // comes and a signal for every change; without an event, "" and no signal at all.
  void standingsFollowTheEvent() {
    QSignalSpy changed(proxy_.get(), &OrgZelvoraDdeInterface::StandingsChanged);
    QCOMPARE(Standings(), QString());
    feed_->StandingsChanged(nullptr);  // no event, as at every start

    const auto first = OneClass("7 Anna Berg");
    feed_->StandingsChanged(first);
    // The expected text comes from FeedStandingsText on the same standings, so the property and
    // the signal must carry exactly that string.
    const QString text = QString::fromStdString(zelvora::FeedStandingsText(first.get()));
    QVERIFY(text.contains(QStringLiteral("Anna Berg")));
    QCOMPARE(Standings(), text);
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), text);

    // A correction puts another in the lead.
    feed_->StandingsChanged(OneClass("3 J\xC3\xBCrgen Maier"));
    QVERIFY(Standings().contains(QStringLiteral("J\u00FCrgen Maier")));
    QTRY_COMPARE(changed.count(), 2);
    QVERIFY(changed.at(1).at(0).toString().contains(QStringLiteral("J\u00FCrgen Maier")));

    // Closing after standings sets the property to "" and sends one signal with "".
    feed_->StandingsChanged(nullptr);  // the event closed
    QCOMPARE(Standings(), QString());
    QTRY_COMPARE(changed.count(), 3);
    QCOMPARE(changed.at(2).at(0).toString(), QString());
    // Closed again: nothing to tell; the next signal is the next event's.
    feed_->StandingsChanged(nullptr);
    // The second clear on the line above sent nothing, so the fourth signal is this event's text.
    feed_->StandingsChanged(first);
    QTRY_COMPARE(changed.count(), 4);
    QCOMPARE(changed.at(3).at(0).toString(), text);
  }

  void nameIsGivenBackWhenTheFeedGoes() {
    feed_.reset();
    // The daemon drops the name asynchronously after the feed is destroyed, so the check polls it
    // through the client's view of the bus.
    QTRY_VERIFY(!client_->interface()->isServiceRegistered(kBusName).value());
    QDBusConnection other =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("third"));
    {
      // A feed on a fresh connection can take the freed name.
      DBusResultFeed next(other, "zelvora");
      QVERIFY(next.Active());
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("third"));
  }

 private:
  // The property as another program reads it, without blocking this thread, which answers.
  QString Standings() {
    // Properties.Get with the interface and property name, sent asynchronously so this thread
    // keeps serving the feed while it waits.
    QDBusMessage get = QDBusMessage::createMethodCall(
        kBusName, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << QStringLiteral("org.zelvora.Dde") << QStringLiteral("Standings");
    const QDBusPendingReply<QDBusVariant> reply = Finish(client_->asyncCall(get));
    // An error comes back as text, so a comparison fails and shows the message.
    if (reply.isError()) return QStringLiteral("error: ") + reply.error().message();
    return reply.value().variant().toString();
  }

  QDBusPendingReply<QByteArray> Request() {
    QDBusPendingReply<QByteArray> reply = Finish(proxy_->Request(
        QStringLiteral("ZelvoraDDE"), QStringLiteral("DDEResult"), QStringLiteral("CF_TEXT")));
    // QVERIFY2 returns from its function on failure. The lambda takes that return, so this
    // function still returns the reply.
    [&] { QVERIFY2(!reply.isError(), qPrintable(reply.error().message())); }();
    return reply;
  }

  // The client lives for the whole run; the other three are remade for each test.
  std::unique_ptr<QDBusConnection> client_;
  std::unique_ptr<DBusResultFeed> feed_;
  std::unique_ptr<OrgZelvoraDdeInterface> proxy_;
  std::unique_ptr<QSignalSpy> advised_;
};

QTEST_GUILESS_MAIN(FeedServiceTest)
#include "feed_service_test.moc"
