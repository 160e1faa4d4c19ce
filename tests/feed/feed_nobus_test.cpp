// Without a session bus the feed is off, says so, and takes results without harm; the
// monitor's follower says it cannot follow. Run with DBUS_SESSION_BUS_ADDRESS pointing at
// nothing, or unset with no way to start a bus.
#include <QSignalSpy>
#include <QTest>

#include "dbus_result_feed.h"
#include "feed_follower.h"

class FeedNoBusTest : public QObject {
  Q_OBJECT

 private slots:
  void feedIsOffAndSaysWhy() {
    zelvora::DBusResultFeed feed("zelvora");
    QVERIFY(!feed.Active());
    QVERIFY2(feed.StatusText().starts_with("Result feed off: no session bus"),
             feed.StatusText().c_str());
    feed.SetText("31/08/2006 14:05:09,Anna,72.00,44.75,1.500,,KMH");
    feed.SetText("31/08/2006 14:05:09,Anna,72.00,44.75,1.500,,KMH");
    QCOMPARE(feed.Text(), std::string("31/08/2006 14:05:09,Anna,72.00,44.75,1.500,,KMH"));
  }

  void followerSaysItCannotFollow() {
    zelvora::FeedFollower follower(QDBusConnection::sessionBus(),
                                   QStringLiteral("org.zelvora.zelvora"));
    QSignalSpy status(&follower, &zelvora::FeedFollower::statusChanged);
    follower.Start();
    QCOMPARE(status.count(), 1);
    QVERIFY(status.at(0).at(0).toString().startsWith(QStringLiteral("No session bus")));
    QVERIFY(!follower.FeedPresent());
  }
};

QTEST_GUILESS_MAIN(FeedNoBusTest)
#include "feed_nobus_test.moc"
