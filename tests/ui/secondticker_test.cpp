#include "platform/secondticker.h"

#include <sys/resource.h>
#include <sys/timerfd.h>

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "fakeclock.h"
#include "secondschedule.h"
#include "systemclock.h"

namespace clockwatch {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

std::int64_t Nanoseconds(const timespec& time) {
  return std::int64_t{time.tv_sec} * kNanosecondsPerSecond + time.tv_nsec;
}

std::int64_t RealtimeNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

// How far into its second a tick may come on a loaded machine, generously; still short of the
// middle of the second, where a ticker made then and keeping a phase of its own would tick.
constexpr std::chrono::milliseconds kLatestTick{400};

// Waits until the wall clock is in the middle of a second, where a timer armed "one second from
// now" would be plainly off the whole seconds.
void WaitForMidSecond() {
  while (std::abs(RealtimeNow() % kNanosecondsPerSecond - kNanosecondsPerSecond / 2) >
         kNanosecondsPerSecond / 20) {
    QThread::msleep(1);
  }
}

// A timerfd's schedule as the kernel holds it (/proc/self/fdinfo).
struct TimerFdInfo {
  int clock_id = -1;
  int settime_flags = -1;
  std::int64_t remaining_ns = -1;
  std::int64_t interval_ns = -1;
};

TimerFdInfo ReadTimerFdInfo(int fd) {
  QFile file(QStringLiteral("/proc/self/fdinfo/%1").arg(fd));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QString text = QString::fromLatin1(file.readAll());
  const auto field = [&text](const char* pattern) {
    return QRegularExpression(QLatin1String(pattern), QRegularExpression::MultilineOption)
        .match(text);
  };
  const auto pair = [](const QRegularExpressionMatch& match) {
    return match.captured(1).toLongLong() * kNanosecondsPerSecond + match.captured(2).toLongLong();
  };
  TimerFdInfo info;
  info.clock_id = field("^clockid: (\\d+)$").captured(1).toInt();
  info.settime_flags = field("^settime flags: (\\d+)$").captured(1).toInt(nullptr, 8);
  info.remaining_ns = pair(field("^it_value: \\((\\d+), (\\d+)\\)$"));
  info.interval_ns = pair(field("^it_interval: \\((\\d+), (\\d+)\\)$"));
  return info;
}

}  // namespace

class SecondTickerTest : public QObject {
  Q_OBJECT

 private:
  const SystemClock system_clock;

  // The kernel is to wake the ticker on every whole second of the wall clock, and when the system
  // time is set.
  static void VerifyArmedOnWholeSeconds(int fd) {
    const std::int64_t before = RealtimeNow();
    const TimerFdInfo info = ReadTimerFdInfo(fd);
    const std::int64_t after = RealtimeNow();
    QCOMPARE(info.clock_id, CLOCK_REALTIME);
    QCOMPARE(info.settime_flags, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET);
    QCOMPARE(info.interval_ns, kNanosecondsPerSecond);
    QVERIFY(info.remaining_ns > 0);
    // The kernel read the remaining time somewhere between the two readings of the clock, so the
    // next expiry lies between these two; a whole second must be among them.
    const std::int64_t earliest = before + info.remaining_ns;
    const std::int64_t latest = after + info.remaining_ns;
    const std::int64_t next_whole =
        (earliest + kNanosecondsPerSecond - 1) / kNanosecondsPerSecond * kNanosecondsPerSecond;
    QVERIFY2(next_whole <= latest, qPrintable(QStringLiteral("next expiry %1 ns into a second")
                                                  .arg(earliest % kNanosecondsPerSecond)));
  }

 private slots:
  void armsTheTimerFdOnWholeSecondsAndForASetOfTheTime() {
    WaitForMidSecond();
    SecondTicker ticker(SecondTicker::Source::TimerFd, system_clock, nullptr);
    QCOMPARE(ticker.source(), SecondTicker::Source::TimerFd);
    VerifyArmedOnWholeSeconds(ticker.timer_fd_);
  }

  // When the system time is set, every read fails with ECANCELED until the timer is armed again.
  void aSetOfTheTimeIsNoTickAndArmsTheTimerAnew() {
    SecondTicker ticker(SecondTicker::Source::TimerFd, system_clock, nullptr);
    QSignalSpy ticks(&ticker, &SecondTicker::tick);
    // Put a schedule on the timer that says nothing about whole seconds, as the old one no longer
    // does once the time has been set under it.
    WaitForMidSecond();
    const itimerspec stale{{1, 0}, {1000, 0}};
    QCOMPARE(timerfd_settime(ticker.timer_fd_, 0, &stale, nullptr), 0);

    ticker.HandleTimerFdRead(-1, ECANCELED);
    QCOMPARE(ticks.count(), 0);
    VerifyArmedOnWholeSeconds(ticker.timer_fd_);
  }

  // Where there is no timerfd, a coarse timer could fire up to 5% early: before the whole second,
  // showing the old second again and then skipping one. Each tick aims the next at the whole second
  // after the wall clock's reading then, to the millisecond, whatever the phase of the clock the
  // timer itself counts by.
  void theFallbackIsPreciseAndAimedFromTheWallClockAtEveryTick() {
    using std::chrono::milliseconds;
    constexpr int kSecondMs = 1000;
    // Wall-clock readings, milliseconds into their second, one for the ticker's start and one for
    // each tick after it.
    constexpr int kPhases[] = {250, 999, 0, 500, 1};
    FakeClock clock;
    // Some second in 2027; every reading is a second and a phase later than the one before.
    auto second = std::chrono::sys_seconds{std::chrono::seconds{1'800'000'000}};
    clock.instant = second + milliseconds{kPhases[0]};
    SecondTicker ticker(SecondTicker::Source::QtTimer, clock, nullptr);
    QCOMPARE(ticker.source(), SecondTicker::Source::QtTimer);
    const auto* timer = ticker.findChild<QTimer*>();
    QVERIFY(timer);
    QCOMPARE(timer->timerType(), Qt::PreciseTimer);
    QVERIFY(timer->isSingleShot());
    QSignalSpy ticks(&ticker, &SecondTicker::tick);
    for (std::size_t i = 0; i < std::size(kPhases); ++i) {
      if (i > 0) {
        second += std::chrono::seconds{1};
        clock.instant = second + milliseconds{kPhases[i]};
        QVERIFY(ticks.wait(30000));
        QCOMPARE(ticks.count(), static_cast<int>(i));
      }
      QVERIFY(timer->isActive());
      QCOMPARE(timer->interval(), kSecondMs - kPhases[i] + kTickMarginMs);
    }
  }

  // The timerfd, unless the process may open fewer descriptors than usual, as under `ulimit -n 8`.
  void prefersTheTimerFd_data() {
    QTest::addColumn<rlim_t>("descriptors");
    QTest::addColumn<SecondTicker::Source>("source");
    QTest::newRow("1024, the default") << rlim_t{1024} << SecondTicker::Source::TimerFd;
    QTest::newRow("8") << rlim_t{8} << SecondTicker::Source::QtTimer;
  }
  void prefersTheTimerFd() {
    QFETCH(rlim_t, descriptors);
    QFETCH(SecondTicker::Source, source);
    rlimit usual{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &usual), 0);
    rlimit limited = usual;
    limited.rlim_cur = descriptors;
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &limited), 0);
    const SecondTicker::Source chosen = SecondTicker().source();
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &usual), 0);
    QCOMPARE(chosen, source);
  }

  void ticksOncePerWallClockSecond_data() {
    QTest::addColumn<SecondTicker::Source>("source");
    QTest::newRow("timerfd") << SecondTicker::Source::TimerFd;
    QTest::newRow("re-aimed QTimer") << SecondTicker::Source::QtTimer;
  }

  // However late the loop takes a tick, no two ticks fall in the same wall-clock second. Each lands
  // just past a whole second of the wall clock, though the ticker was made in the middle of one: a
  // ticker that kept a phase of its own would tick in the middle of every second.
  void ticksOncePerWallClockSecond() {
    QFETCH(SecondTicker::Source, source);
    WaitForMidSecond();
    SecondTicker ticker(source, system_clock, nullptr);
    QCOMPARE(ticker.source(), source);
    std::vector<std::chrono::system_clock::time_point> ticks;
    connect(&ticker, &SecondTicker::tick, this,
            [&ticks] { ticks.push_back(std::chrono::system_clock::now()); });
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 3, 30000);
    using std::chrono::floor;
    using std::chrono::seconds;
    for (std::size_t i = 1; i < ticks.size(); ++i)
      QVERIFY(floor<seconds>(ticks[i]) > floor<seconds>(ticks[i - 1]));
    for (const auto tick : ticks) {
      const auto late =
          std::chrono::duration_cast<std::chrono::milliseconds>(tick - floor<seconds>(tick));
      QVERIFY2(late < kLatestTick,
               qPrintable(QStringLiteral("a tick %1 ms into its second").arg(late.count())));
    }
  }

  void aStalledLoopGetsOneTickNotACatchUp_data() { ticksOncePerWallClockSecond_data(); }

  // Whoever counts the ticks (the stopwatch) must not catch up on seconds the loop missed.
  void aStalledLoopGetsOneTickNotACatchUp() {
    QFETCH(SecondTicker::Source, source);
    SecondTicker ticker(source, system_clock, nullptr);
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
