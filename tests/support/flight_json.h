#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

// A flight data map as the logger's HTTP door sends it.
inline QByteArray flightJson(const QJsonObject &flight)
{
    return QJsonDocument(flight).toJson(QJsonDocument::Compact);
}
