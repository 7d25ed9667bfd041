/*
 * Tests the rules that move between flights and make the texts of the chart page, without a window
 * or a logger. FlightNav is built on an optional list of flight ids and answers from it, for the
 * flight shown, which arrows work and which neighbours to fetch ahead. Its static functions make
 * the byte counter, the page title and the take-off date, and LocalePatterns supplies the date and
 * time formats for a language. The last test joins the two parts: the date from a flight map has
 * to match the one formatted with the locale's pattern. Zones are passed in explicitly, so the
 * results don't depend on the machine.
 */
#include "flows/chart/flight_nav.h"

#include <QTest>

class TestFlightNav : public QObject {
    Q_OBJECT
private slots:
    void navigation_data();
    void navigation();
    void byteLabel_data();
    void byteLabel();
    void titleText();
    void extractDate_data();
    void extractDate();
    void patterns_data();
    void patterns();
};

void TestFlightNav::navigation_data()
{
    QTest::addColumn<std::optional<QStringList>>("ids");
    QTest::addColumn<std::optional<QString>>("shown");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("hasNav");
    QTest::addColumn<bool>("canNext");
    QTest::addColumn<bool>("canPrev");
    QTest::addColumn<QStringList>("prefetch");

    // Listed from the newest to the oldest, so "next" goes to a higher index and an older flight.
    const QStringList four{"12", "11", "10", "9"};
    // Prefetching looks two flights ahead in the list and one back, cut at its ends. From index 0
    // that is 11 and 10.
    QTest::newRow("newest") << std::optional(four) << std::optional<QString>("12") << 0 << true << true << false
                            << QStringList{"11", "10"};
    // The one before comes first, then the two after: 12, then 10 and 9.
    QTest::newRow("second") << std::optional(four) << std::optional<QString>("11") << 1 << true << true << true
                            << QStringList{"12", "10", "9"};
    QTest::newRow("third") << std::optional(four) << std::optional<QString>("10") << 2 << true << true << true
                           << QStringList{"11", "9"};
    QTest::newRow("oldest") << std::optional(four) << std::optional<QString>("9") << 3 << true << false << true
                            << QStringList{"10"};
    // The list has several flights, so the navigation stays, but without a position there is
    // nothing to step from: neither arrow works and nothing is fetched ahead.
    QTest::newRow("not in list") << std::optional(four) << std::optional<QString>("7") << -1 << true << false
                                 << false << QStringList{};
    QTest::newRow("no number, list without empty entry")
        << std::optional(four) << std::optional<QString>() << -1 << true << false << false << QStringList{};
    // A flight without a number is looked up as the empty text, so it finds the entry "" and can
    // be stepped away from like any other.
    QTest::newRow("no number matches empty entry")
        << std::optional(QStringList{"", "3"}) << std::optional<QString>() << 0 << true << true << false
        << QStringList{"3"};
    // A list of one has a valid index but nowhere to go, so the navigation isn't offered.
    QTest::newRow("single flight") << std::optional(QStringList{"1"}) << std::optional<QString>("1") << 0 << false
                                   << false << false << QStringList{};
    // No list at all differs from a list that lacks the flight: here hasNav is false as well.
    QTest::newRow("file mode") << std::optional<QStringList>() << std::optional<QString>("5") << -1 << false
                               << false << false << QStringList{};
}

void TestFlightNav::navigation()
{
    QFETCH(std::optional<QStringList>, ids);
    QFETCH(std::optional<QString>, shown);
    const FlightNav nav(ids);
    QTEST(nav.navIndex(shown), "index");
    QTEST(nav.hasNav(), "hasNav");
    QTEST(nav.canNext(shown, false), "canNext");
    QTEST(nav.canPrev(shown, false), "canPrev");
    QTEST(nav.prefetchIds(shown), "prefetch");
    // Neither arrow works while a flight loads.
    QVERIFY(!nav.canNext(shown, true));
    QVERIFY(!nav.canPrev(shown, true));
}

void TestFlightNav::byteLabel_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("label");
    // No text at all instead of "0 B", so nothing is shown before the first bytes arrive.
    QTest::newRow("nothing yet") << qint64(0) << QString();
    QTest::newRow("one byte") << qint64(1) << "1 B";
    QTest::newRow("below a kilobyte") << qint64(1023) << "1023 B";
    // The unit changes at 1024, not 1000, and from there one decimal is always shown: 1536 / 1024
    // gives 1.5.
    QTest::newRow("one kilobyte") << qint64(1024) << "1.0 KB";
    QTest::newRow("and a half") << qint64(1536) << "1.5 KB";
    // There is no larger unit: 5 MiB is 5 * 1024 KB.
    QTest::newRow("megabytes stay kilobytes") << qint64(5 * 1024 * 1024) << "5120.0 KB";
}

void TestFlightNav::byteLabel()
{
    QFETCH(qint64, bytes);
    QTEST(FlightNav::byteLabel(bytes), "label");
}

void TestFlightNav::titleText()
{
    // The first argument is the title to fall back on when there is no flight number. The last one
    // is the word that goes before a number.
    QCOMPARE(FlightNav::titleText("Last flight", std::nullopt, std::nullopt, "Flight Number"), "Last flight");
    QCOMPARE(FlightNav::titleText("Last flight", QString("12"), std::nullopt, "Flight Number"), "Flight Number 12");
    QCOMPARE(FlightNav::titleText("Last flight", QString("12"), QString("02/01/2021"), "Flight Number"),
             QString::fromUtf8("Flight Number 12 · 02/01/2021"));
    // The date is added independently of the number, so a flight without a number can still show
    // when it was flown.
    QCOMPARE(FlightNav::titleText("Last flight", std::nullopt, QString("02/01/2021"), "Flight Number"),
             QString::fromUtf8("Last flight · 02/01/2021"));
    // The number as the flights list's badge shows it: none past the field.
    QCOMPARE(FlightNav::titleText("Last flight", QString("007"), std::nullopt, "Flight Number"), "Flight Number 7");
    // The number is too large even for 64 bits, so it can't be read and a question mark takes its
    // place.
    QCOMPARE(FlightNav::titleText("Last flight", QString("99999999999999999999"), std::nullopt, "Flight Number"),
             "Flight Number ?");
}

void TestFlightNav::extractDate_data()
{
    QTest::addColumn<QJsonObject>("map");
    QTest::addColumn<QString>("language");
    QTest::addColumn<std::optional<QString>>("date");

    // 2021-02-01 00:00:00 UTC is still 31 January in New York.
    const QJsonObject first{{"takeoff_localsecs", 1612137600}};
    QTest::newRow("first valid, en") << first << "en" << std::optional<QString>("01/31/2021");
    // The lower limit includes its own second: 1612137600 has a date and the second before it has
    // none.
    QTest::newRow("one second earlier")
        << QJsonObject{{"takeoff_localsecs", 1612137599}} << "en" << std::optional<QString>();
    QTest::newRow("older key") << QJsonObject{{"take_off_localsecs", 1700000000}} << "de"
                               << std::optional<QString>("14.11.2023");
    // Both keys are valid here, with dates in different years, so the result shows which of them
    // was read.
    QTest::newRow("newer key wins")
        << QJsonObject{{"takeoff_localsecs", 1700000000}, {"take_off_localsecs", 1612137600}} << "fr"
        << std::optional<QString>("14/11/2023");
    QTest::newRow("text") << QJsonObject{{"takeoff_localsecs", "1700000000"}} << "it"
                          << std::optional<QString>("14/11/2023");
    QTest::newRow("text not a number")
        << QJsonObject{{"takeoff_localsecs", "soon"}} << "en" << std::optional<QString>();
    // A fraction makes the value unusable here, unlike in FlightChartData::parseIntField, which
    // cuts it off.
    QTest::newRow("fraction") << QJsonObject{{"takeoff_localsecs", 1700000000.5}} << "en"
                              << std::optional<QString>();
    QTest::newRow("absent") << QJsonObject{} << "en" << std::optional<QString>();
    // 4294967295 is 2^32 - 1, the largest value of an unsigned 32-bit field. It falls at 06:28:15
    // UTC on 7 February 2106, which is the same day in New York.
    QTest::newRow("last second of the logger's field")
        << QJsonObject{{"takeoff_localsecs", 4294967295.0}} << "en" << std::optional<QString>("02/07/2106");
    QTest::newRow("past the logger's field")
        << QJsonObject{{"takeoff_localsecs", 4294967296.0}} << "en" << std::optional<QString>();
    // This text still fits a signed 64-bit integer, so reading it succeeds. It is the range check
    // that has to refuse it.
    QTest::newRow("past any date") << QJsonObject{{"takeoff_localsecs", "9223372036854775807"}} << "en"
                                   << std::optional<QString>();
    QTest::newRow("cs") << QJsonObject{{"takeoff_localsecs", 1700000000}} << "cs"
                        << std::optional<QString>("14. 11. 2023");
    QTest::newRow("es") << QJsonObject{{"takeoff_localsecs", 1700000000}} << "es"
                        << std::optional<QString>("14/11/2023");
}

void TestFlightNav::extractDate()
{
    QFETCH(QJsonObject, map);
    QFETCH(QString, language);
    // The zone is fixed because the date depends on it: in UTC the first row would be 1 February.
    QTEST(FlightNav::extractDate(map, QLocale(language), QTimeZone("America/New_York")), "date");
}

void TestFlightNav::patterns_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("dateFormat");
    QTest::addColumn<QString>("timeFormat");
    QTest::addColumn<QString>("dateText");
    QTest::addColumn<QString>("timeText");
    // 2023-03-05 07:04 in Berlin (UTC+1): single-digit day, month and hour.
    QTest::newRow("cs") << "cs" << "dd. MM. yyyy" << "H:mm" << "05. 03. 2023" << "7:04";
    QTest::newRow("de") << "de" << "dd.MM.yyyy" << "HH:mm" << "05.03.2023" << "07:04";
    QTest::newRow("en") << "en" << "MM/dd/yyyy" << "HH:mm" << "03/05/2023" << "07:04";
    QTest::newRow("es") << "es" << "dd/MM/yyyy" << "H:mm" << "05/03/2023" << "7:04";
    QTest::newRow("fr") << "fr" << "dd/MM/yyyy" << "HH:mm" << "05/03/2023" << "07:04";
    QTest::newRow("it") << "it" << "dd/MM/yyyy" << "HH:mm" << "05/03/2023" << "07:04";
    // Polish has no pattern of its own and gets the English one, month first.
    QTest::newRow("unknown language reads English") << "pl" << "MM/dd/yyyy" << "HH:mm" << "03/05/2023" << "07:04";
}

void TestFlightNav::patterns()
{
    QFETCH(QString, language);
    const QLocale locale(language);
    QTEST(LocalePatterns::dateFormat(locale), "dateFormat");
    QTEST(LocalePatterns::timeFormat(locale), "timeFormat");

    // 1677996240 is 06:04 UTC on 5 March 2023, one hour behind Berlin's winter time.
    const QDateTime instant = QDateTime::fromSecsSinceEpoch(1677996240, QTimeZone("Europe/Berlin"));
    QTEST(locale.toString(instant.date(), LocalePatterns::dateFormat(locale)), "dateText");
    QTEST(locale.toString(instant.time(), LocalePatterns::timeFormat(locale)), "timeText");
    // Runs the same instant through extractDate, so the title's date can't drift from the pattern
    // used elsewhere.
    QCOMPARE(FlightNav::extractDate(QJsonObject{{"takeoff_localsecs", 1677996240}}, locale,
                                    QTimeZone("Europe/Berlin")),
             std::optional<QString>(instant.date().toString(LocalePatterns::dateFormat(locale))));
}

QTEST_GUILESS_MAIN(TestFlightNav)
#include "tst_flight_nav.moc"
