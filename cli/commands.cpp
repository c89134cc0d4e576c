/*
 * Carries out each orvanectl command as one or more calls to the service over its Unix socket,
 * then prints the answer either raw as one JSON line or through a report function for a person.
 * runCommand and probeService hand a command to guarded, which owns the socket client for the
 * command's lifetime. guarded turns the exceptions the calls raise into exit statuses: unreachable
 * 3, and a refusal or an unreadable answer 1. Commands throw MalformedReply when a report cannot
 * read an answer, so bad answers take that same path.
 */
#include "commands.h"

#include <QJsonObject>
#include <chrono>

#include "console.h"
#include "presenting.h"
#include "vpn_client/service_protocol.h"
#include "vpn_client/vpn_platform_errors.h"

namespace {

using namespace std::chrono_literals;

// The limit for every call without a longer one of its own.
constexpr auto kCallLimit = 30s;
// The service answers "catalog" with a refresh within its own 20 seconds.
constexpr auto kCatalogLimit = 40s;
// The service answers "connect" only when the attempt is over; it sets no limit of its own,
// and its climb ends at the grant's ready deadline.
constexpr auto kConnectLimit = 600s;

using Report = std::expected<QString, QString>;

// The answer as --json asks for it, or as `report` makes it for a person.
ExitStatus show(const Invocation& run, const QJsonValue& answer,
                Report (*report)(const QJsonValue&)) {
  if (run.json) {
    printLine(jsonLine(answer));
    return ExitStatus::ok;
  }
  // A report that cannot read the answer becomes MalformedReply, which guarded reports as not
  // understood with status 1.
  const Report text = report(answer);
  if (!text) throw MalformedReply(text.error());
  printLine(*text);
  return ExitStatus::ok;
}

QCoro::Task<ExitStatus> status(const Invocation& run, const UnixSocketTransport& service) {
  // The two calls run one after the other; if the first throws, the second is never made.
  const QJsonValue state = co_await callService(service, u"state"_qs, std::nullopt, kCallLimit);
  const QJsonValue killSwitch =
      co_await callService(service, u"killSwitchStatus"_qs, std::nullopt, kCallLimit);
  if (run.json) {
    printLine(jsonLine(QJsonObject{{u"state"_qs, state}, {u"kill_switch"_qs, killSwitch}}));
    co_return ExitStatus::ok;
  }
  const Report stateText = stateReport(state);
  const Report killSwitchText = killSwitchReport(killSwitch);
  // Both reports are checked before anything is printed, so a bad second answer leaves no
  // half-printed status.
  for (const Report* text : {&stateText, &killSwitchText}) {
    if (!*text) throw MalformedReply(text->error());
  }
  printLine(*stateText + u'\n' + *killSwitchText);
  co_return ExitStatus::ok;
}

QCoro::Task<ExitStatus> connectTo(const Invocation& run, const UnixSocketTransport& service) {
  // A connect request carries the kill-switch wish, so one without it would disarm a kill
  // switch the user armed: an armed one stays armed.
  const QJsonValue killSwitch =
      co_await callService(service, u"killSwitchStatus"_qs, std::nullopt, kCallLimit);
  // A missing or non-object answer reads 'blocking' as false. Example: with the kill switch
  // blocking and no --kill-switch given, true is still sent.
  const bool armed = killSwitch[u"blocking"_qs].toBool() || run.killSwitch;
  // An empty country is sent as an empty string, which asks for the fastest location.
  QJsonObject request{{u"country"_qs, run.country}};
  if (!run.entryCountry.isEmpty()) request.insert(u"entry_country"_qs, run.entryCountry);
  request.insert(u"kill_switch"_qs, armed);
  if (run.allNetworks) request.insert(u"include_all_networks"_qs, true);
  request.insert(u"started_by"_qs, u"cli"_qs);
  if (!run.json) {
    printLine(QStringLiteral("Connecting to %1…")
                  .arg(run.country.isEmpty() ? u"the fastest location"_qs : run.country));
  }

  const QJsonValue answer = co_await callService(service, u"connect"_qs, request, kConnectLimit);
  if (!answer.isObject() || !answer[u"ok"_qs].isBool()) {
    throw MalformedReply(QStringLiteral("the connect answer is not {\"ok\": …}"));
  }
  // With --json the answer is printed before ok is looked at, so a script gets it on failure too,
  // followed by exit status 1.
  if (run.json) printLine(jsonLine(answer));
  if (!answer[u"ok"_qs].toBool()) {
    complain(QStringLiteral("connect failed: ") + failureText(answer[u"failure"_qs].toObject()));
    co_return ExitStatus::refused;
  }
  if (run.json) co_return ExitStatus::ok;
  // On success a person sees the state as it is after the attempt, fetched by a second call.
  co_return show(run, co_await callService(service, u"state"_qs, std::nullopt, kCallLimit),
                 stateReport);
}

QCoro::Task<ExitStatus> disconnect(const Invocation& run, const UnixSocketTransport& service) {
  const QJsonObject args{{u"reason"_qs, u"user"_qs}};
  // The answer is not read; only an exception from the call counts as failure.
  co_await callService(service, u"disconnect"_qs, args, kCallLimit);
  if (!run.json) printLine(u"Disconnected."_qs);
  co_return ExitStatus::ok;
}

QCoro::Task<ExitStatus> servers(const Invocation& run, const UnixSocketTransport& service) {
  const QJsonObject args{{u"refresh"_qs, run.refresh ? 1 : 0}};
  const QJsonValue answer = co_await callService(service, u"catalog"_qs, args, kCatalogLimit);
  // The service answers a catalog it cannot give with {"error": …} in a successful reply.
  if (const QJsonValue error = answer[u"error"_qs]; error.isString()) {
    if (run.json) printLine(jsonLine(answer));
    complain(QStringLiteral("service: ") + error.toString());
    co_return ExitStatus::refused;
  }
  co_return show(run, answer, catalogReport);
}

QCoro::Task<ExitStatus> killSwitch(const Invocation& run, const UnixSocketTransport& service) {
  QJsonValue answer;
  if (run.killSwitchOn) {
    const QJsonObject args{{u"on"_qs, *run.killSwitchOn}};
    answer = co_await callService(service, u"killSwitch"_qs, args, kCallLimit);
  } else {
    answer = co_await callService(service, u"killSwitchStatus"_qs, std::nullopt, kCallLimit);
  }
  const ExitStatus shown = show(run, answer, killSwitchReport);
  // The service keeps the wish for the next tunnel, but every connect brings its own.
  if (!run.json && run.killSwitchOn == true && !answer[u"tunnel"_qs].toBool()) {
    printLine(
        u"No tunnel to guard now: 'orvanectl connect --kill-switch' arms it with the "
        u"tunnel."_qs);
  }
  co_return shown;
}

QCoro::Task<ExitStatus> logs(const Invocation& run, const UnixSocketTransport& service) {
  const QJsonObject args{{u"max"_qs, run.logBytes}};
  const QJsonValue tail = co_await callService(service, u"logTail"_qs, args, kCallLimit);
  // Text is printed as it comes, with its own line ends, through printText.
  if (!tail.isString()) throw MalformedReply(u"the log tail is not text"_qs);
  if (run.json) {
    printLine(jsonLine(tail));
  } else {
    printText(tail.toString());
  }
  co_return ExitStatus::ok;
}

QCoro::Task<ExitStatus> version(const Invocation& run, const UnixSocketTransport& service) {
  // Known at build time, so it needs no call.
  const QString own = QStringLiteral(ORVANE_VERSION);
  QJsonValue answer;
  try {
    answer = co_await callService(service, u"version"_qs, std::nullopt, kCallLimit);
  } catch (const ServiceUnreachable&) {
    // Our own version is worth showing even without the service.
    if (run.json) {
      printLine(jsonLine(QJsonObject{{u"orvanectl"_qs, own}}));
    } else {
      printLine(u"orvanectl:   "_qs + own);
    }
    // Rethrown after printing so guarded still reports the service as unreachable and exits with
    // 3.
    throw;
  }
  if (run.json) {
    printLine(jsonLine(QJsonObject{{u"orvanectl"_qs, own}, {u"service"_qs, answer}}));
    co_return ExitStatus::ok;
  }
  const Report text = versionReport(answer);
  if (!text) throw MalformedReply(text.error());
  printLine(u"orvanectl:   "_qs + own + u'\n' + *text);
  co_return ExitStatus::ok;
}

using Command = QCoro::Task<ExitStatus> (*)(const Invocation&, const UnixSocketTransport&);

// Every name not matched above reaches version: parseCommandLine lets only kCommands names
// through, and main runs watch through probeService and StateWatch instead.
QCoro::Task<ExitStatus> dispatch(const Invocation& run, const UnixSocketTransport& service) {
  if (run.command == u"status") return status(run, service);
  if (run.command == u"connect") return connectTo(run, service);
  if (run.command == u"disconnect") return disconnect(run, service);
  if (run.command == u"servers") return servers(run, service);
  if (run.command == u"killswitch") return killSwitch(run, service);
  if (run.command == u"logs") return logs(run, service);
  return version(run, service);
}

// Runs `command` against the service at the run's socket and turns what the service did
// into the exit status, saying on stderr what went wrong.
QCoro::Task<ExitStatus> guarded(Invocation run, Command command) {
  // The client lives in the coroutine frame, so the references the command gets stay valid across
  // each suspension; `run` is taken by value for the same reason.
  const UnixSocketTransport service(run.socketPath);
  try {
    co_return co_await command(run, service);
  } catch (const ServiceUnreachable& error) {
    complain(unreachableText(run.socketPath, error.message()));
    co_return ExitStatus::unreachable;
  } catch (const ServiceRefusal& error) {
    complain(error.message());
    co_return ExitStatus::refused;
  } catch (const std::exception& error) {
    complain(QStringLiteral("the service's answer was not understood: ") + errorText(error));
    co_return ExitStatus::refused;
  }
}

QCoro::Task<ExitStatus> probe(const Invocation&, const UnixSocketTransport& service) {
  // The answer is discarded; only whether the call throws matters.
  co_await callService(service, u"state"_qs, std::nullopt, kCallLimit);
  co_return ExitStatus::ok;
}

}  // namespace

// Not a coroutine itself: it returns the task guarded creates, which owns the moved Invocation.
QCoro::Task<ExitStatus> runCommand(Invocation run) { return guarded(std::move(run), dispatch); }

QCoro::Task<ExitStatus> probeService(Invocation run) { return guarded(std::move(run), probe); }
