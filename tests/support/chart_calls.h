#pragma once

#include "views/flights/chart_opener.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Records what a view hands to the chart screen, in place of pushing it.
struct ChartCalls {
    struct Call {
        std::optional<FlightDataMap> flightData;
        std::optional<QString> flightId;
        QString title;
        std::optional<QStringList> flightIds;
    };
    QList<Call> calls;

    ChartOpener opener()
    {
        return [this](QWidget *, std::optional<FlightDataMap> data, std::optional<QString> id, QString title,
                      std::optional<QStringList> ids) {
            calls.append({std::move(data), std::move(id), std::move(title), std::move(ids)});
        };
    }
};
