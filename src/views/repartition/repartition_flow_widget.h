#pragma once

#include "services/ble/av_ble_device.h"
#include "services/device/api_service.h"
#include "utils/archive/firmware_archive.h"
#include "utils/archive/flavor_folders.h"
#include "utils/async/clock.h"
#include "views/repartition/repartition_rules.h"
#include "widgets/back_request.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ApiService;
class BleService;
class IconButton;
class QVBoxLayout;
class ServiceRegistry;

// Moves an older logger to Bluetooth firmware: phase 1 uploads the
// repartition image, the logger reboots into recovery firmware, the flow finds
// it again (Bluetooth advertisement first, then status polls over Wi-Fi), and
// phase 2 uploads a flavor of a cached Bluetooth firmware archive.
class RepartitionFlowWidget : public QWidget, public BackRequestGate {
    Q_OBJECT
public:
    using BleZipOption = RepartitionRules::BleZipOption;

    // What tests replace: opening a cached archive (the beta one asks for its
    // password; none when the user cancelled) and the file-open dialog.
    struct Seams {
        std::function<QCoro::Task<std::optional<FirmwareArchive>>(QWidget *context, QByteArray bytes, bool beta)>
            openZip;
        std::function<QCoro::Task<std::optional<QString>>(QWidget *context)> pickBinFile;
    };

    RepartitionFlowWidget(ServiceRegistry &registry, bool startInRecovery, std::function<void()> onBack,
                          std::function<void()> onGoHome, QWidget *parent = nullptr);
    ~RepartitionFlowWidget() override;

    // Before the view is shown.
    void setSeams(Seams seams);

    RepartitionPhase phase() const { return m_phase; }
    const QString &status() const { return m_status; }
    const std::optional<QString> &error() const { return m_error; }
    double progress() const { return m_progress; }
    bool showHint() const { return m_showHint; }
    int pollCount() const { return m_pollCount; }
    const QList<FirmwareFlavor> &flavors() const { return m_flavors; }
    const std::optional<QString> &zipLabel() const { return m_zipLabel; }
    IconButton *backButton() const { return m_back; }
    // As the back arrow: refused during the reboot wait, the polling and the second upload.
    bool acceptsBackRequest() const override { return RepartitionRules::backArrowEnabled(m_phase); }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Flow steps.
    QCoro::Task<void> runPhase1();
    void onPhase1Progress(double fraction, const std::shared_ptr<bool> &movedOn);
    QCoro::Task<void> onPhase1Done();
    QCoro::Task<void> startSearch();
    void startWifiPolling();
    QCoro::Task<void> pollStatus();
    QCoro::Task<void> switchToBle(AvBleDevice device);
    QCoro::Task<void> switchToRecordedLogger();
    void onBleServiceUpdate();
    void stopBleSubscription();
    QCoro::Task<void> onDeviceReady();
    QCoro::Task<void> uploadFirmware(QByteArray bytes, QString fileName);
    void onPhase2Done();
    QCoro::Task<void> showUploadFailedAndGoHome(QString errorText);
    void endPolling();
    void startScan();
    void stopScan();
    void bindToWifi(const QString &logPrefix);
    void fail(const QString &errorText);
    bool current() const;

    // Firmware selection.
    QCoro::Task<QList<BleZipOption>> cachedBleZipOptions();
    QCoro::Task<std::optional<BleZipOption>> askBleZipVersion(QList<BleZipOption> options);
    QCoro::Task<void> selectFromZip(FirmwareFlavor flavor);
    QCoro::Task<void> browseAndUpload();

    // Screen.
    void rebuild();
    void refreshProgress();
    QWidget *buildPhaseRow();
    QWidget *buildChip(const QString &label, const QString &caption, bool highlighted);
    QWidget *buildTroubleshootHint();
    QWidget *buildFirmwareSelector();
    QWidget *buildProgressColumn(bool withBar);

    ServiceRegistry &m_registry;
    ApiService &m_api;
    BleService &m_ble;
    Clock &m_clock;
    const bool m_startInRecovery;
    const std::function<void()> m_onBack;
    const std::function<void()> m_onGoHome;
    Seams m_seams;
    ApiService::SessionToken m_session;
    // The logger's name before it was repartitioned (its adverts may not say it).
    std::optional<QString> m_knownName;

    RepartitionPhase m_phase = RepartitionPhase::uploading;
    double m_progress = 0;
    QString m_status;
    std::optional<QString> m_error;
    Timer m_pollTimer;
    int m_pollCount = 0;
    bool m_pollingEnded = false;
    bool m_switching = false;
    QList<FirmwareFlavor> m_flavors;
    std::optional<FirmwareArchive> m_archive;
    std::optional<QString> m_zipLabel;
    // Every logger in recovery firmware seen since the reboot wait, first seen first.
    QList<AvBleDevice> m_recoveryLoggers;
    bool m_showHint = false;
    bool m_hintOpen = false;
    bool m_started = false;
    QMetaObject::Connection m_bleListener;

    IconButton *m_back = nullptr;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_bodyLayout = nullptr;
    // Parts of the shown phase that change without a rebuild.
    class PlainLabel *m_statusLabel = nullptr;
    class LinearProgress *m_bar = nullptr;
    class QLabel *m_percent = nullptr;
};
