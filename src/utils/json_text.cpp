/*
 * Converts between Qt strings and JSON: jsonOf and jsonBytes serve the sending side with ordered
 * values, and jsonText turns a received value into plain text.
 */
#include "utils/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cmath>

QByteArray jsonBytes(const OrderedJson &value)
{
    // An indent of -1 selects the single-line form, so the ' ' given as indent character has no
    // effect.
    return QByteArray::fromStdString(value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

OrderedJson jsonOf(const QString &text)
{
    return text.toStdString();
}

OrderedJson jsonOf(const std::optional<QString> &text)
{
    // Only a missing text becomes null; a text that is present but empty stays an empty JSON
    // string.
    if (!text)
        return nullptr;
    return jsonOf(*text);
}

QString jsonText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // Exact up to 2^53; beyond that the shortest form is the honest one.
        if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) <= 9007199254740992.0)
            return QString::number(qint64(d));
        // Fractions and whole numbers above 2^53 end here. The bound above also keeps the qint64
        // cast from overflowing.
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Undefined:
        break;
    }
    return {};
}
