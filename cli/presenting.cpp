/*
 * Turns the service's JSON answers into the text the command line prints. Each report first checks
 * the record's types, using Vpn2State, Vpn2Catalog and Vpn2Failure where they exist, and returns
 * the reason as the error side of std::expected when the check fails. The helpers in the anonymous
 * namespace build the fragments (place, node, route, failure, durations) that the multi-line
 * status report and the one-line watch form share. jsonLine gives both the compact --json text and
 * the text the catalog model parses.
 */
#include "presenting.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include "vpn_client/json_fields.h"
#include "vpn_client/service_vpn_platform.h"
#include "vpn_client/vpn2_catalog.h"
#include "vpn_client/vpn2_state.h"

namespace {

using Report = std::expected<QString, QString>;

// Rejects anything but an object before the value, wrapped by ServiceVpnPlatform::wrapState, goes
// to Vpn2State's event reader; a reader error comes back prefixed with "state: ".
std::expected<Vpn2State, QString> readState(const QJsonValue& state) {
  if (!state.isObject()) return std::unexpected(QStringLiteral("the state is not an object"));
  auto read = Vpn2State::fromEvent(ServiceVpnPlatform::wrapState(state));
  if (!read) return std::unexpected(QStringLiteral("state: ") + read.error());
  return read;
}

// fromSecsSinceEpoch without a time spec gives local time, so the printed clock is the machine's
// own.
QString localTime(qint64 unixSeconds, const QString& format) {
  return QDateTime::fromSecsSinceEpoch(unixSeconds).toString(format);
}

QString duration(qint64 seconds) {
  // Only the two largest units show: 3725 s gives hours 1 and minutes 62 % 60 = 2, so "1h 2m" with
  // the seconds dropped; 125 s gives "2m 5s"; 45 s gives "45s".
  const qint64 hours = seconds / 3600, minutes = seconds / 60 % 60;
  if (hours > 0) return QStringLiteral("%1h %2m").arg(hours).arg(minutes);
  if (minutes > 0) return QStringLiteral("%1m %2s").arg(minutes).arg(seconds % 60);
  return QStringLiteral("%1s").arg(seconds);
}

// "DE (Frankfurt)", or whichever part is known.
QString place(const Vpn2State& state) {
  if (state.city.isEmpty()) return state.country;
  return QStringLiteral("%1 (%2)").arg(state.country, state.city);
}

// "wg, port 51820": how the tunnel reaches its node.
QString route(const Vpn2State& state, qint64 port) {
  // The port is added only when positive, and the comma only when a path comes before it: an empty
  // path with port 51820 gives "port 51820", and port 0 leaves the path as it is, possibly empty.
  QString text = state.path;
  if (port > 0)
    text +=
        (text.isEmpty() ? QString() : QStringLiteral(", ")) + QStringLiteral("port %1").arg(port);
  return text;
}

QString node(const Vpn2State& state) {
  if (state.via.isEmpty()) return state.nodeId;
  return QStringLiteral("%1 (entering through %2)").arg(state.nodeId, state.via);
}

QString failureOf(const Vpn2Failure& failure) {
  // Drops the colon part when the failure has no text, e.g. "C_CONFIG_INVALID at node".
  QString text = failure.outcome + QStringLiteral(" at ") + failure.stage;
  if (!failure.text.isEmpty()) text += QStringLiteral(": ") + failure.text;
  return text;
}

// Only a real JSON bool passes; a missing key, a number or a string fails with the key named, so
// an answer of 1 for true is rejected.
std::expected<bool, QString> flag(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (!value.isBool()) return std::unexpected(QStringLiteral("\"%1\" is not a bool").arg(key));
  return value.toBool();
}

}  // namespace

Report stateReport(const QJsonValue& record) {
  auto state = readState(record);
  if (!state) return std::unexpected(state.error());
  // A missing or non-numeric port reads as 0, which route() then leaves out.
  const qint64 port = record[QStringLiteral("port")].toInteger();
  QStringList lines{QStringLiteral("State:       ") + state->phase};
  // A line whose value came out empty is dropped, so an idle state may print the State line alone.
  auto add = [&](const char* label, const QString& value) {
    if (!value.isEmpty()) lines.append(QLatin1String(label) + value);
  };
  add("Country:     ", place(*state));
  add("Node:        ", node(*state));
  add("Path:        ", route(*state, port));
  // The connected time shows only for an up state with a known start; the clock difference is
  // clamped at 0 so a start time later than this machine's clock never prints a negative duration.
  if (state->connectedAt > 0 && state->isUp()) {
    const qint64 upFor = QDateTime::currentSecsSinceEpoch() - state->connectedAt;
    add("Connected:   ",
        QStringLiteral("%1 (for %2)")
            .arg(localTime(state->connectedAt, QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                 duration(std::max<qint64>(upFor, 0))));
  }
  if (state->failure) add("Failure:     ", failureOf(*state->failure));
  return lines.join(QLatin1Char('\n'));
}

Report stateLine(const QJsonValue& record) {
  auto state = readState(record);
  if (!state) return std::unexpected(state.error());
  QStringList words{localTime(state->updatedAt, QStringLiteral("HH:mm:ss")), state->phase};
  // A failure replaces the place, node and route words, so a failed state's line ends with its
  // failure text.
  if (state->failure) {
    words.append(failureOf(*state->failure));
    return words.join(QLatin1Char(' '));
  }
  for (const QString& word :
       {place(*state), node(*state), route(*state, record[QStringLiteral("port")].toInteger())}) {
    // Empty fragments are skipped so no doubled spaces appear between words.
    if (!word.isEmpty()) words.append(word);
  }
  return words.join(QLatin1Char(' '));
}

Report killSwitchReport(const QJsonValue& answer) {
  const QJsonObject status = answer.toObject();
  auto blocking = flag(status, "blocking");
  auto holding = flag(status, "holding");
  auto tunnel = flag(status, "tunnel");
  // Checks the flags in the order blocking, holding, tunnel and reports the first that is not a
  // bool; a non-object answer reads as an empty object and fails on "blocking".
  for (const auto* read : {&blocking, &holding, &tunnel}) {
    if (!*read) return std::unexpected(QStringLiteral("kill switch: ") + read->error());
  }
  QString text = QStringLiteral("Kill switch: ") + (*blocking ? u"on"_qs : u"off"_qs);
  if (*holding) text += QStringLiteral(", holding: nothing leaves while no tunnel is up");
  text += QStringLiteral("\nTunnel:      ") + (*tunnel ? u"up"_qs : u"down"_qs);
  return text;
}

Report catalogReport(const QJsonValue& answer) {
  // The app's model checks the record; the tiers and counts it does not keep are read here.
  auto catalog = Vpn2Catalog::fromJsonString(jsonLine(answer));
  // A parse error from the catalog model is returned as it is, with no prefix.
  if (!catalog) return std::unexpected(catalog.error());
  const QJsonObject record = answer.toObject();
  QStringList lines{QStringLiteral("Catalog version %1").arg(catalog->version)};
  lines.append(QStringLiteral("Countries:"));
  const QJsonArray countries = record[QStringLiteral("countries")].toArray();
  // The model's country at index i is paired with the raw entry at index i, so both lists must
  // keep the same order and length.
  for (qsizetype i = 0; i < catalog->countries.size(); ++i) {
    const Vpn2Country& country = catalog->countries.at(i);
    const QJsonObject raw = countries.at(i).toObject();
    QStringList tiers;
    if (raw[QStringLiteral("has_free")].toBool()) tiers.append(QStringLiteral("free"));
    if (raw[QStringLiteral("has_paid")].toBool()) tiers.append(QStringLiteral("paid"));
    const qint64 nodes = raw[QStringLiteral("nodes")].toInteger();
    const QString count = nodes == 1 ? u"1 node"_qs : QStringLiteral("%1 nodes").arg(nodes);
    // Negative field widths left-align and pad: iso to 2, count to 7, tiers to 9, giving "  DE  2
    // nodes  free+paid  Berlin, Frankfurt"; a country with neither tier gets nine spaces there.
    lines.append(QStringLiteral("  %1  %2  %3  %4")
                     .arg(country.iso, -2)
                     .arg(count, -7)
                     .arg(tiers.join(QLatin1Char('+')), -9)
                     .arg(country.cities.join(QStringLiteral(", "))));
  }
  // An empty catalog still prints its header and a "(none)" line rather than nothing.
  if (catalog->countries.isEmpty()) lines.append(QStringLiteral("  (none)"));
  const QJsonArray chains = record[QStringLiteral("chains")].toArray();
  // The chains section appears only when the answer lists some; a missing entry or exit field
  // prints as an empty string.
  if (!chains.isEmpty()) {
    lines.append(QStringLiteral("Two-hop chains (entry -> exit):"));
    for (const QJsonValue& chain : chains) {
      lines.append(QStringLiteral("  %1 -> %2")
                       .arg(chain[QStringLiteral("entry")].toString(),
                            chain[QStringLiteral("exit")].toString()));
    }
  }
  return lines.join(QLatin1Char('\n'));
}

Report versionReport(const QJsonValue& answer) {
  const QJsonObject version = answer.toObject();
  QStringList texts;
  // Reads the strings in this order, so texts[0] is engine, [1] app_version, [2] build, [3]
  // wireguard and [4] network; the first field json_fields::string rejects ends the report with
  // its reason.
  for (const char* key : {"engine", "app_version", "build", "wireguard", "network"}) {
    auto text = json_fields::string(version, QLatin1String(key));
    if (!text) return std::unexpected(QStringLiteral("version: ") + text.error());
    texts.append(*text);
  }
  auto kit = flag(version, "kit");
  if (!kit) return std::unexpected(QStringLiteral("version: ") + kit.error());
  QStringList lines{QStringLiteral("Service:     %1 (build %2)").arg(texts[1], texts[2]),
                    QStringLiteral("Engine:      ") + texts[0],
                    QStringLiteral("WireGuard:   ") +
                        (texts[3].isEmpty() ? QStringLiteral("(not recorded)") : texts[3]),
                    QStringLiteral("Network:     %1 (%2)")
                        .arg(texts[4], *kit ? QStringLiteral("connection kit built in")
                                            : QStringLiteral("no connection kit"))};
  return lines.join(QLatin1Char('\n'));
}

// Never fails: an unreadable failure becomes a text naming the reader's error, so callers always
// have something to print.
QString failureText(const QJsonObject& failure) {
  auto read = Vpn2Failure::fromJson(failure);
  if (!read) return QStringLiteral("(an unreadable failure: %1)").arg(read.error());
  return failureOf(*read);
}

QString jsonLine(const QJsonValue& value) {
  // A document holds only objects and arrays; any other value is the one element of a list.
  QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  // Strips the brackets the array added: the value 5 serialises as "[5]" and becomes "5".
  return QString::fromUtf8(text.mid(1, text.size() - 2));
}
