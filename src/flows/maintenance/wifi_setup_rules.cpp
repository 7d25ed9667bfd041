/*
 * Turns the logger's configuration text into form values, checks what the user types and builds
 * the form that is sent back. wifiSetupValues() reads "key: value" lines and wifiSetupForm()
 * writes the fields. In between, filterInsertion() limits each edit and the problem functions
 * judge a whole text, returning nothing when it is acceptable. Names are held to printable ASCII,
 * while network names and passwords may hold other characters but no control characters.
 */
#include "flows/maintenance/wifi_setup_rules.h"

#include "flows/maintenance/altrova_settings_rules.h"
#include "utils/visible_controls.h"

#include <QMap>
#include <QRegularExpression>

namespace {

bool isPrintableAscii(QChar c)
{
    return c.unicode() >= 0x20 && c.unicode() <= 0x7E;
}

QString firstOf(const QMap<QString, QString> &values, const char *key, const char *fallback, QString otherwise = {})
{
    // A key that is present with an empty value still wins; the fallback key and the default count
    // only when the key is absent.
    if (auto it = values.constFind(QString::fromLatin1(key)); it != values.cend())
        return *it;
    if (fallback) {
        if (auto it = values.constFind(QString::fromLatin1(fallback)); it != values.cend())
            return *it;
    }
    return otherwise;
}

} // namespace

QString toAscii(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // Goes through UTF-16 units, so a character outside the basic plane is dropped whole: both its
    // halves are out of range.
    for (QChar c : text) {
        if (isPrintableAscii(c))
            out.append(c);
    }
    return out;
}

WifiSetupValues wifiSetupValues(const QString &configText)
{
    static const QRegularExpression breaks(QStringLiteral("\r\n|\n|\r"));
    QMap<QString, QString> values;
    for (const QString &line : configText.split(breaks)) {
        if (line.trimmed().isEmpty())
            continue;
        // Splits at the first colon only, so "SSID: a:b" gives the key "SSID" and the value "a:b".
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        // A repeated key replaces the earlier one, so the last line counts.
        values.insert(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    WifiSetupValues v;
    v.name = toAscii(firstOf(values, "name_in_kesto", "NameInKesto"));
    v.initials = toAscii(firstOf(values, "nick_in_kesto", "NickInKesto"));
    v.ssid1 = firstOf(values, "WiFiSSID", "SSID");
    v.ssid2 = firstOf(values, "WiFiSSID1", "SSID1");
    v.password1 = firstOf(values, "WifiPass", nullptr);
    v.password2 = firstOf(values, "WifiPass1", nullptr);
    v.connectTime = firstOf(values, "TimeForConnect", nullptr, QStringLiteral("20"));
    return v;
}

QString filterInsertion(const QString &before, const QString &after, int maxLength, int *cursor)
{
    // The edit is what lies between the common start and the common end. With before "abc" and
    // after "abXYc", prefix is 2, suffix is 1 and the inserted text is "XY".
    qsizetype prefix = 0;
    const qsizetype shorter = std::min(before.size(), after.size());
    while (prefix < shorter && before[prefix] == after[prefix])
        ++prefix;
    qsizetype suffix = 0;
    // Limited to what the prefix left over, or "aa" to "aaa" would count the same characters twice
    // and give a negative length.
    while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    const QString inserted = after.mid(prefix, after.size() - prefix - suffix);
    const qsizetype kept = after.size() - inserted.size();
    // Text outside the insertion is not cut: if it already exceeds maxLength, room is 0 and only
    // the insertion is refused. With maxLength 4 the example keeps 3 characters, has room for 1
    // and becomes "abXc".
    const qsizetype room = std::max<qsizetype>(0, maxLength - kept);
    const QString allowed = toAscii(inserted).left(room);
    // A cursor behind the insertion moves back by the dropped characters, so 4 becomes 3 in the
    // example; one inside it stops at the end of the allowed text.
    if (cursor && *cursor > prefix) {
        const qsizetype insertedEnd = prefix + inserted.size();
        const qsizetype dropped = inserted.size() - allowed.size();
        *cursor = int(*cursor >= insertedEnd ? *cursor - dropped : prefix + std::min<qsizetype>(*cursor - prefix, allowed.size()));
    }
    return after.left(prefix) + allowed + after.right(suffix);
}

std::optional<QString> connectTimeError(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("Required");
    // Text that is no decimal integer gets the same message as a number out of range; 5 and 30
    // themselves pass.
    const std::optional<qint64> seconds = decimalInteger(text);
    if (!seconds || *seconds < 5 || *seconds > 30)
        return QStringLiteral("Must be between 5 and 30");
    return std::nullopt;
}

std::optional<FieldProblem> nameProblem(const QString &text)
{
    // The filter only removes characters, so any difference means that the text held one outside
    // printable ASCII.
    if (toAscii(text) != text)
        return FieldProblem::notAscii;
    return std::nullopt;
}

std::optional<FieldProblem> passwordProblem(const QString &text)
{
    // Sent as it is, a line break would become a line of the logger's
    // configuration text; a sign would be sent in place of the character.
    if (holdsControlCharacter(text) || holdsVisibleControlSign(text))
        return FieldProblem::controlCharacter;
    return std::nullopt;
}

std::optional<FieldProblem> networkNameProblem(const QString &text)
{
    if (const auto problem = passwordProblem(text))
        return problem;
    // Measured in UTF-8 bytes and not in characters: "é" takes two.
    if (text.toUtf8().size() > kNetworkNameMaxBytes)
        return FieldProblem::tooLong;
    return std::nullopt;
}

FormFields wifiSetupForm(const WifiSetupValues &v)
{
    // The numbering is shifted: the first network goes out without a number and the second as
    // "SSID1" and "WifiPass1".
    return {{QStringLiteral("NameInKesto"), v.name},      {QStringLiteral("NickInKesto"), v.initials},
            {QStringLiteral("SSID"), v.ssid1},            {QStringLiteral("WifiPass"), v.password1},
            {QStringLiteral("SSID1"), v.ssid2},           {QStringLiteral("WifiPass1"), v.password2},
            {QStringLiteral("TimeForConnect"), v.connectTime}};
}
