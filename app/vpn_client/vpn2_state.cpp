/*
 * Builds a Vpn2State from a state event. The envelope gives the system value, and its holder field
 * carries the connection record as JSON text. Every field is parsed and type-checked before any is
 * stored, so one wrong type fails the whole event. isUp, systemActive and isBusy then derive the
 * app's view from the system and phase strings.
 */
#include "vpn_client/vpn2_state.h"

#include <QJsonDocument>

#include "vpn_client/json_fields.h"

namespace {

QJsonObject decodeRecord(const QJsonValue& holder) {
  // A missing, non-string or empty holder, or text that is not a JSON object, gives an empty
  // record, so every field takes its default.
  if (!holder.isString() || holder.toString().isEmpty()) return {};
  const QJsonDocument document = QJsonDocument::fromJson(holder.toString().toUtf8());
  return document.isObject() ? document.object() : QJsonObject{};
}

// Keys the app does not keep but whose types it still checks.
std::expected<void, QString> checkUnkeptFields(const QJsonObject& record) {
  // port and tariff_class must be integers and attempt_id a string; their values are discarded.
  for (const auto* key : {"port", "tariff_class"}) {
    if (auto n = json_fields::integer(record, QString::fromLatin1(key)); !n) {
      return std::unexpected(n.error());
    }
  }
  if (auto id = json_fields::string(record, QStringLiteral("attempt_id")); !id) {
    return std::unexpected(id.error());
  }
  return {};
}

}  // namespace

std::expected<Vpn2Failure, QString> Vpn2Failure::fromJson(const QJsonObject& json) {
  Vpn2Failure failure;
  // The member's initial value is passed as the fallback, so a missing outcome keeps it.
  auto outcome = json_fields::string(json, QStringLiteral("outcome"), failure.outcome);
  auto stage = json_fields::string(json, QStringLiteral("stage"));
  auto text = json_fields::string(json, QStringLiteral("text"));
  auto attemptId = json_fields::string(json, QStringLiteral("attempt_id"));
  // All four fields are parsed before any error is reported; the first failing one, in this order,
  // gives the message.
  for (const auto* field : {&outcome, &stage, &text, &attemptId}) {
    if (!*field) return std::unexpected(QStringLiteral("failure: ") + field->error());
  }
  failure.outcome = *outcome;
  failure.stage = *stage;
  failure.text = *text;
  failure.attemptId = *attemptId;
  return failure;
}

QString Vpn2Failure::toString() const {
  return QStringLiteral("Vpn2Failure(%1 at %2: %3)").arg(outcome, stage, text);
}

std::expected<Vpn2State, QString> Vpn2State::fromEvent(const QJsonObject& envelope) {
  const QJsonObject record = decodeRecord(envelope.value(QStringLiteral("holder")));
  Vpn2State state;
  auto system = json_fields::string(envelope, QStringLiteral("system"), state.system);
  auto phase = json_fields::string(record, QStringLiteral("phase"), state.phase);
  auto country = json_fields::string(record, QStringLiteral("country"));
  auto nodeId = json_fields::string(record, QStringLiteral("node_id"));
  auto city = json_fields::string(record, QStringLiteral("city"));
  auto via = json_fields::string(record, QStringLiteral("via"));
  auto path = json_fields::string(record, QStringLiteral("path"));
  for (const auto* field : {&system, &phase, &country, &nodeId, &city, &via, &path}) {
    if (!*field) return std::unexpected(field->error());
  }
  auto connectedAt = json_fields::integer(record, QStringLiteral("connected_at"));
  auto updatedAt = json_fields::integer(record, QStringLiteral("updated_at"));
  for (const auto* field : {&connectedAt, &updatedAt}) {
    if (!*field) return std::unexpected(field->error());
  }
  if (auto checked = checkUnkeptFields(record); !checked) return std::unexpected(checked.error());

  // A failure that is not an object is skipped without error, while an object with a bad field
  // fails the whole event.
  const QJsonValue failure = record.value(QStringLiteral("failure"));
  if (failure.isObject()) {
    auto parsed = Vpn2Failure::fromJson(failure.toObject());
    if (!parsed) return std::unexpected(parsed.error());
    state.failure = *parsed;
  }
  // Members are written only after every check has passed, so a half-filled state is never
  // returned.
  state.system = *system;
  state.phase = *phase;
  state.country = *country;
  state.nodeId = *nodeId;
  state.city = *city;
  state.via = *via;
  state.path = *path;
  state.connectedAt = *connectedAt;
  state.updatedAt = *updatedAt;
  return state;
}

bool Vpn2State::isUp() const {
  return (system == u"connected" || system == u"reasserting") &&
         (phase == u"connected" || phase == u"recovering");
}

bool Vpn2State::systemActive() const {
  return system == u"connected" || system == u"connecting" || system == u"reasserting";
}

bool Vpn2State::isBusy() const {
  // Busy means trying but not up, and a failed phase ends that except while the system reasserts.
  // For example, connecting/failed is not busy, but reasserting/failed is.
  return systemActive() && !isUp() && (phase != u"failed" || system == u"reasserting");
}

QString Vpn2State::toString() const {
  QString text = QStringLiteral("Vpn2State(system=%1 phase=%2 node=%3").arg(system, phase, nodeId);
  // via is shown only when set, while path is always shown, even when empty.
  if (!via.isEmpty()) text += QStringLiteral(" via=") + via;
  text += QStringLiteral(" path=") + path;
  if (failure) text += QStringLiteral(" failure=") + failure->toString();
  return text + QLatin1Char(')');
}
