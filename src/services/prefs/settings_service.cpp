/*
 * Keeps the app's settings in memory and writes changes to the preferences store. The constructor
 * fills in defaults and starts load(), which reads the keys one after another and then sets the
 * fields in one go. An update sets its fields at once, starts the write and hands it to saved(),
 * which notes the changed keys while the load is running and notifies after the write. load()
 * skips the noted keys, so an early change is not overwritten by the older stored value.
 */
#include "services/prefs/settings_service.h"

#include "build_info.h"
#include "utils/async/background_task.h"
#include "utils/async/lifetime_guard.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"

#include <QScopeGuard>

#include <type_traits>

SettingsService::SettingsService(ServiceRegistry &registry)
    : SettingsService(registry.get<PreferencesStore>())
{
}

SettingsService::SettingsService(PreferencesStore &store)
    : m_store(store), m_venteloUrl(defaultVenteloUrl()), m_tessaroUrl(defaultTessaroUrl())
{
    // The defaults must be in place before this call, since load() runs right here up to its first
    // wait.
    runInBackground(load(), QStringLiteral("SettingsService.load"));
}

QCoro::Task<void> SettingsService::whenLoaded() const
{
    // The local copy shares its completion with the member and lives in the coroutine's frame, so
    // the wait does not depend on the service. After a failed load isLoaded() is still false when
    // this ends.
    const Completer<void> ended = m_loadEnded;
    co_await ended;
}

QString SettingsService::defaultVenteloUrl()
{
    return QString::fromUtf8(BuildInfo::kDefaultVenteloUrl);
}

QString SettingsService::defaultTessaroUrl()
{
    return QString::fromUtf8(BuildInfo::kDefaultTessaroUrl);
}

QCoro::Task<void> SettingsService::load()
{
    // The service may go away while the store answers, and the store after it:
    // stop at once, touching neither.
    const LifetimeGuard self(this);
    PreferencesStore &store = m_store;
    // Every ending of the load, a failure too, lets its waiters go on.
    const auto ended = qScopeGuard([loadEnded = m_loadEnded]() mutable { loadEnded.complete(); });
    // No field is assigned until all the reads are in: a getter called meanwhile gives a default
    // or an updated value, not a half-loaded set.
    const auto venteloUrl = co_await store.getString(QStringLiteral("venteloUrl"));
    if (!self)
        co_return;
    const auto tessaroUrl = co_await store.getString(QStringLiteral("tessaroUrl"));
    if (!self)
        co_return;
    const auto competitionMode = co_await store.getBool(QStringLiteral("isCompetitionMode"));
    if (!self)
        co_return;
    const auto allowBeta = co_await store.getBool(QStringLiteral("allowBetaFirmware"));
    if (!self)
        co_return;
    const auto usePlotly = co_await store.getBool(QStringLiteral("usePlotly"));
    if (!self)
        co_return;
    const auto competitionId = co_await store.getString(QStringLiteral("competitionId"));
    if (!self)
        co_return;
    const auto competitionName = co_await store.getString(QStringLiteral("competitionName"));
    if (!self)
        co_return;
    (void)co_await store.getString(QStringLiteral("competitionFolder"));
    if (!self)
        co_return;
    const auto competitionUuid = co_await store.getString(QStringLiteral("competitionUuid"));
    if (!self)
        co_return;
    const auto judgeName = co_await store.getString(QStringLiteral("judgeName"));
    if (!self)
        co_return;

    // Keys are kept one by one: after an early updateUsePlotly(false) a stored true is ignored,
    // while the other fields still take their stored values.
    const auto keep = [this](const char *key) { return m_changedBeforeLoad.contains(QLatin1String(key)); };
    if (!keep("venteloUrl"))
        m_venteloUrl = venteloUrl.value_or(defaultVenteloUrl());
    if (!keep("tessaroUrl"))
        m_tessaroUrl = tessaroUrl.value_or(defaultTessaroUrl());
    if (!keep("isCompetitionMode"))
        m_isCompetitionMode = competitionMode.value_or(false);
    if (!keep("allowBetaFirmware"))
        m_allowBetaFirmware = allowBeta.value_or(false);
    if (!keep("usePlotly"))
        m_usePlotly = usePlotly.value_or(true);
    // The optional fields take the result as it is: an absent key gives none, with no default put
    // in.
    if (!keep("competitionId"))
        m_competitionId = competitionId;
    if (!keep("competitionName"))
        m_competitionName = competitionName;
    if (!keep("competitionUuid"))
        m_competitionUuid = competitionUuid;
    if (!keep("judgeName"))
        m_judgeName = judgeName;
    // Both lines come before the notification, so a listener that asks isLoaded() or starts an
    // update finds the load finished. Waiters of whenLoaded() go on later still, when the scope
    // guard runs at the end of this coroutine.
    m_loaded = true;
    m_changedBeforeLoad.clear();
    notifyListeners();
}

// The write has already been started by the caller; only its end is awaited here. The keys are
// noted before that wait, because the load may end during it and must find them.
QCoro::Task<void> SettingsService::saved(QStringList keys, QCoro::Task<void> write)
{
    const LifetimeGuard self(this);
    if (!m_loaded) {
        for (const QString &key : keys)
            m_changedBeforeLoad.insert(key);
    }
    co_await write;
    if (self)
        notifyListeners();
}

// A plain function, not a coroutine: the reference to the field is used up before it returns and
// is not held across a wait. The field's type picks the store call, setBool for a bool and
// setString for a QString.
template <class T>
QCoro::Task<void> SettingsService::update(T &field, T value, QString key)
{
    field = value;
    if constexpr (std::is_same_v<T, bool>)
        return saved({key}, m_store.setBool(key, value));
    else
        return saved({key}, m_store.setString(key, value));
}

QCoro::Task<void> SettingsService::updateTessaroUrl(QString url)
{
    return update(m_tessaroUrl, std::move(url), QStringLiteral("tessaroUrl"));
}

QCoro::Task<void> SettingsService::updateVenteloUrl(QString url)
{
    return update(m_venteloUrl, std::move(url), QStringLiteral("venteloUrl"));
}

QCoro::Task<void> SettingsService::updateUsePlotly(bool value)
{
    return update(m_usePlotly, value, QStringLiteral("usePlotly"));
}

QCoro::Task<void> SettingsService::updateAllowBetaFirmware(bool value)
{
    return update(m_allowBetaFirmware, value, QStringLiteral("allowBetaFirmware"));
}

QCoro::Task<void> SettingsService::updateCompetitionMode(bool value)
{
    return update(m_isCompetitionMode, value, QStringLiteral("isCompetitionMode"));
}

QCoro::Task<void> SettingsService::updateJudgeName(std::optional<QString> name)
{
    // A name of blanks only counts as none: "  " trims to empty, so the field is reset and the key
    // removed, while " J1 " is kept and stored as "J1".
    const QString trimmed = name ? name->trimmed() : QString();
    if (trimmed.isEmpty())
        m_judgeName.reset();
    else
        m_judgeName = trimmed;
    return saved({QStringLiteral("judgeName")}, writeOptional(m_store, QStringLiteral("judgeName"), m_judgeName));
}

// None is stored as an absent key, not as an empty text.
QCoro::Task<void> SettingsService::writeOptional(PreferencesStore &store, QString key, std::optional<QString> value)
{
    if (value)
        co_await store.setString(key, *value);
    else
        co_await store.remove(key);
}

QCoro::Task<void> SettingsService::writeCompetition(PreferencesStore &store, std::optional<QString> id,
                                                    std::optional<QString> name, std::optional<QString> folder,
                                                    std::optional<std::optional<QString>> uuid)
{
    // All of them go to the store here, in order, before the first wait: nothing
    // is left half-written, and the store is not touched once waiting begins.
    auto writeId = writeOptional(store, QStringLiteral("competitionId"), id);
    auto writeName = writeOptional(store, QStringLiteral("competitionName"), name);
    auto writeFolder = writeOptional(store, QStringLiteral("competitionFolder"), folder);
    std::optional<QCoro::Task<void>> writeUuid;
    if (uuid)
        writeUuid.emplace(writeOptional(store, QStringLiteral("competitionUuid"), *uuid));
    // The writes are already under way, so these waits only collect their ends. An exception from
    // one goes on to saved(), which then does not notify.
    co_await writeId;
    co_await writeName;
    co_await writeFolder;
    if (writeUuid)
        co_await *writeUuid;
}

QCoro::Task<void> SettingsService::updateCompetition(std::optional<QString> id, std::optional<QString> name,
                                                     std::optional<QString> folder, std::optional<QString> uuid)
{
    m_competitionId = id;
    m_competitionName = name;
    QStringList keys = {QStringLiteral("competitionId"), QStringLiteral("competitionName")};
    // Before the stored values are in, "unchanged" is the stored code, which the
    // field does not hold yet: leave the key alone and let the load fill the field.
    const bool uuidKnown = m_loaded || m_changedBeforeLoad.contains(QStringLiteral("competitionUuid"));
    std::optional<std::optional<QString>> uuidToWrite;
    // Example before the load has ended: id "7" without a uuid, and no earlier change of the code,
    // skips this block, so the key is neither written nor noted. With no id the block runs and
    // clears the code. After the load it also runs for an unchanged code and writes the field's
    // value again.
    if (!id || uuid || uuidKnown) {
        if (!id)
            m_competitionUuid.reset();
        else if (uuid)
            m_competitionUuid = uuid;
        // This sets the outer optional even when the field is none, which is what makes
        // writeCompetition() remove the key instead of leaving it alone.
        uuidToWrite = m_competitionUuid;
        keys << QStringLiteral("competitionUuid");
    }
    return saved(keys, writeCompetition(m_store, id, name, folder, uuidToWrite));
}
