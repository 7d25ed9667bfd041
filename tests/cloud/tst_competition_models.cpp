/*
 * Feeds small JSON replies to Competition::fromJson and CompetitionStatus::fromJson and compares
 * what comes out with one expected text per row. Each _data slot fills a table, and Qt Test runs
 * the slot of the same name once per row. The parsed fields are joined with bars, or the text of
 * the FormatException takes their place, so good and bad replies share one table. The limits test
 * also captures the log, because a capped limit has to be reported there.
 */
#include "services/competition/competition.h"
#include "services/competition/competition_status.h"
#include "support/log_capture.h"
#include "utils/failures.h"

#include <QJsonDocument>
#include <QTest>

namespace {
// Malformed JSON becomes a null document and then an empty object, so a typing slip in a row
// behaves like {} and shows up as absent fields, not as a parse error.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

QString optionalText(const std::optional<QString> &v)
{
    return v ? *v : QStringLiteral("<none>");
}

QString optionalInt(const std::optional<int> &v)
{
    return v ? QString::number(*v) : QStringLiteral("<none>");
}
} // namespace

// Qt Test pairs a test with its table by name, so status() and status_data() have to be renamed
// together.
class TstCompetitionModels : public QObject {
    Q_OBJECT
private slots:
    void competition_data();
    void competition();
    void status_data();
    void status();
    void statusLimits_data();
    void statusLimits();
};

// The expected text holds five fields, so a competition with nothing set is four bars. The
// timestamp is not among them: a good one only has to be accepted, and the failure rows cover its
// type.
void TstCompetitionModels::competition_data()
{
    QTest::addColumn<QByteArray>("json");
    // id|name|location|date|folder, or the type failure's text.
    QTest::addColumn<QString>("expected");

    QTest::newRow("all fields") << QByteArray(R"({"id":"12","name":"Cup","location":"Brno","date":"2025-06-01","folder":"f1","timestamp":1717000000})")
                                << "12|Cup|Brno|2025-06-01|f1";
    // The blank stands behind the leading mark, so the marks have to go before the trimming;
    // trimming first would leave " Copa". The bytes are written as escapes, which a raw literal
    // would not translate.
    QTest::newRow("byte-order marks and blanks around the Spanish name")
        << QByteArray("{\"nombre\":\"\xEF\xBB\xBF Copa\xEF\xBB\xBF\"}") << "|Copa|||";
    QTest::newRow("a mark inside the name goes too") << QByteArray("{\"name\":\"Co\xEF\xBB\xBFpa \"}") << "|Copa|||";
    // Only a missing or null name opens the way to nombre. An empty text counts as present, so
    // Copa is not used here.
    QTest::newRow("name wins over nombre even when empty") << QByteArray(R"({"name":"","nombre":"Copa"})") << "||||";
    QTest::newRow("null name falls back to nombre") << QByteArray(R"({"name":null,"nombre":"Copa"})") << "|Copa|||";
    QTest::newRow("Spanish fallbacks") << QByteArray(R"({"lugar":"Jaca","fecha":"1.6.2025"})") << "||Jaca|1.6.2025|";
    // Unlike the name, the date keeps its surrounding blanks.
    QTest::newRow("date kept as the service wrote it") << QByteArray(R"({"date":" 2025 "})") << "||| 2025 |";
    QTest::newRow("nulls count as absent") << QByteArray(R"({"id":null,"folder":null,"timestamp":null,"location":null})") << "||||";
    QTest::newRow("empty object") << QByteArray("{}") << "||||";
    // A number is not turned into a text. The message ends with the offending value as JSON, so a
    // text would appear in quotes and a list in brackets.
    QTest::newRow("number id") << QByteArray(R"({"id":12})")
                               << "FormatException: Competition field \"id\" must be a text, got 12";
    QTest::newRow("number name") << QByteArray(R"({"name":5})")
                                 << "FormatException: Competition field \"name\" must be a text, got 5";
    // The message names the key that was actually read, nombre, and not the preferred key name.
    QTest::newRow("nombre of the wrong type after the fallback") << QByteArray(R"({"nombre":true})")
                                 << "FormatException: Competition field \"nombre\" must be a text, got true";
    QTest::newRow("list location") << QByteArray(R"({"location":["a"]})")
                                   << "FormatException: Competition field \"location\" must be a text, got [\"a\"]";
    QTest::newRow("number date") << QByteArray(R"({"fecha":2025})")
                                 << "FormatException: Competition field \"fecha\" must be a text, got 2025";
    QTest::newRow("object folder") << QByteArray(R"({"folder":{}})")
                                   << "FormatException: Competition field \"folder\" must be a text, got {}";
    // Digits in a text are not converted for the timestamp, although the limits of a competition
    // status do accept them.
    QTest::newRow("text timestamp") << QByteArray(R"({"timestamp":"1717"})")
                                    << "FormatException: Competition field \"timestamp\" must be an integer, got \"1717\"";
    QTest::newRow("fractional timestamp") << QByteArray(R"({"timestamp":1.5})")
                                          << "FormatException: Competition field \"timestamp\" must be an integer, got 1.5";
}

// Both outcomes end up in one string: toString() of the failure starts with "FormatException: ",
// which no joined row here does. Other exception types are not caught.
void TstCompetitionModels::competition()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    QString got;
    try {
        const Competition c = Competition::fromJson(object(json));
        got = QStringList{c.id, c.name, c.location, c.date, c.folder}.join(u'|');
    } catch (const FormatException &e) {
        got = e.toString();
    }
    QCOMPARE(got, expected);
}

void TstCompetitionModels::status_data()
{
    QTest::addColumn<QByteArray>("json");
    // round|group|maxRound|maxGroup|open|points, or the type failure's text.
    QTest::addColumn<QString>("expected");

    QTest::newRow("numbers") << QByteArray(R"({"current_round":3,"current_group":2,"max_round":7,"max_group":4,"is_open":true,"landing_points":[0,5,10]})")
                             << "3|2|7|4|open|0,5,10";
    // Rounds and groups are free texts and stay as sent, while the limits are read as integers
    // even from a text: " 4 " gives 4 with its blanks ignored.
    QTest::newRow("texts") << QByteArray(R"({"current_round":"R3","current_group":"B","max_round":"7","max_group":" 4 "})")
                           << "R3|B|7|4|closed|";
    // JSON does not tell 3.0 from 3 once it is a double, so whole values must print without a
    // fraction: 10.0 becomes 10, while 10.5 and 2.25 keep theirs.
    QTest::newRow("real numbers without float forms") << QByteArray(R"({"current_round":3.0,"max_round":7.0,"landing_points":[10.0,10.5,2.25]})")
                                                      << "3|<none>|7|<none>|closed|10,10.5,2.25";
    // An unusable limit is dropped without a failure; in this table is_open alone makes the
    // parsing throw.
    QTest::newRow("a limit that is no number") << QByteArray(R"({"max_round":"seven","max_group":true})")
                                               << "<none>|<none>|<none>|<none>|closed|";
    // 7.5 is neither rounded nor cut to 7; the limit stays unset.
    QTest::newRow("a fractional limit is no integer") << QByteArray(R"({"max_round":7.5})")
                                                      << "<none>|<none>|<none>|<none>|closed|";
    QTest::newRow("nulls count as absent") << QByteArray(R"({"current_round":null,"max_round":null,"is_open":null,"landing_points":null})")
                                           << "<none>|<none>|<none>|<none>|closed|";
    // The commas do not make a list: a text in place of the array gives no points at all.
    QTest::newRow("landing points that are a text") << QByteArray(R"({"landing_points":"0,5,10"})")
                                                    << "<none>|<none>|<none>|<none>|closed|";
    QTest::newRow("landing points of texts") << QByteArray(R"({"landing_points":["0","50"],"is_open":false})")
                                             << "<none>|<none>|<none>|<none>|closed|0,50";
    QTest::newRow("missing is_open is closed") << QByteArray("{}") << "<none>|<none>|<none>|<none>|closed|";
    // Missing and null mean closed, but a value of another type is refused, so neither "true" nor
    // 1 can open a competition.
    QTest::newRow("is_open as text") << QByteArray(R"({"is_open":"true"})")
                                     << "FormatException: CompetitionStatus field \"is_open\" must be a boolean, got \"true\"";
    QTest::newRow("is_open as number") << QByteArray(R"({"is_open":1})")
                                       << "FormatException: CompetitionStatus field \"is_open\" must be a boolean, got 1";
}

// The points are joined with commas inside the last field, so a status without points ends in a
// bare bar.
void TstCompetitionModels::status()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    QString got;
    try {
        const CompetitionStatus s = CompetitionStatus::fromJson(object(json));
        got = QStringList{optionalText(s.currentRound), optionalText(s.currentGroup), optionalInt(s.maxRound),
                          optionalInt(s.maxGroup), s.isOpen ? QStringLiteral("open") : QStringLiteral("closed"),
                          s.landingPoints.join(u',')}
                  .join(u'|');
    } catch (const FormatException &e) {
        got = e.toString();
    }
    QCOMPARE(got, expected);
}

// Every row exists once per key, with the key in its name, so both limits have to obey the same
// rules. The cap is 98: 99 becomes 98 and is logged, while 98 passes unchanged and silently.
void TstCompetitionModels::statusLimits_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("limit");
    QTest::addColumn<bool>("logged");
    for (const QString &key : {QStringLiteral("max_round"), QStringLiteral("max_group")}) {
        const QByteArray k = key.toLatin1();
        QTest::newRow(k + ", the int limit") << key << QByteArray("2147483647") << "98" << true;
        QTest::newRow(k + ", a million") << key << QByteArray("1000000") << "98" << true;
        QTest::newRow(k + ", a million as text") << key << QByteArray("\"1000000\"") << "98" << true;
        QTest::newRow(k + ", 99") << key << QByteArray("99") << "98" << true;
        QTest::newRow(k + ", 98") << key << QByteArray("98") << "98" << false;
        // There is no lower bound: zero and negative limits come through as sent and are not
        // logged.
        QTest::newRow(k + ", 0") << key << QByteArray("0") << "0" << false;
        QTest::newRow(k + ", -5") << key << QByteArray("-5") << "-5" << false;
        // Beyond an int it is no number, as before: no limit.
        QTest::newRow(k + ", beyond an int") << key << QByteArray("3000000000") << "<none>" << false;
    }
}

void TstCompetitionModels::statusLimits()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, value);
    QFETCH(QString, limit);
    QFETCH(bool, logged);
    // The capture has to exist before the parsing, since the capping line is written while
    // fromJson runs.
    LogCapture capture;
    // The value goes in as raw JSON, giving for example {"max_round":99}; quotes inside it turn it
    // into a text.
    const CompetitionStatus s = CompetitionStatus::fromJson(object("{\"" + key.toLatin1() + "\":" + value + '}'));
    const bool round = key == QLatin1String("max_round");
    QCOMPARE(optionalInt(round ? s.maxRound : s.maxGroup), limit);
    // The other limit must stay unset, which catches a value stored under the wrong key.
    QCOMPARE(optionalInt(round ? s.maxGroup : s.maxRound), QStringLiteral("<none>"));
    // The log line gives the value as received, not the capped one, and without JSON quotes:
    // "1000000" as a text is logged as max_round 1000000 capped at 98. Comparing the whole list
    // also rules out extra lines.
    const QStringList expected = logged ? QStringList{QStringLiteral("Competition status: ") + key + u' '
                                                      + QString::fromLatin1(value).remove(u'"')
                                                      + QStringLiteral(" capped at 98")}
                                        : QStringList();
    QCOMPARE(capture.lines(), expected);
}

QTEST_GUILESS_MAIN(TstCompetitionModels)
#include "tst_competition_models.moc"
