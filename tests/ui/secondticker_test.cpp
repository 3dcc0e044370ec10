#include "secondticker.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <chrono>
#include <vector>

namespace clockwatch {

class SecondTickerTest : public QObject {
  Q_OBJECT

 private slots:
  void prefersTheTimerFd() { QCOMPARE(SecondTicker().source(), SecondTicker::Source::TimerFd); }

  void ticksOncePerWallClockSecond_data() {
    QTest::addColumn<SecondTicker::Source>("source");
    QTest::newRow("timerfd") << SecondTicker::Source::TimerFd;
    QTest::newRow("re-aimed QTimer") << SecondTicker::Source::QtTimer;
  }

  // However late the loop takes a tick, no two ticks fall in the same wall-clock second.
  void ticksOncePerWallClockSecond() {
    QFETCH(SecondTicker::Source, source);
    SecondTicker ticker(source, nullptr);
    QCOMPARE(ticker.source(), source);
    std::vector<std::chrono::system_clock::time_point> ticks;
    connect(&ticker, &SecondTicker::tick, this,
            [&ticks] { ticks.push_back(std::chrono::system_clock::now()); });
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 3, 30000);
    for (std::size_t i = 1; i < ticks.size(); ++i) {
      using std::chrono::floor;
      using std::chrono::seconds;
      QVERIFY(floor<seconds>(ticks[i]) > floor<seconds>(ticks[i - 1]));
    }
  }

  void aStalledLoopGetsOneTickNotACatchUp_data() { ticksOncePerWallClockSecond_data(); }

  // Whoever counts the ticks (the stopwatch) must not catch up on seconds the loop missed.
  void aStalledLoopGetsOneTickNotACatchUp() {
    QFETCH(SecondTicker::Source, source);
    SecondTicker ticker(source, nullptr);
    int ticks = 0;
    connect(&ticker, &SecondTicker::tick, this, [&ticks] { ++ticks; });
    // The loop stands still over at least two whole seconds, as after a resume.
    QThread::msleep(2500);
    QCoreApplication::processEvents();
    QCOMPARE(ticks, 1);
  }
};

}  // namespace clockwatch

QTEST_MAIN(clockwatch::SecondTickerTest)
#include "secondticker_test.moc"
