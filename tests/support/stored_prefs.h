#pragma once

#include "utils/preferences_store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <optional>

// The store's file read or written directly, as values an earlier run left:
// a test sets them up before the services read them.
inline std::optional<QString> storedString(const PreferencesStore &store, const QString &key)
{
    const QSettings file(store.filePath(), QSettings::IniFormat);
    if (!file.contains(key))
        return std::nullopt;
    return file.value(key).toString();
}

inline void storeValue(const PreferencesStore &store, const QString &key, const QVariant &value)
{
    QSettings file(store.filePath(), QSettings::IniFormat);
    file.setValue(key, value);
    file.sync();
}

inline std::optional<bool> storedBool(const PreferencesStore &store, const QString &key)
{
    const QSettings file(store.filePath(), QSettings::IniFormat);
    if (!file.contains(key))
        return std::nullopt;
    return file.value(key).toBool();
}

// A value stored as JSON text, read as an object (empty when absent or not an object).
inline QJsonObject storedObject(const PreferencesStore &store, const QString &key)
{
    return QJsonDocument::fromJson(storedString(store, key).value_or(QString()).toUtf8()).object();
}
