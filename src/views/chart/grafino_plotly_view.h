#pragma once

#include "flows/chart/chart_load.h"
#include "flows/chart/flight_chart_data.h"
#include "utils/bin/flight_data_map.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class ElidedLabel;
class FlightChart;
class FlightExportButton;
class IconButton;
class QCPAbstractPlottable;
class QLabel;
class QStackedWidget;
class ServiceRegistry;

// The native chart screen: loads one flight (from the opener or the logger),
// draws it, steps to its neighbours in the opener's list, prefetches them and
// carries the measure tool.
class GrafinoPlotlyView : public QWidget {
    Q_OBJECT
public:
    GrafinoPlotlyView(ServiceRegistry &registry, std::optional<FlightDataMap> flightData,
                      std::optional<QString> flightId, QString title, std::optional<QStringList> flightIds,
                      QWidget *parent = nullptr);
    ~GrafinoPlotlyView() override;

    // --- what the screen shows (read by tests and by the page)
    const std::optional<QString> &shownFlightId() const { return m_load.flightId(); }
    // No outcome yet for the shown flight.
    bool isLoading() const { return !m_load.hasOutcome(); }
    // The failure's text: the friendly one, or the failure without its kind's prefix.
    std::optional<QString> error() const;
    bool errorIsFriendly() const;
    const std::optional<ParsedFlight> &parsed() const { return m_parsed; }
    const std::optional<FlightDataMap> &flightData() const { return m_load.flightData(); }
    const std::optional<QString> &dateLabel() const { return m_load.dateLabel(); }
    bool showLabels() const { return m_showLabels; }
    const QMap<QString, bool> &seriesVisible() const { return m_seriesVisible; }
    const MeasureState &measure() const { return m_measure; }
    FlightChart *chart() const { return m_chart; }

    int navIndex() const { return m_load.nav().navIndex(m_load.flightId()); }
    bool hasNav() const { return m_load.nav().hasNav(); }
    bool canNext() const { return m_load.nav().canNext(m_load.flightId(), isLoading()); }
    bool canPrev() const { return m_load.nav().canPrev(m_load.flightId(), isLoading()); }
    QString titleText() const;
    // The byte counter's text under "Loading..." (empty when there is none).
    QString byteText() const;
    // The text the body shows on a failed load.
    QString errorText() const;

    // --- actions of the app bar
    QCoro::Task<void> goTo(int index);
    void toggleLabels();
    void resetZoom();
    // A long press at a position of the plot widget.
    void measureAt(QPointF position);

signals:
    // The shown state changed (a load began, ended or failed).
    void stateChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void startLoad();
    void showFlight(const FlightDataMap &map);
    void registerMeasurePoint(const FlightPoint &sample);
    void clearMeasure();
    void onLegendTap(const QString &name);
    void rebuild();
    void keepTitleRoom();
    void updateByteLabel();
    void applyTheme();

    ServiceRegistry &m_registry;
    ChartLoad m_load;

    std::optional<ParsedFlight> m_parsed;
    bool m_showLabels = true;
    QMap<QString, bool> m_seriesVisible;
    QPointer<QCPAbstractPlottable> m_altitudeController;
    MeasureState m_measure;
    bool m_started = false;

    IconButton *m_back;
    IconButton *m_prevArrow; // points left: older flight
    IconButton *m_nextArrow; // points right: newer flight
    ElidedLabel *m_titleLabel;
    FlightExportButton *m_export;
    IconButton *m_labelsToggle;
    IconButton *m_resetZoom;
    QStackedWidget *m_body;
    QWidget *m_loadingView;
    QLabel *m_loadingText;
    QLabel *m_byteLabel;
    QWidget *m_errorView;
    QLabel *m_errorLabel;
    FlightChart *m_chart;
};
