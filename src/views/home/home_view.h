#pragma once

#include "services/ble/av_ble_device.h"
#include "services/device/api_service.h"
#include "widgets/view_guard.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AppButton;
class BleService;
class CircularProgress;
class Clock;
class FirmwareUpdateCheck;
class HomeDeviceList;
class HomeDevicesModel;
class IconButton;
class MdnsDiscoveryService;
class NimbraService;
class PlainLabel;
class QLabel;
class QStackedWidget;
class ServiceRegistry;
class SettingsService;
class TextField;

// View 0 of the main screen: finds loggers on the local network and by a
// Bluetooth scan, and connects to one over Wi-Fi (the address field or a LAN
// row) or Bluetooth (a Bluetooth row). Every new home view starts a search
// after its first frame; the search also clears the logger connected before.
class HomeView : public QWidget {
    Q_OBJECT
public:
    // What the device area shows; the first that applies.
    enum class Area { busy, searching, found, nothing };

    HomeView(ServiceRegistry &registry, std::function<void()> onConnected, std::function<void()> onOpenMaintenance,
             QWidget *parent = nullptr);
    ~HomeView() override;

    // --- state, for the screen's readers
    TextField *addressField() const { return m_address; }
    QString addressText() const;
    bool isBusy() const { return m_busy; }
    const std::optional<QString> &statusText() const { return m_statusText; }
    Area shownArea() const { return m_area; }
    // The text below the ring while busy, as shown.
    QString shownStatusText() const;
    HomeDeviceList *deviceList() const { return m_list; }
    HomeDevicesModel *deviceModel() const { return m_model; }
    IconButton *searchButton() const { return m_searchButton; }
    IconButton *connectButton() const { return m_connectButton; }

    // --- rules, pure
    // The firmware check's result as the dialog shows it; none: no dialog.
    static std::optional<QString> firmwareResultShown(const QString &result);
    // An address in the logger's own access-point network binds the traffic to it.
    static bool bindsToLoggerNetwork(const QString &address);

    // The device search; also run after the first frame and by the search button.
    QCoro::Task<void> startSearch();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // What a flow works for after a wait: the services (they outlive the view
    // in the app, not always in tests) and the logger's session it began in.
    // The session is the device data service's, so every home view the main
    // screen creates shares it.
    struct Session {
        QPointer<ApiService> api;
        QPointer<BleService> ble;
        QPointer<MdnsDiscoveryService> discovery;
        QPointer<SettingsService> settings;
        QPointer<NimbraService> nimbra;
        ApiService::SessionToken token;
        bool isCurrent() const;
        // After a change of session the flow made itself.
        void follow() { token = api->session(); }
    };
    Session session();

    // --- connecting
    QCoro::Task<void> fetchStatus();
    QCoro::Task<void> connectToDevice(QString address);
    QCoro::Task<void> connectBle(AvBleDevice device);
    static QCoro::Task<std::optional<AvBleDevice>> rescanFor(ViewGuard guard, QPointer<BleService> ble, Clock &clock,
                                                             AvBleDevice device);
    // Competition mode: the logger's pilot, with the assignment dialog when there is none.
    // The view is reached only while its guard holds.
    static QCoro::Task<void> checkPilot(HomeView *view, ViewGuard guard, Session session);
    // The end of a successful connection: the recovery dialog or the flight view.
    void finishConnected();

    // --- dialogs
    static QCoro::Task<void> reportFirmwareCheck(HomeView *view, ViewGuard guard, FirmwareUpdateCheck &check,
                                                 SettingsService &settings);
    QCoro::Task<void> showFirmwareDownloadDialog(QString shownDate);
    QCoro::Task<void> showRecoveryDialog();
    QCoro::Task<void> showTroubleshootDialog();
    static QWidget *troubleshootStep(const QString &title, const QString &body, QWidget *parent);

    // --- view
    void setBusy(bool busy);
    void setStatusText(std::optional<QString> text);
    void refreshArea();
    void onRowTapped(const QString &key);
    void showConnectionError(const QString &failureText);
    void retranslate();
    void repaintIcons();

    ApiService &m_api;
    BleService &m_ble;
    MdnsDiscoveryService &m_discovery;
    SettingsService &m_settings;
    NimbraService &m_nimbra;
    Clock &m_clock;
    std::function<void()> m_onConnected;
    std::function<void()> m_onOpenMaintenance;

    bool m_busy = false;
    std::optional<QString> m_statusText;
    Area m_area = Area::nothing;
    bool m_firstFrameSeen = false;

    QLabel *m_headerIcon;
    PlainLabel *m_headerLabel;
    IconButton *m_searchButton;
    TextField *m_address;
    QStackedWidget *m_connectSlot;
    IconButton *m_connectButton;
    CircularProgress *m_connectRing;
    // One page shown at a time; a hidden page takes no part in the layout, so
    // its texts are not measured (nor its fonts loaded) until it is shown.
    QWidget *m_pages;
    QWidget *m_busyPage;
    PlainLabel *m_busyText;
    QWidget *m_searchingPage;
    QWidget *m_foundPage;
    PlainLabel *m_foundLabel;
    CircularProgress *m_foundRing;
    HomeDeviceList *m_list;
    HomeDevicesModel *m_model;
    QWidget *m_nothingPage;
    PlainLabel *m_nothingText;
    AppButton *m_helpButton;
};
