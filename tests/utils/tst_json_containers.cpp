/*
 * Compares the compact JSON writers and the integer-row builder with what Qt itself produces for
 * the same data. qtText() gives the reference bytes, and arrays appended value by value give the
 * reference structure. compactJson() and compactJsonString() must match those bytes in UTF-8 and
 * in UTF-16. JsonIntegerRows is filled by append() and emptied by take(), while a
 * JsonIntegerRowSource goes to the writer with a key and supplies the rows in place of the value
 * under it.
 */
#include "utils/json_containers.h"

#include <QCborArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

// The fast paths against the public API: the same array (value types
// included), the same bytes.
class TstJsonContainers : public QObject {
    Q_OBJECT
private slots:
    void sameTextAsQJsonDocument_data();
    void sameTextAsQJsonDocument();
    void sameTextForAnyDouble();
    void integerRows_data();
    void integerRows();
    void integerRowsAfterTake();
    void rowsWrittenFromASource_data();
    void rowsWrittenFromASource();
};

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();
constexpr qint64 kMax = std::numeric_limits<qint64>::max();

QByteArray qtText(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

using Rows = QList<QList<qint64>>;

// Rows of one width, with a size hint that may be far off.
class ListRows final : public JsonIntegerRowSource {
public:
    ListRows(Rows rows, qsizetype width, std::optional<qsizetype> hint) : m_rows(std::move(rows)), m_width(width), m_hint(hint) {}
    qsizetype rowCount() const override { return m_rows.size(); }
    qsizetype columnCount() const override { return m_width; }
    void row(qsizetype index, qint64 *values) const override
    {
        // Copies the whole list without checking m_width, so the rows must be exactly that wide
        // and the caller's buffer needs room for columnCount() values.
        std::copy(m_rows[index].begin(), m_rows[index].end(), values);
    }
    qsizetype textSizeHint() const override { return m_hint ? *m_hint : JsonIntegerRowSource::textSizeHint(); }

private:
    Rows m_rows;
    qsizetype m_width;
    std::optional<qsizetype> m_hint;
};

} // namespace

void TstJsonContainers::sameTextAsQJsonDocument_data()
{
    QTest::addColumn<QJsonObject>("object");
    QTest::newRow("empty") << QJsonObject();
    QTest::newRow("scalars") << QJsonObject{{"t", true}, {"f", false}, {"n", QJsonValue::Null}, {"zero", 0}};
    // 2^53 + 1 = 9007199254740993 has no exact double, so a writer that went through double would
    // end in 992. The others cover the limits of signed 64-bit and unsigned 32-bit numbers.
    QTest::newRow("large integers") << QJsonObject{{"min", kMin}, {"max", kMax}, {"2^53+1", (qint64(1) << 53) + 1},
                                                   {"u32", qint64(0xFFFFFFFF)}, {"neg", -1}};
    // JSON has no NaN or infinity: Qt writes null.
    QTest::newRow("not finite") << QJsonObject{{"nan", kNaN}, {"inf", kInf}, {"-inf", -kInf}};
    // A whole double becomes an integer in QJsonValue; parsed text keeps a double zero.
    QTest::newRow("zeros") << QJsonDocument::fromJson(R"({"a":-0.0,"b":0.0,"c":-0,"d":[-0.0,0e0,-0e-5]})").object();
    QTest::newRow("fractions") << QJsonObject{{"a", 0.1}, {"b", -2.5}, {"c", 123456.789}, {"d", 1.0 / 3}};
    // From the smallest subnormal to the largest finite double, with powers of ten in between
    // where a writer may change from plain digits to an exponent, and whole values on both sides
    // of 2^53.
    QTest::newRow("magnitudes") << QJsonObject{{"tiny", 5e-324},       {"small", 1e-7},      {"e-5", 1.5e-5},
                                               {"e5", 100000.0},       {"e6", 1000000.0},    {"2^53-1", 9007199254740991.0},
                                               {"2^53", 9007199254740992.0}, {"e17", 1.2345678901234567e17},
                                               {"e21", 1e21},          {"max", 1.7976931348623157e308}};
    // Keys need escapes as much as values do. JSON requires none for 0x7F and the slash, so there
    // the writer has to follow Qt's choice.
    QTest::newRow("escapes") << QJsonObject{{"q", "\"quoted\" \\ back"}, {"ctl", QString::fromUtf8("\b\f\n\r\t\x01\x1f\x7f")},
                                            {"key \"\\\n", "v"}, {"slash", "a/b"}};
    // The last four bytes are one code point that QString holds as a surrogate pair. In "lone" the
    // x separates a high from a low surrogate, so neither has a partner or a valid UTF-8 form.
    QTest::newRow("non-ASCII") << QJsonObject{{"é", QString::fromUtf8("Zürich ✈ \xF0\x9F\x9B\xA9")},
                                              {"lone", QString(QChar(0xD800)) + "x" + QChar(0xDC00)}};
    QTest::newRow("nested") << QJsonObject{{"e", QJsonArray()},
                                           {"o", QJsonObject()},
                                           {"a", QJsonArray{QJsonArray{1, 2}, QJsonArray(), QJsonObject{{"k", 1.5}}}},
                                           {"d", QJsonObject{{"x", QJsonObject{{"y", QJsonArray{true, "s"}}}}}}};
    // A map as a logger's JSON arrives: parsed, not built.
    QTest::newRow("parsed") << QJsonDocument::fromJson(R"({"FLTnum":12,"serialnumber":"AV1","F5J_height":183.4,
        "records":[[0,0,12,1000,0,0,126],[1,100,12.5,1000,3,-1,125.9],[2,200,1e3]],"extra":{"note":"ok"}})")
                                   .object();
}

void TstJsonContainers::sameTextAsQJsonDocument()
{
    QFETCH(QJsonObject, object);
    QCOMPARE(compactJson(object), qtText(object));
    QCOMPARE(compactJsonString(object), QString::fromUtf8(qtText(object)));
    // The text before and after is Latin-1: the byte E9 must become é, not be read as a broken
    // UTF-8 sequence.
    QCOMPARE(compactJsonString(object, QLatin1StringView("f(\xE9 "), QLatin1StringView(");")),
             QString::fromLatin1("f(\xE9 ") + QString::fromUtf8(qtText(object)) + QStringLiteral(");"));
}

// The shortest round-trip digits of to_chars stand in for Qt's own wherever
// they agree; random bit patterns and decimal-looking values over every range.
void TstJsonContainers::sameTextForAnyDouble()
{
    QRandomGenerator random(42);
    QJsonArray values;
    for (int i = 0; i < 40000; ++i) {
        // Copying 64 random bits into a double can also reach subnormals, infinities and NaN,
        // which arithmetic on small numbers would not.
        const quint64 bits = random.generate64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        values.append(d);
        values.append(std::ldexp(double(random.bounded(100000)), int(random.bounded(120)) - 60));
        // Up to eight decimals: 1234567890 divided by 10^3 gives 1234567.89.
        values.append(double(random.bounded(2000000000)) / std::pow(10.0, random.bounded(9)));
        // The shift of 0 to 63 spreads the values over the bit widths; unshifted ones can exceed
        // the qint64 range.
        values.append(double(random.generate64() >> random.bounded(64)));
    }
    const QJsonObject object{{"v", values}};
    const QByteArray fast = compactJson(object);
    const QByteArray qt = qtText(object);
    // Comparing the pieces between commas first shows which of the 160000 numbers differs. The
    // comparison after the loop still catches a difference in length.
    if (fast != qt) {
        const QList<QByteArray> a = fast.split(','), b = qt.split(',');
        for (qsizetype i = 0; i < qMin(a.size(), b.size()); ++i)
            QCOMPARE(a[i], b[i]);
    }
    QCOMPARE(fast, qt);
    QCOMPARE(compactJsonString(object), QString::fromUtf8(qt));
}

void TstJsonContainers::integerRows_data()
{
    QTest::addColumn<Rows>("rows");
    QTest::newRow("no rows") << Rows();
    QTest::newRow("one row") << Rows{{0, -1000, -3, 1010, 5, 15, 118}};
    // Widths 5, 1, 0 and 7 in one array: the builder takes the width per row, and an empty row
    // stays an empty array.
    QTest::newRow("widths") << Rows{{1, 2, 3, 4, 5}, {6}, {}, {7, 8, 9, 10, 11, 12, 13}};
    // kMin has no positive counterpart in qint64, so its digits cannot be made by simply negating
    // it.
    QTest::newRow("extremes") << Rows{{kMin, kMax, (qint64(1) << 53) + 1, -0, qint64(0xFFFF) * 10}};
    Rows many;
    for (qint64 i = 0; i < 5000; ++i)
        many.append({i, i * 100 - 10000, i % 300, 1000 + i % 900, i * 7});
    QTest::newRow("many") << many;
}

void TstJsonContainers::integerRows()
{
    QFETCH(Rows, rows);
    JsonIntegerRows builder(rows.size());
    QJsonArray expected;
    for (const QList<qint64> &row : rows) {
        builder.append(row.constData(), row.size());
        QJsonArray one;
        for (qint64 v : row)
            one.append(v);
        expected.append(one);
    }
    const QJsonArray built = builder.take();
    QCOMPARE(built, expected);
    // CBOR tells integers from doubles, which QJsonValue's == does not.
    QCOMPARE(QCborArray::fromJsonArray(built), QCborArray::fromJsonArray(expected));
    QCOMPARE(compactJson(QJsonObject{{"r", built}}), qtText(QJsonObject{{"r", expected}}));
    QCOMPARE(compactJsonString(QJsonObject{{"r", built}}), QString::fromUtf8(qtText(QJsonObject{{"r", expected}})));
    // The array is a value of its own: changing a copy leaves it as built.
    QJsonArray copy = built;
    // Writing to index 0 needs an element, so the empty array is left out.
    if (!copy.isEmpty()) {
        copy[0] = QJsonArray{99};
        QCOMPARE(built, expected);
    }
}

void TstJsonContainers::integerRowsAfterTake()
{
    const qint64 row[] = {1, 2};
    // The number given here is not a promise: one row is appended and take() returns just that
    // one.
    JsonIntegerRows builder(4);
    builder.append(row, 2);
    QCOMPARE(builder.take(), (QJsonArray{QJsonArray{1, 2}}));
    QCOMPARE(builder.take(), QJsonArray());
    // The count decides, not the array's length: the builder takes the 1 and leaves the 2.
    builder.append(row, 1);
    QCOMPARE(builder.take(), (QJsonArray{QJsonArray{1}}));
    builder.append(row, 2); // never taken: released with the builder
}

void TstJsonContainers::rowsWrittenFromASource_data()
{
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("hint"); // -1: the default

    QTest::newRow("no rows") << Rows() << 5 << -1;
    QTest::newRow("extremes") << Rows{{kMin, kMax, 0}, {-1, 1, (qint64(1) << 53) + 1}} << 3 << -1;
    Rows many;
    for (qint64 i = 0; i < 5000; ++i)
        many.append({i, i * 100 - 10000, i % 300, 1000 + i % 900, i * 7});
    // 150000 characters are estimated at 30 a row; row 4999 takes 28 and a comma.
    QTest::newRow("many, hint about right") << many << 5 << 5000 * 30;
    QTest::newRow("many, hint far too small") << many << 5 << 0;
}

void TstJsonContainers::rowsWrittenFromASource()
{
    QFETCH(Rows, rows);
    QFETCH(int, width);
    QFETCH(int, hint);
    // Tested with < 0, as 0 is a real hint here; -1 leaves the base class's estimate in force.
    const ListRows source(rows, width, hint < 0 ? std::nullopt : std::optional<qsizetype>(hint));
    QJsonArray array;
    for (const QList<qint64> &row : rows) {
        QJsonArray one;
        for (qint64 v : row)
            one.append(v);
        array.append(one);
    }
    // Only the outermost object's value under the key is replaced, wherever the key stands.
    const QJsonObject inner{{"records", "kept"}};
    // Keys of a QJsonObject are sorted, so "records" stands between two others and the commas
    // around it are tested too. The nested "records" has to keep its string.
    const QJsonObject placed{{"a", 1}, {"records", QJsonArray()}, {"z", inner}};
    const QJsonObject expected{{"a", 1}, {"records", array}, {"z", inner}};
    QCOMPARE(compactJson(placed, u"records", &source), qtText(expected));
    QCOMPARE(compactJsonString(placed, QLatin1StringView("f("), QLatin1StringView(")"), u"records", &source),
             QStringLiteral("f(") + QString::fromUtf8(qtText(expected)) + QStringLiteral(")"));
    // Without a source the placeholder stands.
    QCOMPARE(compactJson(placed), qtText(placed));
}

QTEST_GUILESS_MAIN(TstJsonContainers)
#include "tst_json_containers.moc"
