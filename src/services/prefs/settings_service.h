#pragma once

#include "utils/async/attempts.h"
#include "utils/async/completer.h"
#include "utils/notifier.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class PreferencesStore;
class ServiceRegistry;

// The persisted app settings. Created with defaults; the stored values load
// without being awaited and arrive with one notification.
class SettingsService : public Notifier {
    Q_OBJECT
public:
    explicit SettingsService(ServiceRegistry &registry);
    explicit SettingsService(PreferencesStore &store);

    const QString &venteloUrl() const { return m_venteloUrl; }
    const QString &tessaroUrl() const { return m_tessaroUrl; }
    bool isCompetitionMode() const { return m_isCompetitionMode; }
    bool allowBetaFirmware() const { return m_allowBetaFirmware; }
    bool usePlotly() const { return m_usePlotly; }
    const std::optional<QString> &competitionId() const { return m_competitionId; }
    const std::optional<QString> &competitionName() const { return m_competitionName; }
    const std::optional<QString> &competitionUuid() const { return m_competitionUuid; }
    const std::optional<QString> &judgeName() const { return m_judgeName; }

    // True once the stored values have been read.
    bool isLoaded() const { return m_loaded; }
    // Completes once the load has ended (at once when it has), also when the
    // service went meanwhile: a waiter checks that it is still there.
    QCoro::Task<void> whenLoaded() const;

    QCoro::Task<void> updateTessaroUrl(QString url);
    QCoro::Task<void> updateVenteloUrl(QString url);
    QCoro::Task<void> updateUsePlotly(bool value);
    QCoro::Task<void> updateAllowBetaFirmware(bool value);
    QCoro::Task<void> updateCompetitionMode(bool value);
    QCoro::Task<void> updateJudgeName(std::optional<QString> name);
    // uuid: none keeps the present competition code (unless id is none, which clears it).
    QCoro::Task<void> updateCompetition(std::optional<QString> id, std::optional<QString> name,
                                        std::optional<QString> folder,
                                        std::optional<QString> uuid = std::nullopt);

    // A competition choice in the making (the competition tab's selection or
    // its removal): starting one makes every earlier one stop at its next
    // check, also when the tab that started it is gone.
    Attempts::Token startCompetitionChoice() { return m_competitionChoices.start(); }
    bool isCurrentCompetitionChoice(Attempts::Token choice) const { return m_competitionChoices.isCurrent(choice); }

    static QString defaultVenteloUrl();
    static QString defaultTessaroUrl();

private:
    QCoro::Task<void> load();
    // Ends an update whose fields are already set: waits for the write, then notifies.
    QCoro::Task<void> saved(QStringList keys, QCoro::Task<void> write);
    // Sets one field and saves it under its key.
    template <class T>
    QCoro::Task<void> update(T &field, T value, QString key);
    static QCoro::Task<void> writeOptional(PreferencesStore &store, QString key, std::optional<QString> value);
    // uuid: none leaves "competitionUuid" as it is stored.
    static QCoro::Task<void> writeCompetition(PreferencesStore &store, std::optional<QString> id,
                                              std::optional<QString> name, std::optional<QString> folder,
                                              std::optional<std::optional<QString>> uuid);

    PreferencesStore &m_store;
    QString m_venteloUrl;
    QString m_tessaroUrl;
    bool m_isCompetitionMode = false;
    bool m_allowBetaFirmware = false;
    bool m_usePlotly = true;
    std::optional<QString> m_competitionId;
    std::optional<QString> m_competitionName;
    std::optional<QString> m_competitionUuid;
    std::optional<QString> m_judgeName;
    bool m_loaded = false;
    Completer<void> m_loadEnded;
    Attempts m_competitionChoices;
    // Keys changed by an update while the load was running: the load keeps the new values.
    QSet<QString> m_changedBeforeLoad;
};
