#include "utils/http/form_encoding.h"

#include <QStringList>
#include <QUrl>

#include <cmath>

namespace {

QByteArray component(const QString &text)
{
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
            for (const QVariant &item : value.toList())
                parts.append(component(key) + '=' + component(valueText(item)));
        } else {
            parts.append(component(key) + '=' + component(valueText(value)));
        }
    }
    return parts.join('&');
}
