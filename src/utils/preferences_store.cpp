/*
 * Keeps text and boolean preferences in an INI file through QSettings. The public coroutines
 * delegate to the Sync helpers, which do the actual access, and then suspend once before they
 * answer. Each change is flushed to the file before that wait.
 */
#include "utils/preferences_store.h"

#include <QCoro/QCoroTimer>
#include <QSettings>

#include <chrono>

namespace {
// The zero-length timer resumes the caller from the event loop, so no answer arrives unless a loop
// is running.
QCoro::Task<void> nextTurn()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}
} // namespace

// Qt builds the file's path from these two names; changing either one would leave the stored
// preferences behind in the old file.
PreferencesStore::PreferencesStore()
    : m_settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                             QStringLiteral("Altrova"), QStringLiteral("altrova")))
{
}

PreferencesStore::PreferencesStore(const QString &iniPath)
    : m_settings(std::make_unique<QSettings>(iniPath, QSettings::IniFormat))
{
}

// Defined here because the header only declares QSettings, and unique_ptr needs the complete type
// to delete it.
PreferencesStore::~PreferencesStore() = default;

// Each operation reads or writes when it is called and only its answer waits:
// after the wait nothing touches the store, which may be gone by then.
QCoro::Task<std::optional<QString>> PreferencesStore::getString(QString key)
{
    auto value = stringSync(key);
    co_await nextTurn();
    co_return value;
}

QCoro::Task<std::optional<bool>> PreferencesStore::getBool(QString key)
{
    auto value = boolSync(key);
    co_await nextTurn();
    co_return value;
}

QCoro::Task<void> PreferencesStore::setString(QString key, QString value)
{
    // A QCoro task starts running when called, so the write happens even if the caller never
    // awaits it. The by-value parameters live in the coroutine frame.
    setStringSync(key, value);
    co_await nextTurn();
}

QCoro::Task<void> PreferencesStore::setBool(QString key, bool value)
{
    setBoolSync(key, value);
    co_await nextTurn();
}

QCoro::Task<void> PreferencesStore::remove(QString key)
{
    removeSync(key);
    co_await nextTurn();
}

std::optional<QString> PreferencesStore::stringSync(const QString &key) const
{
    const QVariant v = m_settings->value(key);
    // Only a missing key gives none; a stored empty text is still a value.
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}

std::optional<bool> PreferencesStore::boolSync(const QString &key) const
{
    const QVariant v = m_settings->value(key);
    if (!v.isValid())
        return std::nullopt;
    // The variant may hold a bool just set or text read from the file; toString() gives "true" or
    // "false" for both.
    const QString text = v.toString();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt; // stored as another type
}

void PreferencesStore::setStringSync(const QString &key, const QString &value)
{
    m_settings->setValue(key, value);
    // Writes the change out now and also takes in changes other programs made to the file.
    m_settings->sync();
}

void PreferencesStore::setBoolSync(const QString &key, bool value)
{
    m_settings->setValue(key, value);
    m_settings->sync();
}

void PreferencesStore::removeSync(const QString &key)
{
    // Keys below this one go too: removing "a" also removes "a/b".
    m_settings->remove(key);
    m_settings->sync();
}

QString PreferencesStore::filePath() const
{
    return m_settings->fileName();
}
