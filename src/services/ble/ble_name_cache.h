#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

class PreferencesStore;

// The logger names and short ids learned so far, by lower-case device id,
// kept in the preferences store. Loading starts at construction; entries
// learned before it ends win over the stored ones.
class BleNameCache : public QObject {
    Q_OBJECT
public:
    // Without a store both caches live in memory only.
    explicit BleNameCache(PreferencesStore *store, QObject *parent = nullptr);

    bool isLoaded() const { return m_loaded; }
    std::optional<QString> name(const QString &id) const;
    std::optional<QString> macId(const QString &id) const;

    // A learned name (trimmed) or short id; an empty or unchanged one is ignored.
    void setName(const QString &id, const QString &name);
    void setMacId(const QString &id, const QString &macId);

signals:
    // An entry changed (key lower case), after it was handed to the store.
    void nameLearned(const QString &key, const QString &name);
    void macIdLearned(const QString &key, const QString &macId);

private:
    void load();
    // False when the value is empty or already known.
    bool learn(QHash<QString, QString> &cache, const QString &storeKey, const QString &key, const QString &value);
    void persist(const QString &storeKey, const QHash<QString, QString> &cache);

    PreferencesStore *m_store = nullptr;
    QHash<QString, QString> m_names;
    QHash<QString, QString> m_macIds;
    bool m_loaded = false;
    bool m_learnedBeforeLoad = false;
};
