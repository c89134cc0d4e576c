/*
 * QtTest cases for the state and catalog parsers. envelope() wraps a holder record, given as JSON
 * text, in an event with a chosen system value. Each case checks the fields, defaults, derived
 * flags or type errors that fromEvent and fromJsonString produce.
 */
#include <QJsonDocument>
#include <QTest>

#include "vpn_client/vpn2_catalog.h"
#include "vpn_client/vpn2_state.h"

namespace {

// holder is a string containing JSON, not a nested object, matching what fromEvent decodes.
QJsonObject envelope(const QString& system, const QByteArray& holder) {
  return {{QStringLiteral("system"), system},
          {QStringLiteral("hasProfile"), true},
          {QStringLiteral("holder"), QString::fromUtf8(holder)}};
}

}  // namespace

class Vpn2ModelsTest : public QObject {
  Q_OBJECT

 private slots:
  void derivedFlags_data() {
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("phase");
    QTest::addColumn<bool>("up");
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("busy");
    // Busy holds only while the system is active and the tunnel is not up; phase idle is not up,
    // so connected/idle is busy.
    QTest::newRow("connected/idle") << "connected"
                                    << "idle" << false << true << true;
    // Up needs both a system of connected or reasserting and a phase of connected or recovering.
    QTest::newRow("connected/recovering") << "connected"
                                          << "recovering" << true << true << false;
    QTest::newRow("connecting/connected") << "connecting"
                                          << "connected" << false << true << true;
    // A failed phase stops counting as busy unless the system is reasserting, as the next row
    // shows.
    QTest::newRow("connecting/failed") << "connecting"
                                       << "failed" << false << true << false;
    QTest::newRow("reasserting/failed") << "reasserting"
                                        << "failed" << false << true << true;
    QTest::newRow("reasserting/connected") << "reasserting"
                                           << "connected" << true << true << false;
    // A disconnected system is neither up nor active, whatever the phase says.
    QTest::newRow("disconnected/connected") << "disconnected"
                                            << "connected" << false << false << false;
  }

  void derivedFlags() {
    QFETCH(QString, system);
    QFETCH(QString, phase);
    const auto state = Vpn2State::fromEvent(
        envelope(system, QJsonDocument(QJsonObject{{QStringLiteral("phase"), phase}}).toJson()));
    QVERIFY(state);
    QTEST(state->isUp(), "up");
    QTEST(state->systemActive(), "active");
    QTEST(state->isBusy(), "busy");
  }

  void emptyRecordReadsDefaults() {
    // An empty record leaves every member at its default, and the connected system alone still
    // makes the state busy.
    const auto state = Vpn2State::fromEvent(envelope(QStringLiteral("connected"), "{}"));
    QVERIFY(state);
    QCOMPARE(state->phase, u"idle");
    QCOMPARE(state->country, u"");
    QCOMPARE(state->connectedAt, 0);
    QCOMPARE(state->updatedAt, 0);
    QVERIFY(!state->failure);
    QVERIFY(!state->isUp());
    QVERIFY(state->systemActive());
    QVERIFY(state->isBusy());
  }

  void recordFieldsAreRead() {
    // connected_at carries a fraction, and the expected value shows it is dropped; keys that are
    // not kept, such as port and attempt_id, only need the right types.
    const auto state = Vpn2State::fromEvent(
        envelope(QStringLiteral("connected"),
                 R"({"phase":"connected","country":"DE","node_id":"de-fra-1","city":"Frankfurt",
            "via":"ch-1","path":"tls","port":51820,"attempt_id":"abc","connected_at":1700000000.9,
            "updated_at":1700000005,"failure":{"stage":"node","text":"gone"}})"));
    QVERIFY(state);
    QCOMPARE(state->nodeId, u"de-fra-1");
    QCOMPARE(state->connectedAt, 1700000000);
    QCOMPARE(state->updatedAt, 1700000005);
    QVERIFY(state->failure);
    // The failure has no outcome, so the default outcome is expected.
    QCOMPARE(state->failure->outcome, u"X_UNKNOWN");
    // toString prints via only when it is set, and it never prints city or country.
    QCOMPARE(state->toString(),
             u"Vpn2State(system=connected phase=connected node=de-fra-1 via=ch-1 path=tls "
             u"failure=Vpn2Failure(X_UNKNOWN at node: gone))");
  }

  void holderThatIsNotAnObjectReadsEmpty_data() {
    QTest::addColumn<QByteArray>("holder");
    // Empty text, invalid JSON and a JSON array all fall back to an empty record instead of an
    // error.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not json") << QByteArray("{phase");
    QTest::newRow("array") << QByteArray("[1]");
  }

  void holderThatIsNotAnObjectReadsEmpty() {
    QFETCH(QByteArray, holder);
    const auto state = Vpn2State::fromEvent(envelope(QStringLiteral("disconnected"), holder));
    QVERIFY(state);
    QCOMPARE(state->phase, u"idle");
  }

  void wrongTypesAreErrors_data() {
    QTest::addColumn<QByteArray>("holder");
    // Each row breaks the type of one field; fromEvent must fail rather than use a default.
    QTest::newRow("phase number") << QByteArray(R"({"phase":3})");
    QTest::newRow("updated_at string") << QByteArray(R"({"updated_at":"now"})");
    QTest::newRow("port string") << QByteArray(R"({"port":"51820"})");
    QTest::newRow("attempt_id number") << QByteArray(R"({"attempt_id":7})");
    QTest::newRow("failure text number") << QByteArray(R"({"failure":{"text":1}})");
  }

  void wrongTypesAreErrors() {
    QFETCH(QByteArray, holder);
    QVERIFY(!Vpn2State::fromEvent(envelope(QStringLiteral("connected"), holder)));
  }

  void failureThatIsNotAnObjectIsDropped() {
    // A failure given as a string, not an object, is ignored rather than rejected.
    const auto state =
        Vpn2State::fromEvent(envelope(QStringLiteral("disconnected"), R"({"failure":"boom"})"));
    QVERIFY(state);
    QVERIFY(!state->failure);
  }

  void catalogWithErrorOnly() {
    // version is absent here and reads 0, while the error text is kept.
    const auto catalog = Vpn2Catalog::fromJsonString(QStringLiteral(R"({"error":"no catalog"})"));
    QVERIFY(catalog);
    QCOMPARE(catalog->version, 0);
    QVERIFY(catalog->isEmpty());
    QCOMPARE(catalog->error, QStringLiteral("no catalog"));
  }

  void catalogCountriesAreRead() {
    // Unknown keys such as has_free are ignored, a lowercase iso is upper-cased, the number 7
    // becomes the city "7", and null cities read as no cities.
    const auto catalog = Vpn2Catalog::fromJsonString(QStringLiteral(
        R"({"version":12,"countries":[{"iso":"de","has_free":true,"has_paid":false,
             "cities":["Berlin",7],"nodes":2},{"iso":"CH","cities":null,"nodes":1}],
           "chains":[{"entry":"CH","exit":"DE"}]})"));
    QVERIFY(catalog);
    QCOMPARE(catalog->version, 12);
    QVERIFY(!catalog->error);
    QCOMPARE(catalog->countries.size(), 2);
    QCOMPARE(catalog->countries[0].iso, u"DE");
    QCOMPARE(catalog->countries[0].cities,
             QStringList({QStringLiteral("Berlin"), QStringLiteral("7")}));
    QVERIFY(catalog->countries[1].cities.isEmpty());
  }

  void malformedCatalogsAreErrors_data() {
    QTest::addColumn<QString>("text");
    // Every row is rejected as a whole: bad JSON, a non-object, or a single field of the wrong
    // type anywhere in the tree.
    QTest::newRow("not json") << "catalog";
    QTest::newRow("array") << "[]";
    QTest::newRow("version string") << R"({"version":"1"})";
    QTest::newRow("countries object") << R"({"countries":{}})";
    QTest::newRow("country not object") << R"({"countries":["DE"]})";
    QTest::newRow("iso number") << R"({"countries":[{"iso":49}]})";
    QTest::newRow("nodes string") << R"({"countries":[{"iso":"DE","nodes":"2"}]})";
    QTest::newRow("chain exit number") << R"({"chains":[{"entry":"CH","exit":1}]})";
    QTest::newRow("error number") << R"({"error":500})";
  }

  void malformedCatalogsAreErrors() {
    QFETCH(QString, text);
    QVERIFY(!Vpn2Catalog::fromJsonString(text));
  }
};

QTEST_GUILESS_MAIN(Vpn2ModelsTest)
#include "vpn2_models_test.moc"
