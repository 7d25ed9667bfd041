#pragma once

#include "utils/async/clock.h"
#include "views/firmware/firmware_zip.h"
#include "widgets/back_request.h"
#include "widgets/message_kind.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class ApiService;
class AppButton;
class CircularProgress;
class FirmwareRow;
class IconButton;
class LinearProgress;
class NimbraService;
class PlainLabel;
class PreferencesStore;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class ServiceRegistry;
class SettingsService;

// Updates the connected logger's firmware or web UI: lists the archives that
// fit it (from the cloud, else from the firmware cache), offers the Bluetooth
// firmware to an older logger, lets the user browse for a ".bin" when beta
// firmware is allowed, uploads with a progress screen and ends in a success
// state that leads back home. A handed-over ".bin" is uploaded directly.
class FirmwareUpdateFlow : public QWidget, public BackRequestGate {
    Q_OBJECT
public:
    struct Options {
        bool isUi = false;
        std::optional<QByteArray> bytes;
        std::optional<QString> fileName;
        std::function<void()> onBack;
        std::function<void()> onDone;
        std::function<void()> onBleUpsell;
    };
    // The dialogs a test scripts; empty members use the real ones.
    struct Seams {
        std::function<QCoro::Task<std::optional<QString>>(QWidget *)> pickBinFile;
        ZipPasswordPrompt zipPassword;
    };

    static constexpr std::chrono::milliseconds kOkEnableDelay{3000};
    static constexpr std::chrono::milliseconds kAutoDoneDelay{15000};
    // Above this share sent, a failure other than a refusal counts as the reboot.
    static constexpr double kDoneShare = 0.9;

    enum class Shown { loading, updating, list };

    FirmwareUpdateFlow(ServiceRegistry &registry, Options options, QWidget *parent = nullptr, Seams seams = Seams());
    ~FirmwareUpdateFlow() override;

    // --- state, for readers and tests
    Shown shown() const;
    bool isLoading() const { return m_isLoading; }
    bool isUpdating() const { return m_isUpdating; }
    bool updateComplete() const { return m_updateComplete; }
    const QString &status() const { return m_status; }
    double progress() const { return m_progress; }
    const QList<QJsonObject> &firmwares() const { return m_firmwares; }
    QList<FirmwareRow *> rows() const;
    IconButton *backButton() const { return m_back; }
    AppButton *doneButton() const { return m_doneButton; }
    LinearProgress *progressBar() const { return m_bar; }
    PlainLabel *percentLabel() const { return m_percent; }
    // The upload screen has no back arrow: a back request waits for its outcome.
    bool acceptsBackRequest() const override { return shown() != Shown::updating; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // --- list
    bool isBleDevice() const;
    QString cachePrefix() const;
    QString betaCachePrefix() const;
    QCoro::Task<void> checkOnlineUpdates();
    QCoro::Task<void> appendBleUpsellOnline(QList<QJsonObject> &list);
    QCoro::Task<void> fetchFirmwares();
    // Through the store alone: the view may be gone while a record is read.
    static QCoro::Task<void> addCachedFirmware(PreferencesStore &store, QList<QJsonObject> &list, QString prefix,
                                               bool beta);
    static QCoro::Task<std::optional<QString>> readRecord(PreferencesStore &store, QString key);

    // --- taps
    void onEntryTapped(int index);
    QCoro::Task<void> tapUiEntry(QJsonObject entry);
    // The archive on disk: its cached copy, else downloaded to a new temporary
    // folder. None after a failure (already reported).
    QCoro::Task<std::optional<QString>> archivePath(QJsonObject entry, std::chrono::milliseconds errorDuration);
    QCoro::Task<void> showFlavorsDialog(QJsonObject entry);
    QCoro::Task<void> startUpdate(QJsonObject entry, QString archivePath, std::optional<QString> flavor,
                                  std::optional<QString> zipPassword);
    QCoro::Task<void> startDirectBinUpdate();
    QCoro::Task<void> startBrowsedBinUpdate();
    QCoro::Task<bool> confirm(QString title, QString text);

    // --- upload
    // Shows the upload screen for a new upload; its generation number.
    quint64 beginUpload(const QString &status);
    bool isCurrentUpload(quint64 generation) const { return generation == m_generation; }
    std::function<void(double)> progressCallback(quint64 generation);
    QCoro::Task<void> upload(quint64 generation, QByteArray bytes, QString name);
    void handleUpdateComplete(quint64 generation);
    void applyFailureRule(quint64 generation, const std::exception &error, bool logIgnored);

    // --- view
    void setLoading(bool loading);
    void setFirmwares(QList<QJsonObject> list);
    void showSnack(MessageKind kind, const QString &text, std::chrono::milliseconds duration);
    void render();
    void rebuildList();
    void retranslate();
    static QCoro::Task<void> logFailures(QCoro::Task<void> task, QString what);

    ServiceRegistry &m_registry;
    ApiService &m_api;
    NimbraService &m_nimbra;
    SettingsService &m_settings;
    PreferencesStore &m_store;
    Clock &m_clock;
    Options m_options;
    Seams m_seams;
    bool m_started = false;

    bool m_isLoading = true;
    QString m_status;
    double m_progress = 0;
    QList<QJsonObject> m_firmwares;
    bool m_isUpdating = false;
    bool m_updateComplete = false;
    // Each upload's number: steps and reports of an older one do nothing.
    quint64 m_generation = 0;
    quint64 m_completedGeneration = 0;
    Timer m_okTimer;
    Timer m_doneTimer;
    bool m_listBuiltWithBrowse = false;

    QStackedWidget *m_pages;
    CircularProgress *m_ring;
    PlainLabel *m_statusLabel;
    LinearProgress *m_bar;
    PlainLabel *m_percent;
    AppButton *m_doneButton;
    IconButton *m_back;
    PlainLabel *m_title;
    QScrollArea *m_scroll;
    QVBoxLayout *m_rowsLayout;
    QList<FirmwareRow *> m_rows;
};
