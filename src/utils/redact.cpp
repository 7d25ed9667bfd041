#include "utils/redact.h"

#include <QRegularExpression>

QString redactSecrets(const QString &text)
{
    if (!text.contains(QLatin1String("pass"), Qt::CaseInsensitive))
        return text;
    // Key, optional (escaped) closing quote, separator, then a quoted value (an unclosed one
    // runs to the end of the line) or a bare one that runs to the end of its field:
    // a pass phrase may hold spaces, and hiding a word too many beats showing one.
    static const QString pattern = QString::fromLatin1(
        R"re(([A-Za-z0-9_\-]*pass[A-Za-z0-9_\-]*)(\\?["']?\s*[:=]\s*)(?:"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|["'][^\r\n]*|[^&,;}\]\r\n]*))re");
    static const QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        out += m.captured(1) + m.captured(2);
        const qsizetype valueAt = m.capturedEnd(2);
        const QChar quote = valueAt < text.size() ? text.at(valueAt) : QChar();
        out += quote == u'"' || quote == u'\'' ? quote + QStringLiteral("***") + quote : QStringLiteral("***");
        last = m.capturedEnd();
    }
    out += text.mid(last);
    return out;
}
