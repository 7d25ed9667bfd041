/*
 * Turns a flight data map into file bytes: records() builds the sample table, summary() a field
 * and value table, and encode() writes the first alone as CSV or both as an XLSX workbook. Map
 * values can be numbers, text or absent, so integer(), num() and textOf() settle what each
 * becomes. records() throws when the list or a scaled sample value has the wrong type, while
 * summary() leaves cells empty for missing numbers.
 */
#include "utils/export/flight_export.h"

#include "utils/export/xlsx_writer.h"
#include "utils/failures.h"
#include "utils/formatters.h"

#include <QDateTime>
#include <QJsonArray>
#include <QTimeZone>

#include <cmath>

namespace {

// 2021-02-01 00:00:00 UTC: earlier take-off stamps come from a logger whose clock was never set.
constexpr qint64 kFirstValidSecs = 1612137600;

std::optional<QString> textOf(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (value.isString())
        return value.toString();
    return valueText(value.toVariant());
}

bool isInteger(const QJsonValue &value)
{
    // QJsonValue calls integers and reals alike Double; only the variant tells a stored integer
    // apart.
    return value.toVariant().typeId() == QMetaType::LongLong;
}

std::optional<QDateTime> validTakeOff(const std::optional<qint64> &secs)
{
    if (!secs || *secs < kFirstValidSecs)
        return std::nullopt;
    // Read and printed as UTC, so the text does not depend on the computer's time zone.
    const QDateTime t = QDateTime::fromSecsSinceEpoch(*secs, QTimeZone::utc());
    if (!t.isValid())
        return std::nullopt;
    return t;
}

const QString kEmpty = QStringLiteral("");

} // namespace

QByteArray FlightExport::encode(const FlightDataMap &map, FlightExportFormat format, const QString &decimalSeparator)
{
    if (format == FlightExportFormat::csv)
        return toCsv(records(map), decimalSeparator).toUtf8();
    const ExportTable samples = records(map);
    QList<XlsxSheet> sheets;
    sheets.append(XlsxSheet{QStringLiteral("Summary"), summary(map)});
    sheets.append(XlsxSheet{QStringLiteral("Records"), samples});
    return buildXlsx(sheets);
}

ExportTable FlightExport::records(const FlightDataMap &map)
{
    const QJsonValue::Type list = map.recordsType();
    // An absent or null list passes and gives a table with only its header.
    if (list != QJsonValue::Undefined && list != QJsonValue::Null && list != QJsonValue::Array)
        throw FormatException(QStringLiteral("\"records\" is not a list"));
    const bool v300 = integer(map.value(QLatin1String("data_ver"))) == 300;

    ExportTable table;
    ExportRow header{QStringLiteral("Record"), QStringLiteral("Time (s)"), QStringLiteral("Altitude (m)"),
                     QStringLiteral("PWM In (µs)")};
    if (v300)
        header << QStringLiteral("Energy (W·min)") << QStringLiteral("Current (A)") << QStringLiteral("Voltage (V)");
    else
        header << QStringLiteral("PWM Out (µs)");
    const qsizetype count = map.recordCount();
    table.reserve(count + 1);
    table << header;

    // index counts skipped entries too, so the number in an error text is the entry's place in the
    // list, starting at 1.
    for (qsizetype index = 1; index <= count; ++index) {
        const FlightDataRow s = map.record(index - 1);
        if (!s.isList())
            continue;
        // The first four columns are common to both layouts and are read without further size
        // checks.
        if (s.size() < 4)
            continue;
        // Brings raw values to the units of the header: time 12345 with divisor 1000 gives 12.345,
        // altitude 1234 with divisor 10 gives 123.4. The column also picks the header name for the
        // error text, so header and sample columns must keep the same order.
        auto scaled = [&](int column, double divisor, int decimals) -> ExportCell {
            const QJsonValue v = s.at(column);
            if (!v.isDouble())
                throw FormatException(QStringLiteral("sample %1 has no number for %2")
                                          .arg(index)
                                          .arg(std::get<QString>(header[column])));
            return round(decimals, v.toDouble() / divisor);
        };
        ExportRow row;
        row.reserve(7);
        row << num(s.at(0)) << scaled(1, 1000, 3) << scaled(2, 10, 1) << num(s.at(3));
        // A row too short for the remaining columns is still exported with its first four cells,
        // such as a data version 300 row of five values.
        if (v300 && s.size() >= 7)
            row << scaled(4, 10, 1) << scaled(5, 10, 1) << scaled(6, 10, 1);
        else if (!v300 && s.size() >= 5)
            row << scaled(4, 10, 1);
        table << row;
    }
    return table;
}

ExportTable FlightExport::summary(const FlightDataMap &map)
{
    auto field = [&](const char *key) { return integer(map.value(QLatin1String(key))); };
    auto intOrEmpty = [](const std::optional<qint64> &v) -> ExportCell {
        if (v)
            return *v;
        return kEmpty;
    };
    auto secondsOrEmpty = [&](const char *key) -> ExportCell {
        const auto ms = field(key);
        // Zero is a valid time and is kept; a negative one counts as not set. 65500 gives 65.5.
        if (!ms || *ms < 0)
            return kEmpty;
        return round(3, double(*ms) / 1000);
    };

    const auto dataVer = field("data_ver");

    // The second key is used only when the first is absent or null; an empty text under "Firm_ver"
    // still wins.
    std::optional<QString> firmware = textOf(map.value(QLatin1String("Firm_ver")));
    if (!firmware)
        firmware = textOf(map.value(QLatin1String("fw_ver")));

    const auto mins = field("flight_mins");
    const auto secs = field("flight_secs");
    QString flightTime;
    // 255 in either field leaves the time empty. 7 minutes and 5 seconds give "07:05".
    if (mins && secs && *mins != 255 && *secs != 255)
        flightTime = QStringLiteral("%1:%2").arg(*mins, 2, 10, QLatin1Char('0')).arg(*secs, 2, 10, QLatin1Char('0'));

    const auto height = field("F5J_height");
    ExportCell heightCell = kEmpty;
    // The cell stays a real number even when whole: 1200 gives 120.0, where round() would return
    // the integer 120.
    if (height && *height >= 0)
        heightCell = double(*height) / 10;

    ExportTable t;
    t << ExportRow{QStringLiteral("Field"), QStringLiteral("Value")};
    t << ExportRow{QStringLiteral("Flight"), intOrEmpty(field("FLTnum"))};
    t << ExportRow{QStringLiteral("Serial number"), textOf(map.value(QLatin1String("serialnumber"))).value_or(kEmpty)};
    t << ExportRow{QStringLiteral("Date"), flightDate(map.value(QLatin1String("takeoff_localsecs"))).value_or(kEmpty)};
    t << ExportRow{QStringLiteral("Firmware"), Formatters::getFwString(firmware)};
    t << ExportRow{QStringLiteral("Data version"), intOrEmpty(dataVer)};
    t << ExportRow{QStringLiteral("Flight time"), flightTime};
    t << ExportRow{QStringLiteral("F5J height (m)"), heightCell};
    t << ExportRow{QStringLiteral("F5J time (s)"), secondsOrEmpty("F5J_millis")};
    t << ExportRow{QStringLiteral("Motor off (s)"), secondsOrEmpty("throttle_shut_millis")};
    t << ExportRow{QStringLiteral("Landing (s)"), secondsOrEmpty("landing_millis")};
    t << ExportRow{dataVer == 300 ? QStringLiteral("Total energy (W·min)") : QStringLiteral("Landing pressure"),
                   intOrEmpty(field("landing_pressure"))};
    // Counts entries that records() skips as well, so it can exceed the number of exported rows.
    t << ExportRow{QStringLiteral("Records"), qint64(map.recordCount())};
    return t;
}

QString FlightExport::toCsv(const ExportTable &table, const QString &decimalSeparator)
{
    QString out;
    out.reserve(16 + table.size() * 40);
    // The byte order mark lets spreadsheet programs recognise UTF-8, which the "µ" and "·" in the
    // headers need.
    out += QChar(0xFEFF);
    for (const ExportRow &row : table) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i > 0)
                out += u';';
            out += csvCell(row[i], decimalSeparator);
        }
        out += u'\n';
    }
    return out;
}

std::optional<QString> FlightExport::flightDate(const QJsonValue &value)
{
    const auto t = validTakeOff(integer(value));
    if (!t)
        return std::nullopt;
    return t->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString FlightExport::suggestedName(const FlightDataMap &map, const QString &flightNumber)
{
    const QString serial = textOf(map.value(QLatin1String("serialnumber"))).value_or(QString()).trimmed();
    const auto stamp = validTakeOff(integer(map.value(QLatin1String("takeoff_localsecs"))));

    // Flight 12 with serial A7 and a valid stamp gives a name like "Flight_12_A7_20240315_101500";
    // a blank serial or an invalid stamp is left out.
    QStringList parts{QStringLiteral("Flight_") + flightNumber};
    if (!serial.isEmpty())
        parts << serial;
    if (stamp)
        parts << stamp->toString(QStringLiteral("yyyyMMdd_HHmmss"));
    QString name = parts.join(u'_');
    // Replaces the characters Windows forbids in file names. Doing it after the join covers the
    // flight number and the serial alike.
    for (QChar &c : name) {
        switch (c.unicode()) {
        case u'\\': case u'/': case u':': case u'*': case u'?': case u'"': case u'<': case u'>': case u'|':
            c = u'_';
            break;
        default:
            break;
        }
    }
    return name;
}

std::optional<qint64> FlightExport::integer(const QJsonValue &value)
{
    if (value.isDouble()) {
        // A stored integer is read directly, since a detour through double would lose digits above
        // 2^53.
        if (isInteger(value))
            return value.toInteger();
        const double d = std::trunc(value.toDouble());
        // Outside the 64-bit range (or not finite) there is no integer to give.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
            return std::nullopt;
        return qint64(d);
    }
    // Text must be a whole decimal number: " 42 " gives 42, but "4.5" gives nothing, unlike in
    // num().
    if (value.isString()) {
        bool ok = false;
        const qint64 n = value.toString().trimmed().toLongLong(&ok, 10);
        if (ok)
            return n;
    }
    return std::nullopt;
}

ExportCell FlightExport::num(const QJsonValue &value)
{
    if (value.isDouble()) {
        if (isInteger(value))
            return value.toInteger();
        return value.toDouble();
    }
    // Text is tried as an integer first, then as a real. An absent or null value becomes "null",
    // fails both and ends as 0, so this never leaves a cell empty.
    const QString text = textOf(value).value_or(QStringLiteral("null")).trimmed();
    bool ok = false;
    const qint64 n = text.toLongLong(&ok, 10);
    if (ok)
        return n;
    const double d = text.toDouble(&ok);
    if (ok)
        return d;
    return qint64(0);
}

ExportCell FlightExport::round(int decimals, double x)
{
    static const double kFactors[] = {1, 10, 100, 1000};
    const double f = decimals >= 0 && decimals <= 3 ? kFactors[decimals] : std::pow(10.0, decimals);
    // Halves round away from zero. For 12.3456 and three decimals, 12345.6 rounds to 12346 and
    // gives 12.346.
    const double y = std::round(x * f) / f;
    // A whole result becomes an integer cell, so 2.0 prints as "2" and not "2.0". The range test
    // keeps the conversion defined for huge values.
    if (y == std::trunc(y) && y >= -9223372036854775808.0 && y < 9223372036854775808.0)
        return qint64(y);
    return y;
}

QString FlightExport::csvCell(const ExportCell &value, const QString &decimalSeparator)
{
    if (std::holds_alternative<std::monostate>(value))
        return {};
    if (const auto *i = std::get_if<qint64>(&value))
        return QString::fromLatin1(exportNumberText(*i));
    if (const auto *d = std::get_if<double>(&value)) {
        QString text = QString::fromLatin1(exportNumberText(*d));
        if (decimalSeparator != QLatin1String("."))
            text.replace(u'.', decimalSeparator);
        return text;
    }
    const QString &text = std::get<QString>(value);
    // ";" separates the cells, so a decimal comma needs no quotes.
    if (!text.contains(u';') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    QString quoted = text;
    // Inner quotes are doubled before the outer ones are added, otherwise those would be doubled
    // too: 5" wing becomes "5"" wing".
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return u'"' + quoted + u'"';
}
