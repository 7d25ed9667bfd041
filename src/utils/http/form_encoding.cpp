/*
 * Converts between form fields and urlencoded text. encodeForm() turns each value into text with
 * valueText(), escapes key and value with component() and joins the pairs in list order.
 * decodeFormComponent() reverses the escaping of a single component, so a caller has to split the
 * pairs first.
 */
#include "utils/http/form_encoding.h"

#include <QStringList>
#include <QUrl>

#include <cmath>

namespace {

QByteArray component(const QString &text)
{
    // The space is exempt from percent-encoding so that it can become a plus; a plus in the text
    // is already %2B by then, so the two stay distinct.
    QByteArray out = QUrl::toPercentEncoding(text, " ");
    out.replace(' ', '+');
    return out;
}

QString valueText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // Whole numbers below 9.0e15 are exact in a double and go out without a fraction: 5.0
        // becomes "5".
        if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 9.0e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return value.toString();
    }
}

} // namespace

QByteArray encodeForm(const FormFields &fields)
{
    QByteArrayList parts;
    for (const auto &[key, value] : fields) {
        if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList) {
            // An empty list adds no pair, so its key is not sent at all.
            for (const QVariant &item : value.toList())
                parts.append(component(key) + '=' + component(valueText(item)));
        } else {
            parts.append(component(key) + '=' + component(valueText(value)));
        }
    }
    return parts.join('&');
}

QString decodeFormComponent(QStringView text)
{
    const QByteArray in = text.toUtf8();
    // Bytes are gathered first and decoded as a whole, because one character may span several
    // escapes, as in %C3%A9.
    QByteArray out;
    out.reserve(in.size());
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        if (c == '+') {
            out.append(' ');
        } else if (c == '%' && i + 2 < in.size() && hex(in.at(i + 1)) >= 0 && hex(in.at(i + 2)) >= 0) {
            out.append(static_cast<char>(hex(in.at(i + 1)) * 16 + hex(in.at(i + 2))));
            i += 2;
        } else {
            out.append(c);
        }
    }
    return QString::fromUtf8(out);
}
