/*
 * Data-driven checks of the domain helpers: ping bands, protocol name parsing, server equality and
 * hashing, support codes, analytics reasons and text of failures, how engine outcomes and
 * not-ready reasons become failure kinds, and the country-name table. Each `_data` slot adds rows,
 * and QTest runs the slot of the same name without the suffix once per row. In that slot QFETCH
 * reads a column, and QTEST compares a value with the named column.
 */
#include <QTest>

#include "core/result/failure.h"
#include "shared/data/vpn2/country_names.h"
#include "shared/data/vpn2/vpn2_failures.h"
#include "shared/domain/vpn_protocol.h"
#include "shared/domain/vpn_server.h"

// Registering these types lets them be stored in QTest data columns and read back with QFETCH or
// QTEST.
Q_DECLARE_METATYPE(Failure)
Q_DECLARE_METATYPE(TunnelFailureKind)

class VpnDomainTest : public QObject {
  Q_OBJECT

 private slots:
  // The rows pin both boundaries: 80 ms is still fast and 150 ms still medium, and one more
  // millisecond moves to the next band.
  void pingQuality_data() {
    QTest::addColumn<int>("ms");
    QTest::addColumn<int>("quality");
    QTest::newRow("80") << 80 << int(PingQuality::fast);
    QTest::newRow("81") << 81 << int(PingQuality::medium);
    QTest::newRow("150") << 150 << int(PingQuality::medium);
    QTest::newRow("151") << 151 << int(PingQuality::slow);
  }

  void pingQuality() {
    QFETCH(int, ms);
    QTEST(int(pingQualityOf(ms)), "quality");
  }

  // Matching is exact and case-sensitive. "WireGuard" is the title, not the name, so it falls back
  // to automatic just like absent or empty input.
  void protocolFromName_data() {
    QTest::addColumn<std::optional<QString>>("name");
    QTest::addColumn<int>("protocol");
    QTest::newRow("absent") << std::optional<QString>() << int(VpnProtocol::automatic);
    QTest::newRow("empty") << std::optional<QString>(u""_qs) << int(VpnProtocol::automatic);
    QTest::newRow("title") << std::optional<QString>(u"WireGuard"_qs)
                           << int(VpnProtocol::automatic);
    QTest::newRow("name") << std::optional<QString>(u"wireGuard"_qs) << int(VpnProtocol::wireGuard);
    QTest::newRow("openVpn") << std::optional<QString>(u"openVpn"_qs) << int(VpnProtocol::openVpn);
  }

  void protocolFromName() {
    QFETCH(std::optional<QString>, name);
    QTEST(int(vpnProtocolFromName(name)), "protocol");
  }

  // Equality and hash both include the ping. Two copies at 40 ms are equal and hash alike, but a
  // measured copy differs from the unmeasured original with the same id.
  void serversDifferByPing() {
    const VpnServer server{u"de"_qs, u"de"_qs, u"Germany"_qs, u""_qs, std::nullopt};
    QCOMPARE(server.copyWith(40), server.copyWith(40));
    QVERIFY(!(server.copyWith(40) == server));
    QCOMPARE(qHash(server.copyWith(40)), qHash(server.copyWith(40)));
  }

  // A bare 8-character attempt id is the support code as it stands. A hyphenated id gives only its
  // leading group: "0123abcd" either way.
  void supportCode() {
    TunnelFailure failure;
    failure.attemptId = u"0123abcd"_qs;
    QCOMPARE(failure.supportCode(), u"0123abcd");
    failure.attemptId = u"0123abcd-0000-4000-8000-00000000000a"_qs;
    QCOMPARE(failure.supportCode(), u"0123abcd");
  }

  // A reason is the category name, followed by an underscore and the code, kind or HTTP status
  // when the failure has one. Without one it is the bare category, as in "server" and "platform".
  void failureReason_data() {
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("reason");
    QTest::newRow("tunnel code") << Failure(vpn2_failures::startFailed(u"x"_qs))
                                 << "tunnel_C_EXTENSION_START_FAILED";
    QTest::newRow("tunnel kind") << Failure(TunnelFailure{u"x"_qs, TunnelFailureKind::dns, {}, {}})
                                 << "tunnel_dns";
    QTest::newRow("server status") << Failure(ServerFailure{u"x"_qs, 503}) << "server_503";
    QTest::newRow("server") << Failure(ServerFailure{u"x"_qs, std::nullopt}) << "server";
    QTest::newRow("platform code")
        << Failure(PlatformFailure{u"x"_qs, u"A_CATALOG"_qs}) << "platform_A_CATALOG";
    QTest::newRow("platform") << Failure(PlatformFailure{u"x"_qs, {}}) << "platform";
    QTest::newRow("unknown") << Failure(UnknownFailure{u"x"_qs}) << "unknown";
    QTest::newRow("not found") << Failure(NotFoundFailure{u"x"_qs}) << "not_found";
    QTest::newRow("cancelled") << Failure(CancelledFailure{u"x"_qs}) << "cancelled";
    QTest::newRow("weak password") << Failure(WeakPasswordFailure{u"x"_qs}) << "weak_password";
    QTest::newRow("email taken") << Failure(EmailTakenFailure{u"x"_qs}) << "email_taken";
    QTest::newRow("account") << Failure(AccountNotFoundFailure{u"x"_qs}) << "account_not_found";
    QTest::newRow("unauthorized") << Failure(UnauthorizedFailure{u"x"_qs}) << "unauthorized";
    QTest::newRow("network") << Failure(NetworkFailure{u"x"_qs}) << "network";
    // The message is the user's or the server's text and may hold an address: never a reason.
    QTest::newRow("message left out")
        << Failure(ServerFailure{u"someone@example.com is not allowed"_qs, 403}) << "server_403";
  }

  void failureReason() {
    QFETCH(Failure, failure);
    QTEST(::failureReason(failure), "reason");
  }

  // The text is the failure's type name with its message in parentheses. A tunnel failure also
  // lists its stage, code and message.
  void failureText() {
    QCOMPARE(::failureText(NetworkFailure{u"offline"_qs}), u"NetworkFailure(offline)");
    QCOMPARE(::failureText(vpn2_failures::timedOut()),
             u"TunnelFailure(handshake, X_UNKNOWN, no result from the tunnel holder)");
  }

  // An outcome code that names a known cause (clock, offline, permission, lost session) decides
  // the kind whatever the stage. With X_UNKNOWN the stage decides: "profile" gives permission, and
  // a stage none of the rows name gives unknown.
  void engineFailures_data() {
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("stage");
    QTest::addColumn<TunnelFailureKind>("kind");
    QTest::newRow("clock wins over stage") << "C_CLOCK_SKEW"
                                           << "access" << TunnelFailureKind::clock;
    QTest::newRow("offline") << "C_DEVICE_OFFLINE"
                             << "node" << TunnelFailureKind::offline;
    QTest::newRow("permission") << "C_VPN_PERMISSION_DENIED"
                                << "start" << TunnelFailureKind::permission;
    QTest::newRow("lost session") << "S_REKEY_FAILED"
                                  << "handshake" << TunnelFailureKind::lost;
    QTest::newRow("catalog") << "A_API_UNREACHABLE"
                             << "catalog" << TunnelFailureKind::catalog;
    QTest::newRow("node") << "C_CONFIG_INVALID"
                          << "node" << TunnelFailureKind::node;
    QTest::newRow("profile") << "X_UNKNOWN"
                             << "profile" << TunnelFailureKind::permission;
    QTest::newRow("dns") << "K_DNS_INSIDE_TUNNEL_FAILED"
                         << "dns" << TunnelFailureKind::dns;
    QTest::newRow("other") << "X_UNKNOWN"
                           << "elsewhere" << TunnelFailureKind::unknown;
  }

  // Every converted failure keeps the engine's outcome as its code and the attempt id as given.
  // Its message is "<stage>: <detail>", for example "dns: detail".
  void engineFailures() {
    QFETCH(QString, outcome);
    QFETCH(QString, stage);
    const Failure failure =
        vpn2_failures::fromEngine(Vpn2Failure{outcome, stage, u"detail"_qs, u"att-1"_qs});
    const auto* tunnel = std::get_if<TunnelFailure>(&failure);
    QVERIFY(tunnel);
    QTEST(tunnel->kind, "kind");
    QCOMPARE(tunnel->code, outcome);
    QCOMPARE(tunnel->message, stage + u": detail"_qs);
    QCOMPARE(tunnel->attemptId, u"att-1");
  }

  // A cancel outcome is no tunnel error. It becomes a CancelledFailure with a fixed message, so
  // its stage and empty detail do not show.
  void cancelledEngineFailureIsNoTunnelFailure() {
    const Failure failure =
        vpn2_failures::fromEngine(Vpn2Failure{u"C_CANCELLED"_qs, u"handshake"_qs, {}, {}});
    QCOMPARE(failure, Failure(CancelledFailure{u"cancelled by a newer dial or a stop"_qs}));
  }

  // Three reasons map to their own kinds. "needsApproval", which is none of them, maps to
  // extension approval.
  void notReadyReasons_data() {
    QTest::addColumn<QString>("reason");
    QTest::addColumn<TunnelFailureKind>("kind");
    QTest::newRow("service") << "serviceUnavailable" << TunnelFailureKind::serviceUnavailable;
    QTest::newRow("move") << "moveToApplications" << TunnelFailureKind::moveToApplications;
    QTest::newRow("disabled") << "disabled" << TunnelFailureKind::extensionDisabled;
    QTest::newRow("other") << "needsApproval" << TunnelFailureKind::extensionApproval;
  }

  // Every not-ready failure carries the same code, and its message ends with the reason as given.
  void notReadyReasons() {
    QFETCH(QString, reason);
    const TunnelFailure failure = vpn2_failures::fromNotReady(reason);
    QTEST(failure.kind, "kind");
    QCOMPARE(failure.message, u"tunnel holder not ready: "_qs + reason);
    QCOMPARE(failure.code, u"C_EXTENSION_NOT_READY");
  }

  // The code list must be sorted and free of duplicates. The listed countries must be present, and
  // the listed territories must have no name. Lookups ignore case ("ci", "cd") and return the
  // short display names.
  void countryNames() {
    const QStringList codes = CountryNames::codes();
    QStringList sorted = codes;
    sorted.sort();
    sorted.removeDuplicates();
    QCOMPARE(codes, sorted);
    for (const auto* given : {"AD", "BN", "CD", "IR", "MK", "MO", "MR"}) {
      QVERIFY2(codes.contains(QLatin1String(given)), given);
    }
    for (const auto* territory : {"AI", "AQ", "AS", "AW", "GI", "GL", "KY"}) {
      QVERIFY2(!CountryNames::of(QLatin1String(territory)), territory);
    }
    QCOMPARE(CountryNames::of(u"ci"_qs), u"Côte d'Ivoire");
    QCOMPARE(CountryNames::of(u"GB"_qs), u"United Kingdom");
    QCOMPARE(CountryNames::of(u"cd"_qs), u"DR Congo");
  }
};

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(VpnDomainTest)
#include "vpn_domain_test.moc"
