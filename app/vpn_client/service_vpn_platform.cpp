/*
 * Implements the VPN platform as one JSON call to the tunnel service per operation, sent through
 * rpc. Each call is bounded by the smaller of the caller's limit and a per-command cap. Service
 * state records go through wrapState into the shared three-key form before Vpn2State parses them.
 * vpn2States creates the stream lazily and opens the subscription. Subscription lines feed the
 * stream, and when the subscription ends an idle state is published and a single-shot timer
 * reopens it two seconds later.
 */
#include "vpn_client/service_vpn_platform.h"

#include <QFile>
#include <QJsonDocument>
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/logger/app_log.h"
#include "core/utils/start_task.h"
#include "vpn_client/private_temp_file.h"
#include "vpn_client/service_protocol.h"
#include "vpn_client/vpn_platform_errors.h"

namespace {

using namespace std::chrono_literals;

// Caps per kind of call; within() can only lower them when a caller passes a shorter limit, never
// raise them.
constexpr auto kCallLimit = 30s;
constexpr auto kProbeLimit = 5s;
// The service answers "connect" only once the tunnel is up or the attempt has failed.
constexpr auto kConnectLimit = 300s;
constexpr auto kFlushLimit = 40s;
constexpr auto kReleaseLimit = 15s;
constexpr auto kResubscribePause = 2s;
// 1 MiB, sent to the service as the "max" of the log tail.
constexpr int kLogTailBytes = 1048576;
// What a saved log tail begins with when it holds only why the log could not be read.
constexpr QByteArrayView kSilentServiceNote = "(the tunnel service did not answer: ";
// holdsOnlyALogNote matches saved files against both notes as prefixes, so changing either text
// changes which files count as notes only.
constexpr QByteArrayView kUnreadLogNote = "(service log not read: ";

QByteArray compact(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A caller's limit, never beyond the platform's own.
std::chrono::milliseconds within(std::chrono::milliseconds limit, std::chrono::milliseconds own) {
  return std::min(limit, own);
}

// The "flush" answer as a count; what is not a number of records an int can hold reads
// as a failed upload.
int sentCount(const QJsonValue& sent) {
  if (!sent.isDouble()) return -1;
  const double count = std::trunc(sent.toDouble());
  // The negated range test also rejects NaN, which compares false both ways. Example: 3.9 gives 3,
  // while 1e20, a string or null all give -1.
  if (!(count >= std::numeric_limits<int>::min() && count <= std::numeric_limits<int>::max())) {
    return -1;
  }
  return static_cast<int>(count);
}

Vpn2State stateFrom(const QJsonValue& serviceState) {
  auto state = Vpn2State::fromEvent(ServiceVpnPlatform::wrapState(serviceState));
  // A record Vpn2State cannot take raises the same MalformedReply as a garbled reply.
  if (!state) throw MalformedReply(QStringLiteral("state: ") + state.error());
  return *state;
}

}  // namespace

ServiceVpnPlatform::ServiceVpnPlatform(UnixSocketTransport transport)
    : transport_(std::move(transport)) {
  // Single-shot, so a new attempt happens only when onSubscriptionEnded starts the timer again.
  resubscribeTimer_.setSingleShot(true);
  resubscribeTimer_.setInterval(kResubscribePause);
  connect(&resubscribeTimer_, &QTimer::timeout, this, &ServiceVpnPlatform::subscribe);
}

QJsonObject ServiceVpnPlatform::wrapState(const QJsonValue& serviceState) {
  const QJsonObject record = serviceState.isObject() ? serviceState.toObject() : QJsonObject{};
  // A missing or non-string phase reads as idle; an empty string stays empty but maps to
  // disconnected, like idle and failed. Any other phase, such as knocking, maps to connecting.
  const QString phase = record.value(QStringLiteral("phase")).toString(QStringLiteral("idle"));
  QString system = QStringLiteral("connecting");
  if (phase == u"connected" || phase == u"recovering") {
    system = QStringLiteral("connected");
  } else if (phase.isEmpty() || phase == u"idle" || phase == u"failed") {
    system = QStringLiteral("disconnected");
  }
  return QJsonObject{{QStringLiteral("system"), system},
                     {QStringLiteral("hasProfile"), true},
                     {QStringLiteral("holder"), QString::fromUtf8(compact(record))}};
}

QCoro::Task<QJsonValue> ServiceVpnPlatform::rpc(const char* command,
                                                std::optional<QJsonObject> args,
                                                std::chrono::milliseconds limit) const {
  // The transport goes by value into callService, so the returned task does not refer back to this
  // platform.
  return callService(transport_, QString::fromLatin1(command), std::move(args), limit);
}

QCoro::Task<Vpn2State> ServiceVpnPlatform::vpn2State(std::chrono::milliseconds limit) {
  co_return stateFrom(co_await rpc("state", std::nullopt, within(limit, kCallLimit)));
}

QCoro::Task<> ServiceVpnPlatform::vpn2Connect(QString country, bool killSwitch,
                                              std::function<bool()> stillWanted) {
  try {
    // A short probe comes first, so an absent or silent service fails within kProbeLimit as
    // Vpn2ExtensionNotReady, not after the five-minute connect limit.
    co_await rpc("state", std::nullopt, kProbeLimit);
  } catch (const ServiceUnreachable&) {
    throw Vpn2ExtensionNotReady(QStringLiteral("serviceUnavailable"));
  }
  // The probe took a while: a stop or a newer start may have come in meanwhile, and a
  // "connect" sent now would undo it.
  if (stillWanted && !stillWanted()) co_return;
  // Not awaited: the service answers only when the attempt is over, and the caller follows
  // the attempt on the state stream.
  startTask(this, QStringLiteral("VPN2: connect call"),
            sendConnect(QJsonObject{{QStringLiteral("country"), country},
                                    {QStringLiteral("kill_switch"), killSwitch},
                                    {QStringLiteral("started_by"), QStringLiteral("app")}}),
            [this] { publishCurrent(); });
}

QCoro::Task<> ServiceVpnPlatform::sendConnect(QJsonObject args) const {
  try {
    // Errors here include a timeout after kConnectLimit; vpn2Connect pairs this task with
    // publishCurrent, which fetches a fresh state.
    co_await rpc("connect", args, kConnectLimit);
  } catch (const std::exception&) {
    // Whatever the answer, the state stream tells the outcome; a refreshed state follows.
  }
}

QCoro::Task<std::optional<Vpn2State>> ServiceVpnPlatform::currentState() const {
  try {
    co_return stateFrom(co_await rpc("state", std::nullopt, kCallLimit));
  } catch (const std::exception&) {
    // The subscription reports the service's state on its own; this is only a nudge.
  }
  co_return std::nullopt;
}

void ServiceVpnPlatform::publishCurrent() {
  // Without a stream there is no listener, so no state call is made.
  if (!states_) return;
  startTask(this, QStringLiteral("VPN2: state refresh"), currentState(),
            [this](std::optional<Vpn2State> state) {
              if (state) states_->add(*state);
            });
}

QCoro::Task<> ServiceVpnPlatform::vpn2Disconnect(bool /*disarm*/, QString reason) {
  const QJsonObject args{{QStringLiteral("reason"), reason}};
  co_await rpc("disconnect", args, kCallLimit);
}

QCoro::Task<Vpn2Catalog> ServiceVpnPlatform::vpn2Catalog(int refresh,
                                                         std::chrono::milliseconds limit) {
  const QJsonObject args{{QStringLiteral("refresh"), refresh}};
  QJsonValue answer;
  try {
    answer = co_await rpc("catalog", args, within(limit, kCallLimit));
  } catch (const ServiceUnreachable& error) {
    answer = QJsonObject{
        {QStringLiteral("error"), QStringLiteral("service unreachable: ") + error.message()}};
  }
  if (!answer.isObject())
    throw MalformedReply(QStringLiteral("the catalog answer is not an object"));
  // The catalog parser takes JSON text, so the object is serialized back to compact JSON first.
  auto catalog = Vpn2Catalog::fromJsonString(QString::fromUtf8(compact(answer.toObject())));
  if (!catalog) throw MalformedReply(catalog.error());
  co_return *catalog;
}

QCoro::Task<int> ServiceVpnPlatform::vpn2Flush(std::chrono::milliseconds limit) {
  try {
    co_return sentCount(co_await rpc("flush", std::nullopt, within(limit, kFlushLimit)));
  } catch (const std::exception&) {
    // A failed flush reads as a failed upload.
  }
  co_return -1;
}

QCoro::Task<> ServiceVpnPlatform::vpn2Release(std::chrono::milliseconds limit) {
  try {
    co_await rpc("release", std::nullopt, within(limit, kReleaseLimit));
  } catch (const std::exception&) {
    // The grant expires on the server by itself.
  }
}

QCoro::Task<std::optional<QString>> ServiceVpnPlatform::vpn2LogPath(
    std::chrono::milliseconds limit) {
  const QJsonObject args{{QStringLiteral("max"), kLogTailBytes}};
  QByteArray content;
  try {
    const QJsonValue tail = co_await rpc("logTail", args, within(limit, kCallLimit));
    // A result that is not a string gives an empty file, since toString returns an empty string
    // for other types.
    content = tail.toString().toUtf8();
  } catch (const ServiceUnreachable& error) {
    // Each failure still writes a file: one line starting with a note prefix, which
    // holdsOnlyALogNote can tell apart from a real tail.
    content = kSilentServiceNote.toByteArray() + error.message().toUtf8() + ")\n";
  } catch (const std::exception& error) {
    content = kUnreadLogNote.toByteArray() + errorText(error).toUtf8() + ")\n";
  }
  const auto path = writePrivateTempFile(QStringLiteral("vpn2-service.log"), content);
  if (!path) {
    appLog(QStringLiteral("VPN2: the service log tail was not saved"), LogLevel::warning,
           path.error());
    co_return std::nullopt;
  }
  co_return *path;
}

bool ServiceVpnPlatform::holdsOnlyALogNote(const QString& savedTail) {
  QFile file(savedTail);
  if (!file.open(QIODevice::ReadOnly)) return false;
  // Reading as many bytes as the longer prefix is enough to test both; a shorter file matches
  // neither.
  const QByteArray head = file.read(std::max(kSilentServiceNote.size(), kUnreadLogNote.size()));
  return head.startsWith(kSilentServiceNote) || head.startsWith(kUnreadLogNote);
}

QCoro::Task<QString> ServiceVpnPlatform::vpn2ExtensionStatus() {
  try {
    co_await rpc("state", std::nullopt, kProbeLimit);
  } catch (const ServiceUnreachable&) {
    co_return QStringLiteral("serviceUnavailable");
  }
  // Only ServiceUnreachable maps to serviceUnavailable; a refusal or a malformed reply propagates
  // to the caller.
  co_return QStringLiteral("notNeeded");
}

QCoro::Task<> ServiceVpnPlatform::killSwitchCall(const char* command,
                                                 std::optional<bool> on) const {
  std::optional<QJsonObject> args;
  if (on) args = QJsonObject{{QStringLiteral("on"), *on}};
  co_await rpc(command, args, kCallLimit);
}

QCoro::Task<std::optional<QString>> ServiceVpnPlatform::killSwitchArmCurrent() {
  try {
    co_await killSwitchCall("killSwitch", true);
  } catch (const ServiceUnreachable&) {
    // Arming reports an absent service as error text, while disarming treats it as done.
    co_return QStringLiteral("the Orvane VPN tunnel service is not running");
  } catch (const std::exception& error) {
    co_return errorText(error);
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> ServiceVpnPlatform::killSwitchDisarm() {
  try {
    co_await killSwitchCall("killSwitch", false);
  } catch (const ServiceUnreachable&) {
    // Without the service there is no firewall table to take down.
  } catch (const std::exception& error) {
    co_return errorText(error);
  }
  co_return std::nullopt;
}

QCoro::Task<bool> ServiceVpnPlatform::killSwitchAvailable() {
  try {
    // Any failure, a refusal included, reads as the kill switch not being offered.
    co_await killSwitchCall("killSwitchStatus", std::nullopt);
  } catch (const std::exception&) {
    co_return false;
  }
  co_return true;
}

Vpn2StateStream& ServiceVpnPlatform::vpn2States() {
  if (!states_) {
    states_ = std::make_unique<Vpn2StateStream>();
    // The first caller creates the stream and starts its one subscription; later calls return the
    // same stream.
    subscribe();
  }
  return *states_;
}

void ServiceVpnPlatform::subscribe() {
  if (!states_) return;
  subscription_ = transport_.subscribe(this);
  connect(subscription_, &LineSubscription::lineReceived, this,
          &ServiceVpnPlatform::onSubscriptionLine);
  connect(subscription_, &LineSubscription::ended, this, &ServiceVpnPlatform::onSubscriptionEnded);
  subscription_->start();
}

// Lines that are not state events are not for us; a malformed one is dropped.
void ServiceVpnPlatform::onSubscriptionLine(const QString& line) {
  const auto data = stateEventData(line);
  if (!data) return;
  auto state = Vpn2State::fromEvent(wrapState(*data));
  // A state event that Vpn2State rejects is dropped here, unlike in stateFrom, which raises.
  if (state && states_) states_->add(*state);
}

void ServiceVpnPlatform::onSubscriptionEnded() {
  if (subscription_) subscription_->deleteLater();
  // An empty record wraps to idle/disconnected, so listeners see the loss before the retry timer
  // runs.
  if (states_) states_->add(stateFrom(QJsonValue()));
  resubscribeTimer_.start();
}
