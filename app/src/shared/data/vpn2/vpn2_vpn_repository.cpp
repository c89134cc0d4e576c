/*
 * Turns the tunnel service into the one published VpnConnection. Each connect is a numbered dial
 * that publishes connecting, asks the service to start, and then waits until a pushed or polled
 * state, a start error, the silence limit or the overall limit decides its outcome. disconnect
 * marks every dial so far as cancelled before asking the service to stop, so a dial still waiting
 * ends as cancelled and reports nothing. Outside dials, onState turns pushed states into published
 * connections. publish is the only place that sets current_ and feeds the stream, and listen must
 * run before any state can arrive.
 */
#include "shared/data/vpn2/vpn2_vpn_repository.h"

#include <QCoroSignal>
#include <QPointer>
#include <QScopeGuard>

#include "core/logger/app_log.h"
#include "core/utils/latch.h"
#include "core/utils/start_task.h"
#include "core/utils/time_limit.h"
#include "shared/data/vpn2/vpn2_failures.h"
#include "vpn_client/vpn_platform_errors.h"

namespace {

using namespace std::chrono_literals;

// Polls run every 2 s while a dial is alive, and the start call itself may take up to 120 s. Both
// the silence and outcome timers begin only once the start call has returned, so a dial can take
// up to 120 s plus 170 s in all.
constexpr auto kPollInterval = 2s;
constexpr auto kStartLimit = 120s;
constexpr auto kSilenceLimit = 15s;
constexpr auto kOutcomeLimit = 170s;
// States stamped a little before the dial began still count as news about it.
constexpr qint64 kFreshnessSlackSeconds = 2;

// Every superseded or cancelled dial ends with this exact failure, and the tests compare against
// its text.
CancelledFailure cancelled() { return CancelledFailure{QStringLiteral("cancelled")}; }

// Only status, server and failure are set; connectedAt and stats are cleared, so a connecting or
// failed status never carries the times of an earlier tunnel.
VpnConnection withStatus(VpnStatus status, std::optional<VpnServer> server,
                         std::optional<Failure> failure = std::nullopt) {
  return VpnConnection{.status = status,
                       .server = std::move(server),
                       .connectedAt = std::nullopt,
                       .stats = {},
                       .failure = std::move(failure)};
}

// Used only to format log text.
QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

// What one dial has learnt so far. Its outcome is decided once; the first decision wins.
struct Vpn2VpnRepository::Dial {
  Dial(int number, qint64 startedAt) : number(number), startedAt(startedAt) {}

  // The latch makes deciding happen once. The first caller, whether a state, a poll, the start, a
  // timer or a cancellation, fixes the outcome (nullopt for success) and resumes the dial() that
  // waits on the latch; every later call is dropped.
  void decide(std::optional<Failure> failure) {
    if (decided.isReleased()) return;
    outcome = std::move(failure);
    decided.release();
  }

  const int number;
  const qint64 startedAt;  // seconds since the epoch
  Latch decided;
  std::optional<Failure> outcome;  // none: the tunnel came up
  bool sawActive = false;          // the service reported the tunnel starting or up
  bool heard = false;              // the service reported anything about this dial
  bool polling = false;            // a state query of this dial is out
};

Vpn2VpnRepository::Vpn2VpnRepository(Vpn2TunnelService& tunnel, Vpn2ServersRepository& servers,
                                     Clock& clock)
    : tunnel_(tunnel), servers_(servers), clock_(clock) {}

// The first call subscribes to the service, so the stream follows pushed states even before any
// connect.
VpnConnectionStream& Vpn2VpnRepository::watch() {
  listen();
  return stream_;
}

QCoro::Task<Result<>> Vpn2VpnRepository::connect(bool killSwitch, VpnProtocol protocol,
                                                 std::optional<VpnServer> server) {
  listen();
  // Raising dialSeq_ makes every earlier dial superseded at once, because isSuperseded compares
  // against it.
  const int number = ++dialSeq_;
  dialing_ = true;
  // The QPointer lets the coroutine check, after each suspension, whether the repository still
  // exists. The guard runs endDial on every exit, exceptions included, but only while the
  // repository lives.
  const QPointer<Vpn2VpnRepository> self(this);
  const auto dialEnd = qScopeGuard([self, number] {
    if (self) self->endDial(number);
  });

  // Without a server the country is empty; the log shows it as "fastest" and the service receives
  // it empty.
  const QString country = server ? server->countryCode.toUpper() : QString();
  appLog(QStringLiteral("VPN2: dial #%1 to %2, protocol setting=%3 (ignored, WireGuard)")
             .arg(QString::number(number), country.isEmpty() ? QStringLiteral("fastest") : country,
                  vpnProtocolName(protocol)));

  const std::optional<Failure> outcome = co_await dial(number, country, server, killSwitch);
  // A superseded dial neither publishes nor logs a failure, so it cannot overwrite the status set
  // by a newer dial or by a disconnect.
  if (!self || isSuperseded(number)) {
    appLog(QStringLiteral("VPN2: dial #%1 superseded → its outcome is not reported").arg(number));
    co_return Err(cancelled());
  }
  // Success publishes nothing here; connected comes from onState handling the up state.
  if (!outcome) co_return Result<>{};
  appLog(QStringLiteral("VPN2: dial #%1 failed → %2")
             .arg(QString::number(number), failureText(*outcome)));
  // Clearing active_ first makes onState ignore the later down states of this failed attempt.
  active_ = false;
  publish(withStatus(VpnStatus::failed, server, *outcome));
  co_return Err(*outcome);
}

// Only the latest dial clears dialing_. A telemetry flush goes up unless a disconnect cancelled
// the dial: after disconnect sets cancelledThrough_ to 3, dial #3 ending sends no flush.
void Vpn2VpnRepository::endDial(int number) {
  if (number != dialSeq_) return;
  dialing_ = false;
  // Not awaited: the attempt's telemetry goes up while the user already sees the outcome.
  if (cancelledThrough_ < number) {
    startTask(this, QStringLiteral("VPN2: telemetry flush"), tunnel_.flush());
  }
}

// Example: with dialSeq_ 4 and cancelledThrough_ 2, dial 3 is superseded because it is not the
// latest, while dial 4 is live. After a disconnect sets cancelledThrough_ to 4, dial 4 is
// superseded too.
bool Vpn2VpnRepository::isSuperseded(int number) const {
  return number != dialSeq_ || cancelledThrough_ >= number;
}

QCoro::Task<std::optional<Failure>> Vpn2VpnRepository::dial(int number, QString country,
                                                            std::optional<VpnServer> server,
                                                            bool killSwitch) {
  const QPointer<Vpn2VpnRepository> self(this);
  active_ = true;
  // Held by shared_ptr so that the poll timer and poll replies can keep only weak references. Once
  // the dial ends and the last owners go, late poll replies find nothing and are dropped.
  const auto dial = std::make_shared<Dial>(number, clock_.nowSeconds());
  const QMetaObject::Connection heard = tunnel_.states().listen(
      this, [this, dial](const Vpn2State& state) { consider(*dial, state); });
  const std::unique_ptr<ClockTimer> poll =
      clock_.startTimer(kPollInterval, true, [self, weak = std::weak_ptr<Dial>(dial)] {
        if (const auto live = weak.lock(); live && self) self->pollState(live);
      });
  // Published before the start is requested, so screens show connecting for the whole attempt,
  // probe included.
  publish(withStatus(VpnStatus::connecting, server));

  // A dial already superseded is decided as cancelled without ever asking the service to start.
  if (isSuperseded(number)) {
    dial->decide(cancelled());
  } else {
    co_await startTunnel(dial, country, killSwitch);
  }
  // If the repository died during the start, the wait is skipped, and connect then reports
  // cancelled whatever the outcome holds. States pushed or polled during the start may already
  // have decided the dial, so the timers are only started when the dial is still open.
  if (self && !dial->decided.isReleased()) {
    // Fires once after 15 s, and fails the dial only if no state counted as heard, meaning none
    // was active or fresh.
    const auto silence = clock_.startTimer(kSilenceLimit, false, [dial] {
      if (dial->decided.isReleased() || dial->heard) return;
      appLog(QStringLiteral("VPN2: nothing from the tunnel holder 15 s after the start"));
      dial->decide(vpn2_failures::startFailed(QStringLiteral("no state from the tunnel holder")));
    });
    const auto limit = clock_.startTimer(kOutcomeLimit, false,
                                         [dial] { dial->decide(vpn2_failures::timedOut()); });
    co_await qCoro(&dial->decided, &Latch::released);
  }
  // From here on, only onState receives the service's pushes.
  QObject::disconnect(heard);
  co_return std::move(dial->outcome);
}

// Hands the start to the service; a refusal decides the dial at once. The service is asked
// to start only while the dial is still the latest and uncancelled, also after the probe.
QCoro::Task<> Vpn2VpnRepository::startTunnel(std::shared_ptr<Dial> dial, QString country,
                                             bool killSwitch) {
  // The service checks this after finding the service, and it is checked again below, so a
  // disconnect during the probe keeps "connect" from being sent at all.
  const std::function<bool()> stillWanted = [self = QPointer<Vpn2VpnRepository>(this),
                                             number = dial->number] {
    return self && !self->isSuperseded(number);
  };
  try {
    // The 120 s limit ends a start that never answers. Each known error kind maps to its own
    // failure, and any other std::exception becomes a start failure carrying its text.
    co_await withTimeLimit(clock_, kStartLimit, tunnel_.connect(country, killSwitch, stillWanted));
  } catch (const Vpn2ExtensionNotReady& error) {
    appLog(QStringLiteral("VPN2: the tunnel holder is not ready (%1)").arg(error.reason()));
    dial->decide(vpn2_failures::fromNotReady(error.reason()));
  } catch (const Vpn2PermissionDenied&) {
    appLog(QStringLiteral("VPN2: the person refused the VPN configuration prompt"));
    dial->decide(vpn2_failures::permissionDenied());
  } catch (const Vpn2ProfileStuck&) {
    appLog(QStringLiteral("VPN2: the system VPN profile store does not answer"));
    dial->decide(vpn2_failures::profileStuck());
  } catch (const TimeLimitExceeded&) {
    appLog(QStringLiteral("VPN2: the native start did not answer in 120 s"));
    dial->decide(vpn2_failures::startFailed(QStringLiteral("start timed out")));
  } catch (const std::exception& error) {
    appLog(QStringLiteral("VPN2: the start was refused by the platform: ") + errorText(error));
    dial->decide(vpn2_failures::startFailed(errorText(error)));
  }
  // A dial superseded during the start is cancelled here, unless the start already decided it.
  if (!stillWanted()) dial->decide(cancelled());
}

// A tick while the dial's last query is still out is skipped, so a hung service never
// holds more than one of the dial's calls.
void Vpn2VpnRepository::pollState(const std::shared_ptr<Dial>& dial) {
  if (dial->polling) return;
  // Cleared only when the query's reply arrives and the dial still exists, so a reply that never
  // comes blocks every later poll of this dial.
  dial->polling = true;
  startTask(this, QStringLiteral("VPN2: state poll"), tunnel_.state(),
            [this, weak = std::weak_ptr<Dial>(dial)](std::optional<Vpn2State> state) {
              const auto dial = weak.lock();
              if (!dial) return;
              dial->polling = false;
              if (state) consider(*dial, *state);
            });
}

void Vpn2VpnRepository::consider(Dial& dial, const Vpn2State& state) {
  if (dial.decided.isReleased()) return;
  if (isSuperseded(dial.number)) {
    dial.decide(cancelled());
    return;
  }
  // Example: for a dial started at 1000, a state stamped 998 is fresh and one stamped 997 is
  // stale, so a failure left from a minute earlier is ignored.
  const bool fresh = state.updatedAt >= dial.startedAt - kFreshnessSlackSeconds;
  if (state.systemActive()) dial.sawActive = true;
  // An old idle state returned by every poll marks nothing as heard, so it cannot hold off the
  // silence limit.
  if (state.systemActive() || fresh) dial.heard = true;
  if (state.isUp()) {
    dial.decide(std::nullopt);
    return;
  }
  // A failure left over from an earlier attempt, or a cancellation, is not this dial's.
  if (fresh && state.phase == u"failed" && state.failure &&
      state.failure->outcome != u"C_CANCELLED") {
    dial.decide(vpn2_failures::fromEngine(*state.failure));
    return;
  }
  // The service went active for this dial and then dropped to inactive without a fresh failure,
  // which counts as a failed start.
  if (dial.sawActive && !state.systemActive()) {
    dial.decide(vpn2_failures::startFailed(
        QStringLiteral("the tunnel holder stopped without a result (system=%1 phase=%2)")
            .arg(state.system, state.phase)));
  }
}

QCoro::Task<Result<>> Vpn2VpnRepository::disconnect() {
  appLog(QStringLiteral("VPN2: disconnect active=%1 connecting=%2")
             .arg(flag(active_), flag(dialing_)));
  // Set before the awaited stop, so any waiting dial ends as cancelled at its next state or poll,
  // even when the stop itself fails.
  cancelledThrough_ = dialSeq_;
  // Tells onState that the coming down state was asked for, so it publishes disconnected instead
  // of explaining the stop.
  stopRequested_ = true;
  const QPointer<Vpn2VpnRepository> self(this);
  try {
    co_await tunnel_.disconnect();
  } catch (const Vpn2ProfileStuck&) {
    if (self) stopRequested_ = false;
    co_return Err(vpn2_failures::profileStuck());
  } catch (...) {
    if (self) stopRequested_ = false;
    throw;
  }
  if (!self) co_return Result<>{};
  stopRequested_ = false;
  active_ = false;
  // Publishes disconnected only if the status is not already disconnected, so no duplicate
  // disconnected entry reaches the stream.
  if (current_.status != VpnStatus::disconnected) publish(VpnConnection{});
  co_return Result<>{};
}

QCoro::Task<Result<>> Vpn2VpnRepository::applyKillSwitch(bool on) {
  const std::optional<QString> refusal = co_await tunnel_.applyKillSwitch(on);
  if (!refusal) co_return Result<>{};
  // A refusal becomes a failure naming the direction, arm or disarm, followed by the service's
  // reason.
  co_return Err(
      PlatformFailure{QStringLiteral("kill switch %1: %2")
                          .arg(on ? QStringLiteral("arm") : QStringLiteral("disarm"), *refusal),
                      {}});
}

QCoro::Task<> Vpn2VpnRepository::prepare() { co_await tunnel_.activateExtension(); }

QCoro::Task<> Vpn2VpnRepository::restore() {
  listen();
  const QPointer<Vpn2VpnRepository> self(this);
  const std::optional<Vpn2State> state = co_await tunnel_.state();
  appLog(QStringLiteral("VPN2: restore → ") +
         (state ? QStringLiteral("system=%1 phase=%2").arg(state->system, state->phase)
                : QStringLiteral("no answer")));
  if (!self) co_return;
  // Adopts a tunnel that is up or still starting; active_ makes onState follow its later states. A
  // flush follows whatever the answer was, including no answer.
  if (state && (state->isUp() || state->isBusy())) {
    active_ = true;
    publish(connectionFor(*state));
  }
  startTask(this, QStringLiteral("VPN2: telemetry flush"), tunnel_.flush());
}

QCoro::Task<> Vpn2VpnRepository::releaseAccess() { co_await tunnel_.release(); }

QCoro::Task<std::optional<QString>> Vpn2VpnRepository::holderLogPath() {
  co_return co_await tunnel_.logPath();
}

QCoro::Task<> Vpn2VpnRepository::openExtensionSettings() {
  co_await tunnel_.openExtensionSettings();
}

void Vpn2VpnRepository::listen() {
  // Subscribes at most once, however many of watch, connect and restore call it.
  if (listening_) return;
  listening_ = true;
  tunnel_.states().listen(this, [this](const Vpn2State& state) { onState(state); });
}

void Vpn2VpnRepository::onState(const Vpn2State& state) {
  // Up states always publish connected, even for a tunnel this repository neither started nor
  // adopted.
  if (state.isUp()) {
    active_ = true;
    publish(connectionFor(state));
    return;
  }
  if (!active_) return;
  if (state.isBusy()) {
    publish(withStatus(VpnStatus::connecting, current_.server));
    return;
  }
  if (state.system == u"disconnecting") {
    publish(withStatus(VpnStatus::disconnecting, current_.server));
    return;
  }
  // A dial in progress decides on such states itself.
  if (dialing_ || state.systemActive()) return;

  // Only a failed phase that carries a failure counts as the tunnel dying. Any other down state is
  // either the requested stop or an unrequested one that needs explaining.
  const bool died = state.phase == u"failed" && state.failure;
  appLog(QStringLiteral("VPN2: tunnel is down (died=%1) phase=%2 requested=%3")
             .arg(flag(died), state.phase, flag(stopRequested_)));
  active_ = false;
  if (died) {
    publish(
        withStatus(VpnStatus::failed, current_.server, vpn2_failures::fromEngine(*state.failure)));
  } else if (stopRequested_) {
    publish(VpnConnection{});
  } else {
    explainUnrequestedStop(current_.server);
  }
}

void Vpn2VpnRepository::explainUnrequestedStop(std::optional<VpnServer> server) {
  startTask(this, QStringLiteral("VPN2: explaining a stop"), tunnel_.extensionStatus(),
            [this, server = std::move(server)](const QString& status) {
              appLog(QStringLiteral("W2W-1701: tunnel stopped without a request → extension "
                                    "status=") +
                     status);
              // active_ is checked again because a new dial may have started while the status
              // query was out. Only "disabled" and "needsApproval" turn the stop into a failure.
              if (active_) return;
              if (status == u"disabled" || status == u"needsApproval") {
                publish(withStatus(VpnStatus::failed, server, vpn2_failures::fromNotReady(status)));
              } else {
                publish(VpnConnection{});
              }
            });
}

void Vpn2VpnRepository::publish(const VpnConnection& connection) {
  // Only status changes are logged, but every connection is pushed, so listeners can receive
  // repeats such as several connecting entries in a row.
  if (connection.status != current_.status) {
    appLog(QStringLiteral("VPN2: %1 -> %2")
               .arg(vpnStatusName(current_.status), vpnStatusName(connection.status)));
  }
  current_ = connection;
  stream_.add(connection);
}

VpnConnection Vpn2VpnRepository::connectionFor(const Vpn2State& state) const {
  VpnConnection connection;
  connection.status = state.isUp() ? VpnStatus::connected : VpnStatus::connecting;
  // Falls back to the current server when the servers repository has no match for the state's
  // country and city. connectedAt is set only for positive stamps.
  connection.server = servers_.serverFor(state.country, state.city);
  if (!connection.server) connection.server = current_.server;
  if (state.connectedAt > 0)
    connection.connectedAt = QDateTime::fromSecsSinceEpoch(state.connectedAt);
  return connection;
}
