#pragma once

#include "utils/bin/flight_data_map.h"

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class ServiceRegistry;

// The chart screen's page, pushed by the flights list and the flight tab. It
// only picks the renderer from the "usePlotly" setting and swaps it when the
// setting changes; the new renderer starts afresh.
class PlotlyView : public QWidget {
    Q_OBJECT
public:
    PlotlyView(ServiceRegistry &registry, std::optional<FlightDataMap> flightData, std::optional<QString> flightId,
               QString title, std::optional<QStringList> flightIds, QWidget *parent = nullptr);

    QWidget *renderer() const { return m_renderer; }
    bool usesWebRenderer() const { return m_usePlotly; }

    // The renderer for the setting; the only place that knows both kinds.
    static QWidget *makeRenderer(bool usePlotly, ServiceRegistry &registry,
                                 const std::optional<FlightDataMap> &flightData,
                                 const std::optional<QString> &flightId, const QString &title,
                                 const std::optional<QStringList> &flightIds, QWidget *parent);

    // Leaves the chart: pops its page, or closes it when no page stack holds it.
    void leave();

private:
    void showRenderer();

    ServiceRegistry &m_registry;
    const std::optional<FlightDataMap> m_flightData;
    const std::optional<QString> m_flightId;
    const QString m_title;
    const std::optional<QStringList> m_flightIds;
    bool m_usePlotly = true;
    QPointer<QWidget> m_renderer;
};
