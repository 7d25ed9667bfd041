#pragma once

#include "flows/flights/flight_rules.h"
#include "utils/async/attempts.h"
#include "views/flights/chart_opener.h"

#include <QCoro/QCoroTask>

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class ApiService;
class AppButton;
class DeviceService;
class PlainLabel;
class QGridLayout;
class QLabel;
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
// mode, the timekeeper and this installation's id. Its widgets are built once
// and take the services' values whenever they notify.
class FlightView : public QWidget {
    Q_OBJECT
public:
    FlightView(ServiceRegistry &registry, std::function<void()> onReturnHome, std::function<void()> onListFlights,
               FlightViewSeams seams = {}, QWidget *parent = nullptr);
    ~FlightView() override;

    bool showsSendForm() const { return m_showSendForm; }

protected:
    void changeEvent(QEvent *event) override;
    // Asks the window to open the chart page ahead of a tap on a flight.
    void showEvent(QShowEvent *event) override;

private:
    class ActionCard;
    class ValueItem;
    class StatusItem;

    void buildContent(QWidget *columnWidget, QVBoxLayout *column);
    // A read of the logger that failed, with the way to read again.
    QWidget *buildReadFailure(QWidget *parent);
    QWidget *buildLastFlightSection(QWidget *parent);
    QWidget *buildActionRow(QWidget *parent);
    QWidget *buildStatusSection(QWidget *parent);
    QWidget *buildCompetitionStrip(QWidget *parent);
    // Sets every widget to the services' values.
    void refresh();
    FlightRules::LastFlightShown lastFlightShown() const;
    void refreshReadFailure();
    bool reloadRunning() const;
    void refreshLastFlight();
    void refreshActions();
    void refreshStatus();
    // The status strip's items as shown, each with the units it spans.
    QList<std::pair<QWidget *, int>> statusItems() const;
    // The units of a strip's row at its present width.
    int statusUnits() const;
    void placeStatusItems();
    void refreshCompetition();
    void plotThisFlight();
    void openHardwareStatus();
    // Reads the logger's state again; one at a time.
    QCoro::Task<void> reloadDeviceData();
    void returnFocusAfterReload();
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
    int m_statusUnits = 0;
    // The session a running reload reads for; none when none runs.
    std::optional<Attempts::Token> m_reloadSession;
    Attempts m_reloads;
    bool m_reloadHadFocus = false;

    QStackedWidget *m_stack;
    QScrollArea *m_scroll;
    // The scrolling page that holds the send form.
    QPointer<QWidget> m_sendPage;

    QWidget *m_readFailure = nullptr; // a card of this screen
    QLabel *m_readFailureIcon = nullptr;
    PlainLabel *m_readFailureText = nullptr;
    AppButton *m_reloadButton = nullptr;
    PlainLabel *m_lastFlightMessage = nullptr;
    PlainLabel *m_lastFlightCaption = nullptr;
    QWidget *m_flightGrid = nullptr;
    ValueItem *m_flightNumber = nullptr;
    ValueItem *m_flightTime = nullptr;
    ValueItem *m_height = nullptr;
    ValueItem *m_motorTime = nullptr;
    ValueItem *m_firmware = nullptr;
    ValueItem *m_launchTime = nullptr;
    QWidget *m_actionRow = nullptr;
    ActionCard *m_plotCard = nullptr;
    ActionCard *m_secondCard = nullptr;
    QWidget *m_statusSection = nullptr;
    PlainLabel *m_statusCaption = nullptr;
    QWidget *m_statusStrip = nullptr;
    QGridLayout *m_statusGrid = nullptr;
    StatusItem *m_fwStatus = nullptr;
    StatusItem *m_uiStatus = nullptr;
    StatusItem *m_serialStatus = nullptr;
    StatusItem *m_rtcStatus = nullptr;
    StatusItem *m_flashStatus = nullptr;
    QWidget *m_competitionStrip = nullptr;
    StatusItem *m_timekeeper = nullptr;
    StatusItem *m_deviceItem = nullptr;
};
