#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class ServiceRegistry;

// The flight chart screen: a flight data map or a flight number, a title, and
// the flight numbers to step through.
class PlotlyView : public QWidget {
    Q_OBJECT
public:
    PlotlyView(ServiceRegistry &registry, std::optional<QJsonObject> flightData, std::optional<QString> flightId,
               QString title, std::optional<QStringList> flightIds, QWidget *parent = nullptr);
};
