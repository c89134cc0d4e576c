// orvanectl: the Orvane VPN service's command-line client, for terminals, scripts and hosts
// without a desktop. It speaks to the service through the app's own socket client.
#include <QCoreApplication>
#include <QTimer>

#include "command_line.h"
#include "commands.h"
#include "console.h"
#include "core/utils/start_task.h"
#include "state_watch.h"
#include "stop_signals.h"

namespace {

// The conventional status of a program stopped by SIGINT.
constexpr int kInterrupted = 130;

void onStop(const Invocation& run) {
  if (run.command == u"watch") {
    QCoreApplication::exit(static_cast<int>(ExitStatus::ok));
    return;
  }
  if (run.command == u"connect") {
    complain(
        u"interrupted; the connect goes on in the service ('orvanectl disconnect' stops it)"_qs);
  } else {
    complain(u"interrupted"_qs);
  }
  QCoreApplication::exit(kInterrupted);
}

void exitWith(ExitStatus status) { QCoreApplication::exit(static_cast<int>(status)); }

}  // namespace

int main(int argc, char* argv[]) {
  blockStopSignals();
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(u"orvanectl"_qs);

  const auto run = parseCommandLine(QCoreApplication::arguments().mid(1));
  if (!run) {
    complain(run.error() + u"\nTry 'orvanectl --help'."_qs);
    return static_cast<int>(ExitStatus::usage);
  }
  if (run->help) {
    printText(helpText(run->command));
    return static_cast<int>(ExitStatus::ok);
  }

  StopSignals stops;
  QObject::connect(&stops, &StopSignals::received, &app, [&] { onStop(*run); });

  // Started from the event loop, so that even an answer that comes at once finds it running
  // to exit.
  if (run->command != u"watch") {
    QTimer::singleShot(0, &app,
                       [&] { startTask(&app, u"orvanectl"_qs, runCommand(*run), exitWith); });
    return app.exec();
  }
  StateWatch watch(UnixSocketTransport(run->socketPath), run->socketPath, run->json);
  QObject::connect(&watch, &StateWatch::ended, &app, exitWith);
  QTimer::singleShot(0, &app, [&] {
    startTask(&app, u"orvanectl watch"_qs, probeService(*run), [&](ExitStatus reached) {
      if (reached == ExitStatus::ok) {
        watch.start();
      } else {
        exitWith(reached);
      }
    });
  });
  return app.exec();
}
