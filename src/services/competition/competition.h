#pragma once

#include <QJsonObject>
#include <QString>

// One competition of the cloud's competition list.
struct Competition {
    QString id;
    QString name;
    QString location;
    QString date;
    QString folder;

    // Throws FormatException when a field has the wrong JSON type.
    static Competition fromJson(const QJsonObject &map);
};
