/*
 * Tests the timing helpers on a real event loop: the system clock's precision, the broadcaster's
 * deferred order, startTask's owner check and error logging, and the test helper that abandons a
 * slow task. Each test installs a message handler that collects every log line into logLines, so a
 * test can assert that nothing, or exactly one line, was logged.
 */
#include <QCoroSignal>
#include <QElapsedTimer>
#include <QTest>
#include <stdexcept>

#include "core/utils/broadcaster.h"
#include "core/utils/clock.h"
#include "core/utils/latch.h"
#include "core/utils/start_task.h"
#include "testing/await_task.h"

namespace {

using namespace std::chrono_literals;

QStringList logLines;

void captureLog(QtMsgType, const QMessageLogContext&, const QString& message) {
  logLines.append(message);
}

// Suspends until the latch opens, so the test decides when the task ends. With `fail` set it
// throws instead of yielding 7.
QCoro::Task<int> valueOnceReleased(Latch* latch, bool fail) {
  co_await qCoro(latch, &Latch::released);
  if (fail) throw std::runtime_error("the disk is full");
  co_return 7;
}

}  // namespace

class UtilsTest : public QObject {
  Q_OBJECT

  static void settle() {
    // Several passes give queued continuations, and the work they queue in turn, a chance to run.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

 private slots:
  void init() {
    logLines.clear();
    qInstallMessageHandler(captureLog);
  }

  void cleanup() { qInstallMessageHandler(nullptr); }

  // A deadline that fires early would cut a wait short.
  void systemClockNeverFiresEarly() {
    SystemClock clock;
    for (int round = 0; round < 3; ++round) {
      QElapsedTimer elapsed;
      bool fired = false;
      elapsed.start();
      // The timer is kept alive until fired, since destroying it would cancel it.
      const auto timer = clock.startTimer(1000ms, false, [&] { fired = true; });
      QTRY_VERIFY_WITH_TIMEOUT(fired, 3000);
      QVERIFY2(elapsed.elapsed() >= 1000, qPrintable(QString::number(elapsed.elapsed())));
    }
  }

  void broadcasterDeliversLaterInOrder() {
    Broadcaster<int> numbers;
    QObject context;
    QList<int> seen;
    numbers.listen(&context, [&](int n) {
      seen.append(n);
      if (n == 1) numbers.add(3);  // added while delivering: after everything before it
    });
    // 1 and 2 are queued first, and 3 is queued while 1 is being delivered, so 3 lands after 2.
    // Nothing arrives before the loop runs.
    numbers.add(1);
    numbers.add(2);
    QVERIFY(seen.isEmpty());
    QTRY_COMPARE(seen, QList<int>({1, 2, 3}));
  }

  void startedTaskReportsOnlyToALiveOwner() {
    Latch latch;
    int received = 0;
    auto owner = std::make_unique<QObject>();
    startTask(owner.get(), u"test: value"_qs, valueOnceReleased(&latch, false),
              [&](int value) { received = value; });
    startTask(owner.get(), u"test: early"_qs, valueOnceReleased(&latch, false),
              [&](int value) { received += value; });
    // The owner dies before either task resumes, so neither continuation may run. The tasks still
    // finish without anything being logged.
    owner.reset();
    latch.release();
    settle();
    QCOMPARE(received, 0);
    QVERIFY(logLines.isEmpty());
  }

  void escapingErrorIsLogged() {
    Latch latch;
    QObject owner;
    bool called = false;
    startTask(&owner, u"test: saving"_qs, valueOnceReleased(&latch, true),
              [&](int) { called = true; });
    latch.release();
    settle();
    // The thrown error skips `then` and reaches logEscaped exactly once, with both the task's name
    // and the error's text.
    QVERIFY(!called);
    QCOMPARE(logLines.size(), 1);
    QVERIFY2(logLines.first().contains(u"test: saving ended with an unexpected error"_qs) &&
                 logLines.first().contains(u"the disk is full"_qs),
             qPrintable(logLines.first()));
  }

  // The test helper gives up on a slow task; the task finishing later must not write into
  // the helper's long-gone frame. (Under AddressSanitizer this catches a stack use after
  // return.)
  void awaitTaskOutlivedByItsTask() {
    Latch latch;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, awaitTask(valueOnceReleased(&latch, false), 10ms));
    // The helper has already given up. Opening the latch now lets the abandoned task finish, and
    // that must neither log nor crash.
    latch.release();
    settle();
    QCOMPARE(logLines, QStringList());
  }
};

QTEST_GUILESS_MAIN(UtilsTest)
#include "utils_test.moc"
