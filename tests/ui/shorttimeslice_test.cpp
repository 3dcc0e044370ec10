#include "platform/shorttimeslice.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QTest>
#include <cstdint>
#include <cstdio>
#include <thread>

namespace clockwatch {
namespace {

struct SchedAttr {
  std::uint32_t size;
  std::uint32_t sched_policy;
  std::uint64_t sched_flags;
  std::int32_t sched_nice;
  std::uint32_t sched_priority;
  std::uint64_t sched_runtime;
  std::uint64_t sched_deadline;
  std::uint64_t sched_period;
};

// Linux gives an ordinary thread the slice it asks for, and reports it, from 6.12 on.
bool KernelTakesSlices() {
  utsname name{};
  uname(&name);
  int major = 0;
  int minor = 0;
  std::sscanf(name.release, "%d.%d", &major, &minor);
  return major > 6 || (major == 6 && minor >= 12);
}

// What the scheduler holds for a new thread at nice 3, after `prepare` ran on it.
template <typename Prepare>
SchedAttr AttrOfNiceThread(Prepare prepare) {
  SchedAttr attr{};
  std::thread thread([&] {
    setpriority(PRIO_PROCESS, 0, 3);
    prepare();
    syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0);
  });
  thread.join();
  return attr;
}

}  // namespace

class ShortTimeSliceTest : public QObject {
  Q_OBJECT

 private slots:
  // A slice shorter than the scheduler's own, and the thread otherwise as it was: an ordinary
  // thread at the priority the user started the program with.
  void asksForASliceShorterThanTheSchedulersOwn() {
    if (!KernelTakesSlices()) QSKIP("this kernel gives every ordinary thread the same slice");
    const SchedAttr plain = AttrOfNiceThread([] {});
    const SchedAttr asked = AttrOfNiceThread(RequestShortTimeSlices);
    QVERIFY2(asked.sched_runtime < plain.sched_runtime,
             qPrintable(QStringLiteral("%1 ns, against %2 ns")
                            .arg(asked.sched_runtime)
                            .arg(plain.sched_runtime)));
    QCOMPARE(asked.sched_policy, std::uint32_t{SCHED_OTHER});
    QCOMPARE(asked.sched_nice, 3);
  }
};

}  // namespace clockwatch

QTEST_MAIN(clockwatch::ShortTimeSliceTest)
#include "shorttimeslice_test.moc"
