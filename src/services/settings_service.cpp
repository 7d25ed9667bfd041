/*
 * Holds the settings in memory, with defaults until load() has read the stored values, and writes
 * changes back to the store. An update sets its field, notes the key if the load is still running,
 * waits for the write and then notifies. load() fills only the fields whose keys were not noted,
 * so an early change wins over the older stored value. The load and the updates take a QPointer at
 * their start, which tells them after the waits whether the service is still there.
 */
#include "services/settings_service.h"

#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"

#include <QPointer>

SettingsService::SettingsService(ServiceRegistry &registry)
    : SettingsService(registry.get<PreferencesStore>())
{
}

SettingsService::SettingsService(PreferencesStore &store)
    : m_store(store), m_venteloUrl(defaultVenteloUrl()), m_tessaroUrl(defaultTessaroUrl())
{
    // The lambda captures nothing and takes the service as a parameter: a coroutine's parameters
    // are copied into its frame, while captures would go with the temporary lambda at the end of
    // this statement.
    [](SettingsService *self) -> QCoro::Task<void> {
        try {
            co_await self->load();
        } catch (const std::exception &e) {
            // Nobody awaits this task, so a failed read ends here in the log; m_loaded stays false
            // and the fields keep their defaults or updated values.
            debugPrint(QStringLiteral("Error in SettingsService.load: ") + failureText(e));
        }
    }(this);
}

QString SettingsService::defaultVenteloUrl()
{
    // The macro has to be a string literal, since QStringLiteral builds the text at compile time.
    return QStringLiteral(ALTROVA_DEFAULT_VENTELO_URL);
}

QString SettingsService::defaultTessaroUrl()
{
    return QStringLiteral(ALTROVA_DEFAULT_TESSARO_URL);
}

QCoro::Task<void> SettingsService::load()
{
    // The service may go away while the store answers; touch it only if it is still there.
    QPointer<SettingsService> self(this);
    // The reads after the first wait go through this reference and not through the service's
    // member. The store has to stay alive until the last read.
    PreferencesStore &store = m_store;
    const auto venteloUrl = co_await store.getString(QStringLiteral("venteloUrl"));
    const auto tessaroUrl = co_await store.getString(QStringLiteral("tessaroUrl"));
    const auto competitionMode = co_await store.getBool(QStringLiteral("isCompetitionMode"));
    const auto allowBeta = co_await store.getBool(QStringLiteral("allowBetaFirmware"));
    const auto usePlotly = co_await store.getBool(QStringLiteral("usePlotly"));
    const auto competitionId = co_await store.getString(QStringLiteral("competitionId"));
    const auto competitionName = co_await store.getString(QStringLiteral("competitionName"));
    (void)co_await store.getString(QStringLiteral("competitionFolder"));
    const auto competitionUuid = co_await store.getString(QStringLiteral("competitionUuid"));
    const auto judgeName = co_await store.getString(QStringLiteral("judgeName"));
    // One check after the last read is enough, as the reads use only the store; everything from
    // here on uses the service.
    if (!self)
        co_return;

    // After updateTessaroUrl("x") during the load the set holds "tessaroUrl": that field keeps
    // "x", and the others take their stored values or defaults.
    const auto keep = [this](const char *key) { return m_changedBeforeLoad.contains(QLatin1String(key)); };
    if (!keep("venteloUrl"))
        m_venteloUrl = venteloUrl.value_or(defaultVenteloUrl());
    if (!keep("tessaroUrl"))
        m_tessaroUrl = tessaroUrl.value_or(defaultTessaroUrl());
    if (!keep("isCompetitionMode"))
        m_isCompetitionMode = competitionMode.value_or(false);
    if (!keep("allowBetaFirmware"))
        m_allowBetaFirmware = allowBeta.value_or(false);
    // An absent key means on here, unlike the two switches above, which are off by default.
    if (!keep("usePlotly"))
        m_usePlotly = usePlotly.value_or(true);
    if (!keep("competitionId"))
        m_competitionId = competitionId;
    if (!keep("competitionName"))
        m_competitionName = competitionName;
    if (!keep("competitionUuid"))
        m_competitionUuid = competitionUuid;
    if (!keep("judgeName"))
        m_judgeName = judgeName;
    // Set and cleared before notifying, so that an update made by a listener no longer notes its
    // key.
    m_loaded = true;
    m_changedBeforeLoad.clear();
    notifyListeners();
}

QCoro::Task<void> SettingsService::updateTessaroUrl(QString url)
{
    QPointer<SettingsService> self(this);
    m_tessaroUrl = url;
    // Noted before the wait: the load may end while the write is pending and has to find the key.
    if (!m_loaded)
        m_changedBeforeLoad.insert(QStringLiteral("tessaroUrl"));
    co_await m_store.setString(QStringLiteral("tessaroUrl"), url);
    if (self)
        notifyListeners();
}

QCoro::Task<void> SettingsService::updateVenteloUrl(QString url)
{
    QPointer<SettingsService> self(this);
    m_venteloUrl = url;
    if (!m_loaded)
        m_changedBeforeLoad.insert(QStringLiteral("venteloUrl"));
    co_await m_store.setString(QStringLiteral("venteloUrl"), url);
    if (self)
        notifyListeners();
}

QCoro::Task<void> SettingsService::updateUsePlotly(bool value)
{
    QPointer<SettingsService> self(this);
    m_usePlotly = value;
    if (!m_loaded)
        m_changedBeforeLoad.insert(QStringLiteral("usePlotly"));
    co_await m_store.setBool(QStringLiteral("usePlotly"), value);
    if (self)
        notifyListeners();
}

QCoro::Task<void> SettingsService::updateAllowBetaFirmware(bool value)
{
    QPointer<SettingsService> self(this);
    m_allowBetaFirmware = value;
    if (!m_loaded)
        m_changedBeforeLoad.insert(QStringLiteral("allowBetaFirmware"));
    co_await m_store.setBool(QStringLiteral("allowBetaFirmware"), value);
    if (self)
        notifyListeners();
}

QCoro::Task<void> SettingsService::updateCompetitionMode(bool value)
{
    QPointer<SettingsService> self(this);
    m_isCompetitionMode = value;
    if (!m_loaded)
        m_changedBeforeLoad.insert(QStringLiteral("isCompetitionMode"));
    co_await m_store.setBool(QStringLiteral("isCompetitionMode"), value);
    if (self)
        notifyListeners();
}

QCoro::Task<void> SettingsService::updateJudgeName(std::optional<QString> name)
{
    QPointer<SettingsService> self(this);
    const QString trimmed = name ? name->trimmed() : QString();
    // Noted for both branches, since removing the name is a change too and the load must not bring
    // the old one back.
    if (!m_loaded)
        m_changedBeforeLoad.insert(QStringLiteral("judgeName"));
    // A missing name and one of blanks only both remove the key; " AB " is stored as "AB".
    if (trimmed.isEmpty()) {
        m_judgeName.reset();
        co_await m_store.remove(QStringLiteral("judgeName"));
    } else {
        m_judgeName = trimmed;
        co_await m_store.setString(QStringLiteral("judgeName"), trimmed);
    }
    if (self)
        notifyListeners();
}

QCoro::Task<void> SettingsService::writeOptional(PreferencesStore &store, QString key, std::optional<QString> value)
{
    if (value)
        co_await store.setString(key, *value);
    else
        co_await store.remove(key);
}

QCoro::Task<void> SettingsService::updateCompetition(std::optional<QString> id, std::optional<QString> name,
                                                     std::optional<QString> folder, std::optional<QString> uuid)
{
    QPointer<SettingsService> self(this);
    m_competitionId = id;
    m_competitionName = name;
    if (!id)
        m_competitionUuid.reset();
    else if (uuid)
        m_competitionUuid = uuid;
    // The folder's key is not noted, since load() reads it without keeping it in a field.
    if (!m_loaded) {
        m_changedBeforeLoad.insert(QStringLiteral("competitionId"));
        m_changedBeforeLoad.insert(QStringLiteral("competitionName"));
        m_changedBeforeLoad.insert(QStringLiteral("competitionUuid"));
    }
    // Copied now, because the field may change during the writes below; what gets written is the
    // value as this call left it.
    const auto newUuid = m_competitionUuid;
    PreferencesStore &store = m_store;
    // The writes run in this order, the next one starting when the one before has ended, and they
    // use only locals and parameters.
    co_await writeOptional(store, QStringLiteral("competitionId"), id);
    co_await writeOptional(store, QStringLiteral("competitionName"), name);
    co_await writeOptional(store, QStringLiteral("competitionFolder"), folder);
    co_await writeOptional(store, QStringLiteral("competitionUuid"), newUuid);
    if (self)
        notifyListeners();
}
