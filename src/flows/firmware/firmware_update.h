#pragma once

#include "flows/firmware/firmware_flow_request.h"
#include "flows/firmware/flavor_row_text.h"
#include "flows/flow_screen.h"
#include "flows/step_guard.h"
#include "services/device/firmware_jobs.h"
#include "services/device/device_session.h"
#include "utils/async/attempts.h"
#include "utils/async/clock.h"
#include "utils/async/step_hold.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

class ApiService;
class FirmwareCacheRecord;
class NimbraService;
class PreferencesStore;
class SecretStore;
class ServiceRegistry;
class SettingsService;

// Updates the connected logger's firmware or web UI: lists the archives that
// fit it (from the cloud, else from the firmware cache), offers the Bluetooth
// firmware to an older logger, lets the user pick a ".bin" when beta firmware
// is allowed, uploads it and ends in a success state that leads back home. A
// handed-over ".bin" is uploaded directly.
class FirmwareUpdate : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kOkEnableDelay{3000};
    static constexpr std::chrono::milliseconds kAutoDoneDelay{15000};
    // Above this share sent, a failure other than a refusal counts as the reboot.
    static constexpr double kDoneShare = 0.9;

    enum class Shown { loading, updating, list };

    // What the update asks of the screen that shows it.
    class Screen : public FlowScreen {
    public:
        // Cancel and any other close answer no.
        virtual QCoro::Task<bool> confirm(QString title, QString text) = 0;
        // The index of the flavor chosen, or none.
        virtual QCoro::Task<std::optional<int>> chooseFlavor(QList<FlavorRowText> rows) = 0;
        // A ".bin" file's path, or none.
        virtual QCoro::Task<std::optional<QString>> pickBinFile() = 0;
        // The password typed for a beta archive, or none for Cancel.
        virtual QCoro::Task<std::optional<QString>> askZipPassword(QString errorText, QString initialText) = 0;
        virtual void showFailure(const QString &text, std::chrono::milliseconds duration) = 0;
        virtual void showNote(const QString &text, std::chrono::milliseconds duration) = 0;
        // A start that was refused (another firmware job runs).
        virtual void showCaution(const QString &text, std::chrono::milliseconds duration) = 0;
    };

    FirmwareUpdate(ServiceRegistry &registry, FirmwareFlowRequest request, Screen &screen,
                   SecretStore &secrets, QObject *parent = nullptr);
    ~FirmwareUpdate() override;

    // --- state
    Shown shown() const;
    bool isLoading() const { return m_isLoading; }
    bool isUpdating() const { return m_isUpdating; }
    bool updateComplete() const { return m_updateComplete; }
    // From an upload's start until its outcome is shown (OK active, or the
    // list back after a failure): the screen's job runs, nothing leaves it.
    bool jobRuns() const { return m_isUpdating && !m_updateComplete; }
    const QString &status() const { return m_status; }
    double progress() const { return m_progress; }
    const QList<QJsonObject> &firmwares() const { return m_firmwares; }
    // The browse row follows the beta setting.
    bool offersBrowse() const;
    const FirmwareFlowRequest &request() const { return m_request; }
    // What a row shows of an entry.
    static QString dateOf(const QJsonObject &entry);
    static bool isBleOffer(const QJsonObject &entry);

    // --- steps; taps outside the list do nothing
    // Once, after the screen's first frame.
    void start();
    void tapEntry(int index);
    void tapBrowse();
    void tapBack();
    void tapDone();

signals:
    void changed();

private:
    // --- list
    bool isBleDevice() const;
    QCoro::Task<void> checkOnlineUpdates();
    QCoro::Task<void> appendBleUpsellOnline(QList<QJsonObject> &list);
    QCoro::Task<void> fetchFirmwares();
    // Through the store alone: the flow may be gone while a record is read.
    static QCoro::Task<void> addCachedFirmware(FirmwareCacheRecord record, QList<QJsonObject> &list, bool beta);
    static QCoro::Task<void> addCachedBleOffer(FirmwareCacheRecord record, QList<QJsonObject> &list);

    // --- taps
    QCoro::Task<void> tapUiEntry(QJsonObject entry);
    // The archive on disk: its cached copy, else downloaded to a new temporary
    // folder. None after a failure (already reported).
    QCoro::Task<std::optional<QString>> archivePath(QJsonObject entry, std::chrono::milliseconds errorDuration);
    QCoro::Task<void> showFlavorsDialog(QJsonObject entry);
    // For the logger of `session`, chosen when the entry was tapped.
    QCoro::Task<void> startUpdate(QJsonObject entry, QString archivePath, std::optional<QString> flavor,
                                  std::optional<QString> zipPassword, DeviceSession::Token session);
    QCoro::Task<void> startDirectBinUpdate();
    QCoro::Task<void> startBrowsedBinUpdate();

    // --- upload
    // The job of an upload about to start; an empty hold (the refusal told)
    // while another firmware job runs.
    FirmwareJobs::Hold beginJob();
    // Shows the upload screen for a new upload; its token.
    Attempts::Token beginUpload(const QString &status);
    // The upload screen has no way out of its own until the upload's outcome:
    // held by the step that runs it, so that a step that stops on its way
    // (a guard, a failure, an exception) brings the list back.
    StepHold holdUploadScreen(Attempts::Token upload);
    std::function<void(double)> progressCallback(Attempts::Token upload);
    // The upload and its ending; logIgnored: a failure taken for the reboot is logged.
    QCoro::Task<void> upload(Attempts::Token upload, QByteArray bytes, QString name, bool logIgnored);
    void handleUpdateComplete(Attempts::Token upload);
    void applyFailureRule(Attempts::Token upload, const std::exception &error, bool logIgnored);
    // A step stopped because another logger (or none) is connected now.
    void tellLoggerChanged();

    // A step of the screen's own: the flow and its shown screen.
    StepGuard screenStep() const { return StepGuard(ScreenGuard(this, m_screen)); }
    // The same, for an upload while it is the current one.
    StepGuard uploadStep(Attempts::Token upload) const { return screenStep().with(m_uploads, upload); }

    // The busy ring for a step's duration: shown now, gone at the hold's end.
    StepHold holdLoading();
    void setLoadingState(bool loading);
    void setFirmwares(QList<QJsonObject> list);

    ApiService &m_api;
    NimbraService &m_nimbra;
    SettingsService &m_settings;
    PreferencesStore &m_store;
    Clock &m_clock;
    FirmwareFlowRequest m_request;
    Screen &m_screen;
    SecretStore &m_secrets;
    FirmwareJobs &m_jobs;

    bool m_isLoading = true;
    QString m_status;
    double m_progress = 0;
    QList<QJsonObject> m_firmwares;
    bool m_isUpdating = false;
    bool m_updateComplete = false;
    // Steps and reports of an older upload do nothing.
    Attempts m_uploads;
    Attempts::Token m_completedUpload;
    Timer m_okTimer;
    Timer m_doneTimer;
};
