#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// Shared reading rules of the competition models: a JSON null counts as absent.
namespace competition_json {

inline QJsonValue present(const QJsonObject &map, const QString &key)
{
    const QJsonValue v = map.value(key);
    return v.isNull() ? QJsonValue(QJsonValue::Undefined) : v;
}

// The text of a value that must be a text or absent (empty when absent).
QString optionalText(const QString &model, const QString &key, const QJsonValue &value);

[[noreturn]] void typeError(const QString &model, const QString &key, const QString &expected, const QJsonValue &value);

} // namespace competition_json
