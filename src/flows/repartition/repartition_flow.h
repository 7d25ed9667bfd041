#pragma once

#include "flows/flow_screen.h"
#include "flows/repartition/repartition_rules.h"
#include "flows/step_guard.h"
#include "services/ble/av_ble_device.h"
#include "services/device/api_service.h"
#include "services/device/firmware_jobs.h"
#include "services/device/firmware_upload.h"
#include "utils/archive/firmware_archive.h"
#include "utils/archive/flavor_folders.h"
#include "utils/async/attempts.h"
#include "utils/async/clock.h"
#include "utils/async/step_hold.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <optional>

class BleService;
class ServiceRegistry;

// Moves an older logger to Bluetooth firmware: phase 1 uploads the
// repartition image, the logger reboots into recovery firmware, the flow finds
// it again (Bluetooth advertisement first, then status polls over Wi-Fi), and
// phase 2 uploads a flavor of a cached Bluetooth firmware archive.
class RepartitionFlow : public QObject {
    Q_OBJECT
public:
    using BleZipOption = RepartitionRules::BleZipOption;

    // What the flow asks of the screen that shows it; every step stops once
    // the screen is no longer shown.
    class Screen : public FlowScreen {
    public:
        // One of several cached archives; none when the choice was dismissed.
        virtual QCoro::Task<std::optional<BleZipOption>> askBleZipVersion(QList<BleZipOption> options) = 0;
        // A cached archive opened (the beta one with its password); none when the user cancelled.
        virtual QCoro::Task<std::optional<FirmwareArchive>> openZip(QByteArray bytes, bool beta) = 0;
        // The path of a ".bin" the user picked; none when none was.
        virtual QCoro::Task<std::optional<QString>> pickBinFile() = 0;
        // Tells that the second upload failed; ends when the user closed the message.
        virtual QCoro::Task<void> showUploadFailed(QString errorText) = 0;
        // The flow did not start: another firmware job runs.
        virtual void tellStartRefused(QString text) = 0;
    };

    RepartitionFlow(ServiceRegistry &registry, Screen &screen, bool startInRecovery, QObject *parent = nullptr);
    // The flow ends with its screen: nothing of it goes on unseen. An image of
    // phase 1 still going out stops, so the logger keeps its firmware.
    ~RepartitionFlow() override;

    // After the screen's first frame: phase 1, or the device-ready step for a
    // logger already in recovery firmware; refused while another firmware job runs.
    void start();
    // Taps of the selector.
    QCoro::Task<void> selectFromZip(FirmwareFlavor flavor);
    QCoro::Task<void> browseAndUpload();

    RepartitionPhase phase() const { return m_phase; }
    const QString &status() const { return m_status; }
    const std::optional<QString> &error() const { return m_error; }
    double progress() const { return m_progress; }
    bool showHint() const { return m_showHint; }
    int pollCount() const { return m_pollCount; }
    const QList<FirmwareFlavor> &flavors() const { return m_flavors; }
    const std::optional<QString> &zipLabel() const { return m_zipLabel; }
    // An upload's image is out and its answer not yet in: the screen waits
    // for the device, and nothing leaves it.
    bool waitingForDevice() const
    {
        return (m_phase == RepartitionPhase::uploading || m_phase == RepartitionPhase::uploadingFw) && m_progress >= 1.0;
    }
    // The back arrow leaves only where nothing is under way; the screen holds
    // every other way out exactly while it does not.
    bool backEnabled() const
    {
        return RepartitionRules::backArrowEnabled(m_phase, m_pollCount) && !waitingForDevice();
    }

signals:
    void changed();
    // After the failed second upload was told: the home view.
    void homeRequested();

private:
    QCoro::Task<void> runPhase1();
    void onPhase1Progress(double fraction);
    QCoro::Task<void> onPhase1Done();
    QCoro::Task<void> startSearch();
    void startWifiPolling();
    QCoro::Task<void> pollStatus(Attempts::Token polling);
    QCoro::Task<void> switchToBle(AvBleDevice device);
    QCoro::Task<void> switchToRecordedLogger();
    void onBleServiceUpdate();
    void stopBleSubscription();
    QCoro::Task<void> onDeviceReady();
    QCoro::Task<void> uploadFirmware(QByteArray bytes, QString fileName);
    void onPhase2Done();
    QCoro::Task<void> showUploadFailedAndGoHome(QString errorText);
    QCoro::Task<QList<BleZipOption>> cachedBleZipOptions();
    // The polling's timer, attempt and hold end; endPolling also stops the
    // listener and the scan.
    void stopPolling();
    void endPolling();
    void startScan();
    void stopScan();
    // None shows "Error desconocido".
    void fail(const std::optional<QString> &errorText);
    // Taken by every step for its duration; when the last one ends, settle().
    StepHold holdStep();
    // No step runs any more: a flow whose screen is gone ends its job; one
    // whose screen is shown but that works on a logger whose session moved
    // on, or that is left where nothing leads anywhere, ends in the error phase.
    void settle();
    bool hasWayOut() const;
    // A step of the screen's own: the flow and its shown screen.
    StepGuard screenStep() const { return StepGuard(ScreenGuard(this, m_screen)); }
    // The same, on the logger the flow works on now. Phase 1 asks the logger
    // to restart, which ends its session: the waits for it to come back are
    // the screen's steps alone, and the session of the logger that came back
    // is the one of phase 2.
    StepGuard screenStepOnLogger() const { return screenStep().with(m_api, m_session); }

    ServiceRegistry &m_registry;
    Screen &m_screen;
    ApiService &m_api;
    BleService &m_ble;
    Clock &m_clock;
    const bool m_startInRecovery;
    ApiService::SessionToken m_session;
    // From the start to the done or error phase, the flow's end, or the last
    // step that finds its screen gone; an upload under way keeps a copy.
    FirmwareJobs::Hold m_job;
    // The logger's name before it was repartitioned (its adverts may not say it).
    std::optional<QString> m_knownName;

    RepartitionPhase m_phase = RepartitionPhase::uploading;
    double m_progress = 0;
    QString m_status;
    std::optional<QString> m_error;
    // Stops phase 1's upload while its image goes out.
    FirmwareUpload::AbortHandle m_phase1Abort;
    // Steps under way.
    int m_steps = 0;
    // The failed second upload led home: nothing is left to show.
    bool m_homeRequested = false;
    Timer m_pollTimer;
    // The Wi-Fi polling is current until "ready", the switch or the poll limit;
    // it is a step of its own between its ticks.
    Attempts m_polling;
    StepHold m_pollingStep;
    int m_pollCount = 0;
    QList<FirmwareFlavor> m_flavors;
    std::optional<FirmwareArchive> m_archive;
    std::optional<QString> m_zipLabel;
    // Every logger in recovery firmware seen since the reboot wait, first seen first.
    QList<AvBleDevice> m_recoveryLoggers;
    bool m_showHint = false;
    QMetaObject::Connection m_bleListener;
    // What the steps' holds check. Declared last, so it ends first: no hold
    // undoes anything into a flow whose members are going.
    Lifetime m_stepsLifetime;
};
