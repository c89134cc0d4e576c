/*
 * Table-driven tests of the duration, speed and flag-URL formatters, each pairing an input with
 * the exact text expected, including the edge cases.
 */
#include <QTest>
#include <cmath>
#include <limits>

#include "shared/widgets/formatters.h"

class FormattersTest : public QObject {
  Q_OBJECT

 private slots:
  void clock_data() {
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << u"00:00:00"_qs;
    QTest::newRow("negative counts as zero") << qint64(-5) << u"00:00:00"_qs;
    QTest::newRow("seconds and minutes") << qint64(61) << u"00:01:01"_qs;
    QTest::newRow("just under a day") << qint64(86399) << u"23:59:59"_qs;
    // 360000 seconds does not wrap to 4 hours.
    QTest::newRow("hours do not wrap at a day") << qint64(100 * 3600) << u"100:00:00"_qs;
  }
  void clock() {
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(DurationFormatter::clock(std::chrono::seconds(seconds)), text);
  }

  void mbps_data() {
    // An invalid QVariant stands for an absent value, since a test column cannot hold
    // std::optional directly.
    QTest::addColumn<QVariant>("value");  // invalid: absent
    QTest::addColumn<QString>("text");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    QTest::newRow("absent") << QVariant() << u"—"_qs;
    QTest::newRow("not a number") << QVariant(nan) << u"—"_qs;
    QTest::newRow("infinite") << QVariant(infinity) << u"—"_qs;
    QTest::newRow("negative") << QVariant(-1.0) << u"—"_qs;
    QTest::newRow("zero") << QVariant(0.0) << u"0.0"_qs;
    QTest::newRow("one decimal") << QVariant(3.14159) << u"3.1"_qs;
    // Checks that rounding to one decimal can show "100.0", because precision is decided before
    // rounding.
    QTest::newRow("rounds up to 100 with a decimal") << QVariant(99.96) << u"100.0"_qs;
    QTest::newRow("100 has none") << QVariant(100.0) << u"100"_qs;
    // From 100 on, values are rounded to whole numbers: 940.6 gives "941".
    QTest::newRow("large") << QVariant(940.6) << u"941"_qs;
  }
  void mbps() {
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QCOMPARE(SpeedFormatter::mbps(value.isValid() ? std::optional(value.toDouble()) : std::nullopt),
             text);
  }

  void flagSource_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("url");
    QTest::newRow("lower-cased") << u"DE"_qs << u"qrc:/OrvaneVpn/flags/de.svg"_qs;
    QTest::newRow("uk is gb") << u"uk"_qs << u"qrc:/OrvaneVpn/flags/gb.svg"_qs;
    QTest::newRow("el is gr") << u"EL"_qs << u"qrc:/OrvaneVpn/flags/gr.svg"_qs;
    QTest::newRow("none") << QString() << QString();
    // Anything but letters yields an empty URL, so "../de" cannot reach outside the flags folder.
    QTest::newRow("not a code") << u"../de"_qs << QString();
  }
  void flagSource() {
    QFETCH(QString, code);
    QFETCH(QString, url);
    // A rejected code returns an empty QUrl, whose text is the empty string the "none" rows
    // expect.
    QCOMPARE(QmlFormatters().flagSource(code).toString(), url);
  }
};

QTEST_GUILESS_MAIN(FormattersTest)
#include "formatters_test.moc"
