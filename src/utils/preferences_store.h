#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class QSettings;

// The key-value preferences store: a per-user INI file. Every operation
// answers on a later turn of the event loop, as a real asynchronous store
// would.
// An asynchronous operation reads or writes at once and only its answer waits,
// so operations issued together take effect in order, and a store destroyed
// before an answer arrives is not touched again. Callers must not call a store
// that may be gone.
class PreferencesStore {
public:
    // The per-user store of this application.
    PreferencesStore();
    // A store in the given INI file (tests use a temporary folder).
    explicit PreferencesStore(const QString &iniPath);
    ~PreferencesStore();

    QCoro::Task<std::optional<QString>> getString(QString key);
    QCoro::Task<std::optional<bool>> getBool(QString key);
    QCoro::Task<void> setString(QString key, QString value);
    QCoro::Task<void> setBool(QString key, bool value);
    QCoro::Task<void> remove(QString key);

    QString filePath() const;

private:
    std::optional<QString> stringSync(const QString &key) const;
    std::optional<bool> boolSync(const QString &key) const;
    void setStringSync(const QString &key, const QString &value);
    void setBoolSync(const QString &key, bool value);
    void removeSync(const QString &key);

    std::unique_ptr<QSettings> m_settings;
};
