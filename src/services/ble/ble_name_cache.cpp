/*
 * Keeps two maps in memory, names and short ids by device id, and mirrors each as one JSON object
 * text in the preferences store. Reads are answered from memory alone. A setter goes through
 * learn, which updates the map, starts a write of the whole map and reports whether a signal is
 * due. The constructor starts an asynchronous load that merges the stored entries in; until it
 * ends, m_loaded is false and m_learnedBeforeLoad records whether something was learned meanwhile.
 */
#include "services/ble/ble_name_cache.h"

#include "utils/async/lifetime_guard.h"
#include "utils/failures.h"
#include "utils/json_text.h"
#include "utils/preferences_store.h"

#include <QCoro/QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString kNameCacheKey = QStringLiteral("ble_name_cache");
const QString kMacIdCacheKey = QStringLiteral("ble_macid_cache");

// Throws on text that is not a JSON object, which load catches, so a damaged cache counts as an
// empty one. Values that are not strings are turned into text by jsonText.
QHash<QString, QString> parseCache(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw FormatException(QStringLiteral("cache is not a JSON object"));
    QHash<QString, QString> map;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        map.insert(it.key(), jsonText(it.value()));
    return map;
}

// Lower-cases the id because the setters store their keys that way; "AA:01" and "aa:01" find the
// same entry. An unknown id gives nullopt, not an empty text.
std::optional<QString> entry(const QHash<QString, QString> &cache, const QString &id)
{
    const auto it = cache.constFind(id.toLower());
    if (it == cache.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace

BleNameCache::BleNameCache(PreferencesStore *store, QObject *parent) : QObject(parent), m_store(store)
{
    load();
}

std::optional<QString> BleNameCache::name(const QString &id) const
{
    return entry(m_names, id);
}

std::optional<QString> BleNameCache::macId(const QString &id) const
{
    return entry(m_macIds, id);
}

// Trimming comes before the comparison in learn: with "Kite" known, " Kite " changes nothing and
// emits nothing, and a name of blanks alone counts as empty.
void BleNameCache::setName(const QString &id, const QString &name)
{
    const QString key = id.toLower();
    const QString trimmed = name.trimmed();
    if (learn(m_names, kNameCacheKey, key, trimmed))
        emit nameLearned(key, trimmed);
}

void BleNameCache::setMacId(const QString &id, const QString &macId)
{
    const QString key = id.toLower();
    if (learn(m_macIds, kMacIdCacheKey, key, macId))
        emit macIdLearned(key, macId);
}

bool BleNameCache::learn(QHash<QString, QString> &cache, const QString &storeKey, const QString &key,
                         const QString &value)
{
    // An absent key yields an empty string here, which cannot equal the non-empty value, so a new
    // id passes. Skipping unchanged values saves a store write and a signal on repeated answers.
    if (value.isEmpty() || cache.value(key) == value)
        return false;
    cache.insert(key, value);
    // The write below holds only what is in memory now, without the stored entries still being
    // loaded; the flag makes load write the merged map again.
    if (!m_loaded)
        m_learnedBeforeLoad = true;
    persist(storeKey, cache);
    return true;
}

// Writes the whole map, not the changed entry, and returns without waiting for the store.
void BleNameCache::persist(const QString &storeKey, const QHash<QString, QString> &cache)
{
    if (!m_store)
        return;
    QJsonObject object;
    for (auto it = cache.begin(); it != cache.end(); ++it)
        object.insert(it.key(), it.value());
    const QString text = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    // The lambda captures nothing and takes its data as parameters: those are copied into the
    // coroutine frame, whereas captures would die with the lambda object at the end of this
    // statement. The cache itself is not touched, so it may go away during the write, but the
    // store must outlive it.
    auto writing = [](PreferencesStore *store, QString k, QString t) -> QCoro::Task<void> {
        try {
            co_await store->setString(k, t);
        } catch (...) {
            // A cache that cannot be written is learned again next time.
        }
    }(m_store, storeKey, text);
    // Dropping a QCoro task does not cancel it; the write goes on by itself.
    Q_UNUSED(writing);
}

// Without a store there is nothing to wait for, so the cache counts as loaded at once. The name
// resolver does not start before that.
void BleNameCache::load()
{
    if (!m_store) {
        m_loaded = true;
        return;
    }
    auto loading = [](BleNameCache *self, LifetimeGuard alive, PreferencesStore *store) -> QCoro::Task<void> {
        std::optional<QHash<QString, QString>> names;
        std::optional<QHash<QString, QString>> macIds;
        try {
            const std::optional<QString> nameText = co_await store->getString(kNameCacheKey);
            // The guard is checked after each await, before self is used: the cache may be
            // destroyed while the store is reading.
            if (!alive)
                co_return;
            if (nameText && !nameText->isEmpty())
                names = parseCache(*nameText);
            const std::optional<QString> macText = co_await store->getString(kMacIdCacheKey);
            if (!alive)
                co_return;
            if (macText && !macText->isEmpty())
                macIds = parseCache(*macText);
        } catch (...) {
            // A broken cache is ignored; what it held is learned again.
        }
        if (!alive)
            co_return;
        // Entries learned while loading are newer than the stored ones.
        if (names) {
            // With {"aa":"Old","bb":"B"} stored and "aa" learned as "New" meanwhile, the merge
            // keeps "New" and adds "B". Merged entries emit no signal.
            for (auto it = names->begin(); it != names->end(); ++it) {
                if (!self->m_names.contains(it.key()))
                    self->m_names.insert(it.key(), it.value());
            }
        }
        if (macIds) {
            for (auto it = macIds->begin(); it != macIds->end(); ++it) {
                if (!self->m_macIds.contains(it.key()))
                    self->m_macIds.insert(it.key(), it.value());
            }
        }
        // Set after a failed read too, otherwise a broken cache would hold back name resolution
        // for good.
        self->m_loaded = true;
        if (self->m_learnedBeforeLoad) {
            // What was written meanwhile lacked the stored entries.
            self->persist(kNameCacheKey, self->m_names);
            self->persist(kMacIdCacheKey, self->m_macIds);
        }
    }(this, LifetimeGuard(this), m_store);
    Q_UNUSED(loading);
}
