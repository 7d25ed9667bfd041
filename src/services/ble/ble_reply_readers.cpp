// The readers of the logger's Bluetooth replies: pure functions of the reply,
// kept apart from the command flow so that they build and run on their own.
#include "services/ble/ble_logger_commands.h"

#include "utils/failures.h"
#include "utils/http/form_encoding.h"
#include "utils/json_text.h"

#include <QJsonDocument>

namespace {

// Missing and null both mean that the logger gave no reason, which lets okReply fall back to its
// caller's text.
std::optional<QString> errText(const QJsonObject &reply)
{
    const QJsonValue err = reply.value(QStringLiteral("err"));
    if (err.isUndefined() || err.isNull())
        return std::nullopt;
    return jsonText(err);
}

} // namespace

// Undoes escape stuffing: 0x7D is dropped and the byte after it is XORed with 0x20, so 7D 22
// becomes 02 and 7D 5D becomes 7D. This keeps the frame delimiters 0x02 and 0x03 out of the
// payload. The output is never longer than the input, so the reserve is enough.
QByteArray BleCommandChannel::cobsDecode(const QByteArray &bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    bool escape = false;
    for (char b : bytes) {
        if (escape) {
            out.append(static_cast<char>(b ^ 0x20));
            escape = false;
        } else if (b == 0x7D) {
            escape = true;
        } else {
            out.append(b);
        }
    }
    return out;
}

// Valid JSON that is an array is rejected too. The exception text carries the whole reply.
QJsonObject BleLoggerCommands::parseObject(const QString &reply, const QString &cmd)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(reply.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw FormatException(cmd + QStringLiteral(" no devolvió JSON: ") + reply);
    return doc.object();
}

// {"ok":false,"err":"busy"} throws with the logger's text; {"ok":false} throws with failedText.
QJsonObject BleLoggerCommands::okReply(const QString &reply, const QString &cmd, const QString &failedText)
{
    QJsonObject object = parseObject(reply, cmd);
    if (!isTrue(object, "ok"))
        throw GeneralException(errText(object).value_or(failedText));
    return object;
}

bool BleLoggerCommands::isTrue(const QJsonObject &reply, const char *key)
{
    // The type counts as well: 1 or "true" does not equal the boolean, and a missing key gives an
    // undefined value, so both read as false.
    return reply.value(QLatin1String(key)) == QJsonValue(true);
}

// "a=1&b&=x&a=2" gives a: "2" and b: empty: the piece without a key is skipped and a repeated key
// keeps its last value. Splitting comes before decoding, so an encoded '&' or '=' stays part of
// its text. Only the first '=' separates, so "a=1=2" has the value "1=2".
QMap<QString, QString> BleLoggerCommands::parseLastFlight(const QString &reply)
{
    QMap<QString, QString> map;
    for (QStringView piece : QStringView(reply).split(QLatin1Char('&'))) {
        if (piece.isEmpty() || piece.startsWith(QLatin1Char('=')))
            continue;
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        if (eq < 0)
            map.insert(decodeFormComponent(piece), QString());
        else
            map.insert(decodeFormComponent(piece.left(eq)), decodeFormComponent(piece.mid(eq + 1)));
    }
    return map;
}

// "12:34:ab:cd" becomes "AV-1234ABCD"; a serial with another length or a non-hex character gives
// "".
QString BleLoggerCommands::macIdFromSerial(const std::optional<QString> &serial)
{
    if (!serial)
        return {};
    QString s = serial->trimmed();
    s.remove(QLatin1Char(':'));
    // Trimmed a second time because removing a colon at the edge can expose blanks. Upper case
    // comes before the check below, which accepts only 'A' to 'F'.
    s = s.trimmed().toUpper();
    if (s.size() != 8)
        return {};
    for (QChar c : s) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return {};
    }
    return QStringLiteral("AV-") + s;
}
