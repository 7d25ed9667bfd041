/*
 * Checks two ways from JSON to text: jsonBytes() writes an OrderedJson with its keys in insertion
 * order, and jsonText() turns a single QJsonValue into a QString, with strings unquoted and lists
 * and objects in compact form.
 */
#include "utils/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

class TstJsonText : public QObject {
    Q_OBJECT
private slots:
    void orderedBytes();
    void textForms_data();
    void textForms();
};

void TstJsonText::orderedBytes()
{
    OrderedJson body = OrderedJson::object();
    body["cmd"] = "set";
    // An empty optional becomes null and the key stays. The 10.0 below keeps its ".0", unlike in
    // jsonText().
    body["b"] = jsonOf(std::optional<QString>());
    body["a"] = 10.0;
    body["n"] = 7;
    body["z"] = jsonOf(QStringLiteral("é \"q\""));
    QCOMPARE(jsonBytes(body), QByteArray(R"({"cmd":"set","b":null,"a":10.0,"n":7,"z":"é \"q\""})"));
    // Text that is not valid UTF-8 is replaced instead of failing.
    OrderedJson bad = OrderedJson::object();
    // The byte FF occurs in no valid UTF-8 text; EF BF BD is the replacement character U+FFFD.
    bad["x"] = std::string("\xff");
    QCOMPARE(jsonBytes(bad), QByteArray("{\"x\":\"\xEF\xBF\xBD\"}"));
}

void TstJsonText::textForms_data()
{
    QTest::addColumn<QByteArray>("json"); // the value inside a one-element array
    QTest::addColumn<QString>("text");
    QTest::newRow("text") << QByteArray(R"("a b")") << "a b";
    QTest::newRow("integer") << QByteArray("7") << "7";
    QTest::newRow("whole real") << QByteArray("10.0") << "10";
    QTest::newRow("negative") << QByteArray("-3") << "-3";
    QTest::newRow("fraction") << QByteArray("10.5") << "10.5";
    QTest::newRow("shortest form") << QByteArray("0.1") << "0.1";
    QTest::newRow("large whole") << QByteArray("1717000000123") << "1717000000123";
    QTest::newRow("true") << QByteArray("true") << "true";
    QTest::newRow("null") << QByteArray("null") << "null";
    QTest::newRow("list") << QByteArray(R"([1,"a"])") << R"([1,"a"])";
    QTest::newRow("object") << QByteArray(R"({"k":2})") << R"({"k":2})";
}

void TstJsonText::textForms()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, text);
    // A QJsonDocument has an object or an array at its root, so a bare 7 is parsed as [7] and
    // taken out again.
    QCOMPARE(jsonText(QJsonDocument::fromJson("[" + json + "]").array().first()), text);
}

QTEST_GUILESS_MAIN(TstJsonText)
#include "tst_json_text.moc"
