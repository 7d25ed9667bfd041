#pragma once

#include "views/flights/chart_opener.h"

#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class ApiService;
class DeviceService;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class ServiceRegistry;
class SettingsService;

// What the flight tab takes from outside besides the services.
struct FlightViewSeams {
    // None: pushes the chart screen onto the window's page stack.
    ChartOpener openChart;
    // Makes the send-score form with its two callbacks (none: SendFlightDataView).
    std::function<QWidget *(ServiceRegistry &, std::function<void()> onSent, std::function<void()> onCancel)>
        makeSendForm;
};

// The flight tab: the connected logger's last flight, the plot and list (or
// send-score) actions, the hardware status with its gauges and, in competition
// mode, the timekeeper and this installation's id. It reads everything from the
// services and is rebuilt whenever they notify.
class FlightView : public QWidget {
    Q_OBJECT
public:
    using LastFlight = QMap<QString, QString>;

    // Flight numbers handed to the chart at most: every real list is far shorter.
    static constexpr int kMaxPlotIds = 65535;

    FlightView(ServiceRegistry &registry, std::function<void()> onReturnHome, std::function<void()> onListFlights,
               FlightViewSeams seams = {}, QWidget *parent = nullptr);
    ~FlightView() override;

    // Rules, pure.
    static bool hasFlights(const std::optional<LastFlight> &lastFlight);
    static QString flightTimeText(const LastFlight &flight);
    static QString motorTimeText(const LastFlight &flight);
    static QString heightText(const LastFlight &flight);
    // The date and the time of "takeoff_localsecs" in the computer's time zone,
    // with the language's patterns; noDate and "-" without a usable time.
    static std::pair<QString, QString> launchTime(const std::optional<QString> &takeoffSecs, const QString &language,
                                                  const QString &noDate);
    static bool clockIsGood(const std::optional<QString> &rtcStatus);
    // "OK" (okText) for a good clock, else the cleaned clock text, else "N/A".
    static QString clockText(const std::optional<QString> &rtcStatus, const QString &okText);
    // used / max x 100 when both counters are numbers and max is above 0.
    static std::optional<double> usagePercent(const std::optional<QJsonObject> &status, const QString &usedKey,
                                              const QString &maxKey);
    static QString flashPercentage(const std::optional<QJsonObject> &status);
    static int gaugeSize(int windowWidth, int gaugeCount);
    // N, N-1, ..., 1 (at most kMaxPlotIds of them).
    static QStringList plotFlightIds(qint64 newest);

    bool showsSendForm() const { return m_showSendForm; }

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    QWidget *buildLastFlightSection(QWidget *parent);
    QWidget *buildActionRow(QWidget *parent);
    QWidget *buildStatusSection(QWidget *parent);
    QWidget *buildCompetitionStrip(QWidget *parent);
    void plotThisFlight();
    void openHardwareStatus();
    void openFirmwareMismatch();
    void setShowSendForm(bool show);

    ServiceRegistry &m_registry;
    ApiService &m_api;
    SettingsService &m_settings;
    DeviceService &m_device;
    std::function<void()> m_onReturnHome;
    std::function<void()> m_onListFlights;
    FlightViewSeams m_seams;
    bool m_showSendForm = false;
    bool m_narrow = false;

    QStackedWidget *m_stack;
    QScrollArea *m_scroll;
    QPointer<QWidget> m_sendForm;
};
