#pragma once

#include "services/cloud/cloud_http_client.h"
#include "services/cloud/firmware_update_check.h"
#include "services/competition/competition_status.h"
#include "utils/async/completer.h"
#include "utils/notifier.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

class Clock;
class PreferencesStore;
class ServiceRegistry;
class SettingsService;

// One flight's score as the cloud receives a copy of it.
struct FlightScoreRecord {
    // The competition the score was sent under ("comp_id", "comp_uuid"), read
    // with the rest of it: a choice made since does not move the copy.
    std::optional<QString> competitionId;
    std::optional<QString> competitionUuid;
    int pilotNumber = 0;
    QString serialId;
    int round = 0; // 99: the next round
    int group = 0; // 99: the next group
    int time = 0;  // minutes * 100 + seconds
    int height = 0;
    std::variant<int, double> landing = 0; // written as 0 or as a real number such as 10.0
    QString gt75m;                         // "Y" or "N"
    int penalty = 0;
    QString hwModel;
    QString fwVersion;
    int motorTime = 0;
    std::optional<QString> takeoffDatetime; // left out of the body when absent
    QString dateSent;
    QString deviceId;
    std::optional<QString> judgeName; // left out of the body when absent
};

// The client of the maker's cloud service: firmware archives and their cache,
// competitions, pilots and score copies. The base URL is read from the
// settings at each call. It never notifies.
//
// Pass records and other aggregates as named locals, never braced inside a
// co_await expression (GCC 12 destroys such temporaries twice).
class NimbraService : public Notifier, public FirmwareUpdateCheck {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDownloadReceiveTimeout{300000};

    explicit NimbraService(ServiceRegistry &registry);
    // documentsDir: where firmware archives are cached (empty: the user's documents folder).
    NimbraService(PreferencesStore &store, Clock &clock, QString documentsDir = {});
    ~NimbraService() override;

    QCoro::Task<QJsonArray> getFirmwareList(bool ble, bool beta, SettingsService &settings);
    QCoro::Task<QByteArray> downloadFirmware(QString url);
    QCoro::Task<QJsonArray> getCompetitions(SettingsService &settings);
    QCoro::Task<QList<QJsonObject>> getPilots(SettingsService &settings);
    QCoro::Task<CompetitionStatus> getCompetitionStatus(SettingsService &settings);
    // Fails with PilotModelConflictException when the logger already belongs to a pilot.
    QCoro::Task<void> updatePilotModel(QString serial, QString modelId, QString pilotNumber, SettingsService &settings);
    QCoro::Task<void> sendFlightData(FlightScoreRecord record, SettingsService &settings);

    // --- firmware cache
    // Never fails: "Actualizado", "Error comprobación: " + the failure, or the new archive's date (or name).
    // One check runs at a time; a call made meanwhile shares the running check's result when
    // that check covers the variants it wants, otherwise (beta switched on since) it waits
    // for it and then checks afresh.
    QCoro::Task<QString> checkAndDownloadFirmwareUpdate(SettingsService &settings) override;
    static QString firmwareCachePrefix(bool beta, bool ble);
    static QString firmwareArchiveName(bool beta, bool ble);
    QString documentsDir() const;

private:
    struct RunningCheck {
        bool beta = false;
        Completer<QString> done;
    };

    QCoro::Task<QString> runCheck(bool beta, SettingsService &settings);
    QCoro::Task<std::optional<QString>> checkAndCacheVariant(bool beta, bool ble, SettingsService &settings);

    static QString diagnoseDio(const HttpFailure &failure, const QUrl &url);
    // The request URL, or the failure "Tessaro URL not configured".
    static QUrl cloudUrl(const SettingsService &settings, const QString &pathAndQuery);
    static QJsonValue decodeJson(const CloudReply &reply);

    PreferencesStore &m_store;
    QString m_documentsDir;
    CloudHttpClient m_http;
    std::shared_ptr<RunningCheck> m_runningCheck;
};
