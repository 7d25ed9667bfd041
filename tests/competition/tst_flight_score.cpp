// The score of the send-score form, as one pure function of its inputs.
#include "services/competition/flight_score.h"
#include "services/competition/ventelo_service.h"

#include <QTest>

#include <ctime>

// Lets the optional texts of fromTheServices_data travel through QFETCH.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
// Turns "a=1;b=2" into a map. Empty parts are skipped, so a closing semicolon does no harm. Only
// the first equals sign splits a pair, so a value may contain more of them, and a repeated key
// keeps its last value.
QMap<QString, QString> flightOf(const QString &fields)
{
    QMap<QString, QString> flight;
    for (const QString &pair : fields.split(u';', Qt::SkipEmptyParts))
        flight.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    return flight;
}

// Puts the compared fields into one line, so that a failing row shows them all at once. Each arg()
// fills the lowest marker still open, so the calls must keep the order of the markers.
QString scoreText(const FlightScoreRecord &r)
{
    return QStringLiteral("T=%1 H=%2 LDG=%3 GT=%4 PLTY=%5 RD=%6 GR=%7 MOTOR=%8 TAKEOFF=%9")
        .arg(r.time)
        .arg(r.height)
        .arg(VenteloService::landingText(r.landing), r.gt75m)
        .arg(r.penalty)
        .arg(r.round)
        .arg(r.group)
        .arg(r.motorTime)
        .arg(r.takeoffDatetime.value_or(QStringLiteral("<none>")));
}
} // namespace

// score() checks how the texts of the form and the flight's values become numbers;
// fromTheServices() checks what is taken from the other sources.
class TstFlightScore : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this slot once before all the others, so the time zone is set before a row
    // converts a date.
    void initTestCase();
    void score_data();
    void score();
    void noLandingNoScore();
    void fromTheServices_data();
    void fromTheServices();
};

void TstFlightScore::initTestCase()
{
    // Two hours east of UTC all year.
    qputenv("TZ", "XYZ-2");
    // Makes the C library read the changed variable.
    tzset();
}

// The expected lines always say GR=2, because score() passes a fixed group. Input that cannot be
// read or does not fit gives 0 or no value in its own field and leaves the others intact.
void TstFlightScore::score_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("height");
    QTest::addColumn<QString>("landing");
    QTest::addColumn<QString>("penalty");
    QTest::addColumn<QString>("round");
    QTest::addColumn<QString>("flight");
    QTest::addColumn<QString>("expected");
    // The motor runs for 70300 - 10000 = 60300 ms, which is rounded up to 61 s.
    const QString motor = QStringLiteral("take_off_millis=10000;throttle_shut_millis=70300;");
    // Beyond 75 m the measured time and height are dropped and GT becomes Y, while the motor time
    // stays.
    QTest::newRow("beyond 75 m: no time, no height")
        << "09:45" << "123.4" << "> 75m" << "0" << "3" << motor
        << "T=0 H=0 LDG=0 GT=Y PLTY=0 RD=3 GR=2 MOTOR=61 TAKEOFF=<none>";
    // Here only the landing counts as 0. The time is minutes times 100 plus seconds: 09:45 gives 9
    // * 100 + 45 = 945.
    QTest::newRow("beyond 15 m: measured time and height")
        << "09:45" << "123.4" << "> 15m" << "0" << "3" << motor
        << "T=945 H=123 LDG=0 GT=N PLTY=0 RD=3 GR=2 MOTOR=61 TAKEOFF=<none>";
    // The distance in a "beyond" text is not taken as a landing: "> 10.0m" gives 0, unlike "10 m"
    // in the next row.
    QTest::newRow("beyond the cloud's last mark") << "12:03" << "88.0" << "> 10.0m" << "0" << "3" << motor
                                                   << "T=1203 H=88 LDG=0 GT=N PLTY=0 RD=3 GR=2 MOTOR=61 TAKEOFF=<none>";
    QTest::newRow("10 m") << "12:03" << "123.0" << "10 m" << "0" << "3" << motor
                          << "T=1203 H=123 LDG=10.0 GT=N PLTY=0 RD=3 GR=2 MOTOR=61 TAKEOFF=<none>";
    QTest::newRow("2.5 m from the cloud") << "12:03" << "123.0" << "2.5 m" << "0" << "3" << motor
                                          << "T=1203 H=123 LDG=2.5 GT=N PLTY=0 RD=3 GR=2 MOTOR=61 TAKEOFF=<none>";
    QTest::newRow("a mark that is no number") << "12:03" << "123.0" << "x m" << "0" << "3" << motor
                                              << "T=1203 H=123 LDG=0 GT=N PLTY=0 RD=3 GR=2 MOTOR=61 TAKEOFF=<none>";
    // Without a colon the whole text is minutes: 5 * 100 = 500.
    QTest::newRow("time without a colon: minutes") << "5" << "50.0" << "3 m" << "0" << "3" << motor
                                                   << "T=500 H=50 LDG=3.0 GT=N PLTY=0 RD=3 GR=2 MOTOR=61 TAKEOFF=<none>";
    // The minutes are not limited to two digits: 100 * 100 + 7 = 10007.
    QTest::newRow("three-digit minutes") << "100:07" << "50.0" << "3 m" << "0" << "3" << motor
                                         << "T=10007 H=50 LDG=3.0 GT=N PLTY=0 RD=3 GR=2 MOTOR=61 TAKEOFF=<none>";
    QTest::newRow("height '-', truncated height") << "00:00" << "-" << "1 m" << "0" << "3" << motor
                                                  << "T=0 H=0 LDG=1.0 GT=N PLTY=0 RD=3 GR=2 MOTOR=61 TAKEOFF=<none>";
    // The fraction is cut off and not rounded down, so -3.9 becomes -3 and not -4.
    QTest::newRow("height truncated toward zero") << "01:02" << "-3.9" << "1 m" << "0" << "3" << motor
                                                  << "T=102 H=-3 LDG=1.0 GT=N PLTY=0 RD=3 GR=2 MOTOR=61 TAKEOFF=<none>";
    QTest::newRow("penalty text") << "01:02" << "123.9" << "1 m" << "ten" << "3" << motor
                                  << "T=102 H=123 LDG=1.0 GT=N PLTY=0 RD=3 GR=2 MOTOR=61 TAKEOFF=<none>";
    QTest::newRow("penalty empty") << "01:02" << "10" << "1 m" << "" << "3" << motor
                                   << "T=102 H=10 LDG=1.0 GT=N PLTY=0 RD=3 GR=2 MOTOR=61 TAKEOFF=<none>";
    QTest::newRow("negative penalty") << "01:02" << "10" << "1 m" << "-50" << "99" << motor
                                      << "T=102 H=10 LDG=1.0 GT=N PLTY=-50 RD=99 GR=2 MOTOR=61 TAKEOFF=<none>";
    // Text that is no number gives 99, the same value as a typed 99 in the row above.
    QTest::newRow("round that is no number: next") << "01:02" << "10" << "1 m" << "0" << "Next" << motor
                                                   << "T=102 H=10 LDG=1.0 GT=N PLTY=0 RD=99 GR=2 MOTOR=61 TAKEOFF=<none>";
    // A started second counts in full, so 1 ms gives 1 s.
    QTest::newRow("motor 1 ms: 1 s") << "01:02" << "10" << "1 m" << "0" << "3"
                                     << "take_off_millis=1000;throttle_shut_millis=1001"
                                     << "T=102 H=10 LDG=1.0 GT=N PLTY=0 RD=3 GR=2 MOTOR=1 TAKEOFF=<none>";
    // Exact seconds stay as they are: 2000 ms must not become 3 s.
    QTest::newRow("motor 2000 ms: 2 s") << "01:02" << "10" << "1 m" << "0" << "3"
                                        << "take_off_millis=1000;throttle_shut_millis=3000"
                                        << "T=102 H=10 LDG=1.0 GT=N PLTY=0 RD=3 GR=2 MOTOR=2 TAKEOFF=<none>";
    // Rounding up goes towards the larger number, so -1.5 s becomes -1 and not -2.
    QTest::newRow("motor -1500 ms: -1 s") << "01:02" << "10" << "1 m" << "0" << "3"
                                          << "take_off_millis=3000;throttle_shut_millis=1500"
                                          << "T=102 H=10 LDG=1.0 GT=N PLTY=0 RD=3 GR=2 MOTOR=-1 TAKEOFF=<none>";
    // 21474836 * 100 + 47 = 2147483647, the largest signed 32-bit number.
    QTest::newRow("largest time that fits") << "21474836:47" << "10" << "1 m" << "0" << "3" << motor
                                            << "T=2147483647 H=10 LDG=1.0 GT=N PLTY=0 RD=3 GR=2 MOTOR=61 TAKEOFF=<none>";
    // One second more no longer fits and must give 0, not wrap round to a negative time.
    QTest::newRow("time one past the field: none") << "21474836:48" << "10" << "1 m" << "0" << "3" << motor
                                                   << "T=0 H=10 LDG=1.0 GT=N PLTY=0 RD=3 GR=2 MOTOR=61 TAKEOFF=<none>";
    QTest::newRow("minutes 99999999: none") << "99999999:00" << "10" << "1 m" << "0" << "3" << motor
                                            << "T=0 H=10 LDG=1.0 GT=N PLTY=0 RD=3 GR=2 MOTOR=61 TAKEOFF=<none>";
    // Minutes and seconds each carry their own sign: -2147483600 - 48 = -2147483648, the lowest
    // value that fits.
    QTest::newRow("smallest time that fits") << "-21474836:-48" << "10" << "1 m" << "0" << "3" << motor
                                             << "T=-2147483648 H=10 LDG=1.0 GT=N PLTY=0 RD=3 GR=2 MOTOR=61 TAKEOFF=<none>";
    QTest::newRow("time one below the field: none") << "-21474836:-49" << "10" << "1 m" << "0" << "3" << motor
                                                    << "T=0 H=10 LDG=1.0 GT=N PLTY=0 RD=3 GR=2 MOTOR=61 TAKEOFF=<none>";
    // 9223372036854775807 - (-1) is one more than 64 bits hold, so the overflow must be noticed in
    // the subtraction itself, before the change to seconds.
    QTest::newRow("motor difference past 64 bits: none") << "01:02" << "10" << "1 m" << "0" << "3"
                                                         << "take_off_millis=-1;throttle_shut_millis=9223372036854775807"
                                                         << "T=102 H=10 LDG=1.0 GT=N PLTY=0 RD=3 GR=2 MOTOR=0 TAKEOFF=<none>";
    // The same at the other end: the lowest 64-bit number minus 1.
    QTest::newRow("motor difference below 64 bits: none")
        << "01:02" << "10" << "1 m" << "0" << "3" << "take_off_millis=1;throttle_shut_millis=-9223372036854775808"
        << "T=102 H=10 LDG=1.0 GT=N PLTY=0 RD=3 GR=2 MOTOR=0 TAKEOFF=<none>";
    // The difference is 2147483647000 ms, exactly 2147483647 s.
    QTest::newRow("largest motor seconds that fit") << "01:02" << "10" << "1 m" << "0" << "3"
                                                    << "take_off_millis=1;throttle_shut_millis=2147483647001"
                                                    << "T=102 H=10 LDG=1.0 GT=N PLTY=0 RD=3 GR=2 MOTOR=2147483647 TAKEOFF=<none>";
    // One millisecond more than above. The rounding up makes it 2147483648 s, so the range has to
    // be judged after rounding.
    QTest::newRow("motor seconds past the field: none") << "01:02" << "10" << "1 m" << "0" << "3"
                                                        << "take_off_millis=1;throttle_shut_millis=2147483647002"
                                                        << "T=102 H=10 LDG=1.0 GT=N PLTY=0 RD=3 GR=2 MOTOR=0 TAKEOFF=<none>";
    // 1000 - 2147483649000 = -2147483648000 ms, exactly the lowest number of seconds that fits.
    QTest::newRow("motor seconds at the lowest limit") << "01:02" << "10" << "1 m" << "0" << "3"
                                                       << "take_off_millis=2147483649000;throttle_shut_millis=1000"
                                                       << "T=102 H=10 LDG=1.0 GT=N PLTY=0 RD=3 GR=2 MOTOR=-2147483648 TAKEOFF=<none>";
    QTest::newRow("motor seconds below the field: none") << "01:02" << "10" << "1 m" << "0" << "3"
                                                         << "take_off_millis=2147483650000;throttle_shut_millis=1000"
                                                         << "T=102 H=10 LDG=1.0 GT=N PLTY=0 RD=3 GR=2 MOTOR=0 TAKEOFF=<none>";
    // A missing value must not be read as 0, which would give 1500 ms and thus 2 s.
    QTest::newRow("no take-off millis: no motor time") << "01:02" << "10" << "1 m" << "0" << "3"
                                                       << "throttle_shut_millis=1500"
                                                       << "T=102 H=10 LDG=1.0 GT=N PLTY=0 RD=3 GR=2 MOTOR=0 TAKEOFF=<none>";
    // The second is 14:03:22 in UTC and appears as 16:03:22 through the zone set in
    // initTestCase(). This flight has no motor values, hence MOTOR=0.
    QTest::newRow("take-off time in local time") << "01:02" << "10" << "1 m" << "0" << "3"
                                                 << "takeoff_localsecs=1714572202"
                                                 << "T=102 H=10 LDG=1.0 GT=N PLTY=0 RD=3 GR=2 MOTOR=0 "
                                                    "TAKEOFF=2024-05-01T16:03:22.000";
    // The smallest second tested that still counts as a time; the last row shows that 0 does not.
    QTest::newRow("take-off second 1") << "01:02" << "10" << "1 m" << "0" << "3" << "takeoff_localsecs=1"
                                       << "T=102 H=10 LDG=1.0 GT=N PLTY=0 RD=3 GR=2 MOTOR=0 "
                                          "TAKEOFF=1970-01-01T02:00:01.000";
    // The number is readable but lies beyond what a date can hold, so the field stays empty.
    QTest::newRow("take-off second past any date: none")
        << "01:02" << "10" << "1 m" << "0" << "3" << "takeoff_localsecs=9223372036854775807"
        << "T=102 H=10 LDG=1.0 GT=N PLTY=0 RD=3 GR=2 MOTOR=0 TAKEOFF=<none>";
    QTest::newRow("take-off second 0: none") << "01:02" << "10" << "1 m" << "0" << "3" << "takeoff_localsecs=0"
                                             << "T=102 H=10 LDG=1.0 GT=N PLTY=0 RD=3 GR=2 MOTOR=0 TAKEOFF=<none>";
}

void TstFlightScore::score()
{
    QFETCH(QString, time);
    QFETCH(QString, height);
    QFETCH(QString, landing);
    QFETCH(QString, penalty);
    QFETCH(QString, round);
    QFETCH(QString, flight);
    QFETCH(QString, expected);
    ScoreFormTexts form{time, height, landing, penalty, round, QStringLiteral("2")};
    ScoreSources sources;
    sources.lastFlight = flightOf(flight);
    // A fixed time in place of the clock keeps the input the same on every run. scoreText() does
    // not print the sending date.
    sources.now = QDateTime(QDate(2026, 6, 1), QTime(12, 0));
    const std::optional<FlightScoreRecord> score = FlightScore::compute(form, sources);
    // The check has to come before the dereference below, since an empty optional has no record to
    // read.
    QVERIFY(score);
    QCOMPARE(scoreText(*score), expected);
}

// The landing is the one text left out here; the other five are usable. No choice of landing
// yields no record at all, while an unreadable one still yields a score with 0.
void TstFlightScore::noLandingNoScore()
{
    ScoreFormTexts form{QStringLiteral("01:02"), QStringLiteral("10"), std::nullopt, QStringLiteral("0"),
                        QStringLiteral("1"), QStringLiteral("1")};
    QVERIFY(!FlightScore::compute(form, ScoreSources()));
}

// The expected text joins pilot number, serial, model, firmware, device, judge and sending date
// with bars.
void TstFlightScore::fromTheServices_data()
{
    QTest::addColumn<std::optional<QString>>("pilotNumber");
    QTest::addColumn<bool>("lumo");
    QTest::addColumn<std::optional<QString>>("judge");
    QTest::addColumn<QTime>("sentAt");
    QTest::addColumn<QString>("expected");
    using T = std::optional<QString>;
    QTest::newRow("pilot, V2, timekeeper") << T(QStringLiteral("17")) << false << T(QStringLiteral("Eva"))
                                           << QTime(14, 3, 22, 250)
                                           << "17|AV2-000742|AV V2|4.1.36|PC-1|Eva|2026-06-01T14:03:22.250";
    QTest::newRow("no pilot, small edition, no timekeeper")
        << T() << true << T() << QTime(9, 5, 0) << "0|AV2-000742|AV LUMO|4.1.36|PC-1|<none>|2026-06-01T09:05:00.000";
    QTest::newRow("pilot number that is no integer") << T(QStringLiteral("17b")) << false << T(QString())
                                                     << QTime(23, 59, 59, 999)
                                                     << "0|AV2-000742|AV V2|4.1.36|PC-1||2026-06-01T23:59:59.999";
}

// The form is the same in each row, so differences in the result come from the sources alone.
void TstFlightScore::fromTheServices()
{
    QFETCH(std::optional<QString>, pilotNumber);
    QFETCH(bool, lumo);
    QFETCH(std::optional<QString>, judge);
    QFETCH(QTime, sentAt);
    QFETCH(QString, expected);
    ScoreFormTexts form{QStringLiteral("01:02"), QStringLiteral("10"), QStringLiteral("1 m"), QStringLiteral("0"),
                        QStringLiteral("1"), QStringLiteral("1")};
    ScoreSources sources;
    sources.pilotNumber = pilotNumber;
    sources.serialId = QStringLiteral("AV2-000742");
    sources.isLumo = lumo;
    sources.firmwareVersion = QStringLiteral("4.1.36");
    sources.deviceId = QStringLiteral("PC-1");
    sources.judgeName = judge;
    // The sending date comes from here, with three digits of milliseconds even when they are zero:
    // 09:05 gives 09:05:00.000.
    sources.now = QDateTime(QDate(2026, 6, 1), sentAt);
    const std::optional<FlightScoreRecord> r = FlightScore::compute(form, sources);
    QVERIFY(r);
    QCOMPARE(QStringList({QString::number(r->pilotNumber), r->serialId, r->hwModel, r->fwVersion, r->deviceId,
                          r->judgeName.value_or(QStringLiteral("<none>")), r->dateSent})
                 .join(u'|'),
             expected);
}

// No widget is used, so the test runs without a display.
QTEST_GUILESS_MAIN(TstFlightScore)
#include "tst_flight_score.moc"
