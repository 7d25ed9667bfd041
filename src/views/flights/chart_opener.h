#pragma once

#include "utils/bin/flight_data_map.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;
class ServiceRegistry;

// Opens the chart screen of a flight: its data map (none: fetched by number),
// its number, the title and the flight numbers to step through.
using ChartOpener = std::function<void(QWidget *context, std::optional<FlightDataMap> flightData,
                                       std::optional<QString> flightId, QString title,
                                       std::optional<QStringList> flightIds)>;

// Pushes the chart screen onto the page stack of the window that holds the context.
ChartOpener pushChartPage(ServiceRegistry &registry);
