/*
 * Builds a firmware list reply for a test to serve, and flattens parsed entries into short strings
 * that are easy to compare.
 */
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// The cloud's firmware list with one entry.
inline QByteArray listJson(const QString &file, const QString &date, bool beta)
{
    return QJsonDocument(QJsonArray{QJsonObject{{"file", file}, {"hash", "h"}, {"date", date}, {"beta", beta}}})
        .toJson(QJsonDocument::Compact);
}

// The firmware update's entries, one line each: "date,stable|beta[,local][,ble]".
inline QStringList entryLines(const QList<QJsonObject> &list)
{
    QStringList lines;
    for (const QJsonObject &e : list) {
        QStringList parts{e.value("date").toString(), e.value("beta").toBool() ? "beta" : "stable"};
        // Presence alone counts here, even with an empty value, whereas isBleOption must be true:
        // a beta dated D with local_path and isBleOption false gives "D,beta,local".
        if (e.contains("local_path"))
            parts << "local";
        if (e.value("isBleOption").toBool())
            parts << "ble";
        lines << parts.join(',');
    }
    return lines;
}
