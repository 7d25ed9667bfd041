#pragma once

#include "flows/connection/connection_flow.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ApiService;
class AppButton;
class BleService;
class CircularProgress;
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
// row) or Bluetooth (a Bluetooth row): draws its ConnectionFlow, forwards the
// taps and answers the flow with its dialogs and snack bars. Every new home
// view starts a search after its first frame.
class HomeView : public QWidget, private ConnectionFlow::Screen {
    Q_OBJECT
public:
    // What the device area shows; the first that applies. Idle: nothing found
    // and no search has looked yet (one was cut off before its discovery).
    enum class Area { busy, searching, found, nothing, idle };

    HomeView(ServiceRegistry &registry, std::function<void()> onConnected, std::function<void()> onOpenMaintenance,
             QWidget *parent = nullptr);
    ~HomeView() override;

    // --- state, for the screen's readers
    TextField *addressField() const { return m_address; }
    QString addressText() const;
    ConnectionFlow &flow() const { return *m_flow; }
    bool isBusy() const { return m_flow->isBusy(); }
    const std::optional<QString> &statusText() const { return m_flow->statusText(); }
    Area shownArea() const { return m_area; }
    // The text below the ring while busy, as shown.
    QString shownStatusText() const;
    HomeDeviceList *deviceList() const { return m_list; }
    HomeDevicesModel *deviceModel() const { return m_model; }
    IconButton *searchButton() const { return m_searchButton; }
    IconButton *connectButton() const { return m_connectButton; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // --- the flow's screen
    bool isShown() const override { return isVisible(); }
    void showAddress(const QString &address) override;
    QCoro::Task<void> tellFirmwareSaved(QString shown) override;
    QCoro::Task<void> assignPilot(QString serial) override;
    void tellClockSynced() override;
    void tellConnectionError(const QString &failureText) override;
    void showRecovery() override;
    void showConnected() override;

    // --- dialogs
    QCoro::Task<void> showFirmwareDownloadDialog(QString shownDate);
    QCoro::Task<void> showRecoveryDialog();
    QCoro::Task<void> showTroubleshootDialog();
    static QWidget *troubleshootStep(const QString &title, const QString &body, QWidget *parent);

    // --- view
    void onFlowChanged();
    void giveFocusBack();
    void refreshArea();
    void onRowTapped(const QString &key);
    void retranslate();
    void repaintIcons();

    ApiService &m_api;
    BleService &m_ble;
    MdnsDiscoveryService &m_discovery;
    SettingsService &m_settings;
    NimbraService &m_nimbra;
    std::function<void()> m_onConnected;
    std::function<void()> m_onOpenMaintenance;
    // Ends before the screen it asks.
    std::shared_ptr<ConnectionFlow> m_flow;

    Area m_area = Area::nothing;
    bool m_firstFrameSeen = false;
    bool m_shownBusy = false;
    // The focus when a connection began, and where hiding the rows handed it.
    QPointer<QWidget> m_focusBeforeBusy;
    QPointer<QWidget> m_focusWhileBusy;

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
    QWidget *m_idlePage;
};
