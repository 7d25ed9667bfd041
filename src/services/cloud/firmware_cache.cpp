// The firmware cache of the cloud client: the newest archive of each variant
// in the documents folder, with its record in the preferences store.
#include "services/cloud/firmware_cache.h"

#include "services/cloud/nimbra_service.h"

#include "services/prefs/settings_service.h"
#include "utils/async/lifetime_guard.h"
#include "utils/failures.h"
#include "utils/preferences_store.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <vector>

QString NimbraService::firmwareCachePrefix(bool beta, bool ble)
{
    QString prefix = QStringLiteral("downloaded_fw");
    if (ble)
        prefix += QStringLiteral("_ble");
    if (beta)
        prefix += QStringLiteral("_beta");
    return prefix;
}

FirmwareCacheRecord::FirmwareCacheRecord(PreferencesStore &store, bool beta, bool ble)
    : m_store(store), m_prefix(NimbraService::firmwareCachePrefix(beta, ble))
{
}

QCoro::Task<std::optional<QString>> FirmwareCacheRecord::read(const QString &field) const
{
    return m_store.getString(m_prefix + field);
}

QString NimbraService::firmwareArchiveName(bool beta, bool ble)
{
    QString name = QStringLiteral("altrova_fw");
    if (ble)
        name += QStringLiteral("_ble");
    if (beta)
        name += QStringLiteral("_beta");
    return name + QStringLiteral(".zip");
}

QString NimbraService::documentsDir() const
{
    if (!m_documentsDir.isEmpty())
        return m_documentsDir;
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QCoro::Task<QString> NimbraService::checkAndDownloadFirmwareUpdate(SettingsService &settings)
{
    const LifetimeGuard self(this);
    const LifetimeGuard settingsAlive(&settings);
    // The cloud's address and the beta switch are the stored ones: a check
    // started with the window would read the defaults otherwise.
    co_await settings.whenLoaded();
    if (!self || !settingsAlive) {
        const StateError cancelled(QStringLiteral("Firmware check cancelled"));
        co_return QStringLiteral("Error comprobación: ") + failureText(cancelled);
    }
    while (m_runningCheck) {
        // Only one check at a time, so no archive or record is written by two.
        auto running = m_runningCheck;
        // A check with the beta variants also covers a call that wants none of them.
        const bool covered = running->beta || !settings.allowBetaFirmware();
        const QString result = co_await running->done.future();
        if (covered || !self || !settingsAlive)
            co_return result;
        // Beta was switched on since that check began: check again so the beta variants are fetched.
    }
    auto running = std::make_shared<RunningCheck>();
    running->beta = settings.allowBetaFirmware();
    m_runningCheck = running;
    const QString result = co_await runCheck(running->beta, settings);
    if (self && m_runningCheck == running)
        m_runningCheck.reset();
    running->done.complete(result);
    co_return result;
}

QCoro::Task<QString> NimbraService::runCheck(bool beta, SettingsService &settings)
{
    // Each variant runs to its end; the first failure in time is the one reported.
    struct Outcome {
        std::optional<QString> text;
        std::exception_ptr error;
    };
    struct Shared {
        std::exception_ptr firstFailure;
    };
    auto shared = std::make_shared<Shared>();
    auto variant = [](NimbraService *service, bool beta, bool ble, SettingsService &settings,
                      std::shared_ptr<Shared> shared) -> QCoro::Task<Outcome> {
        Outcome outcome;
        try {
            outcome.text = co_await service->checkAndCacheVariant(beta, ble, settings);
        } catch (...) {
            outcome.error = std::current_exception();
            if (!shared->firstFailure)
                shared->firstFailure = outcome.error;
        }
        co_return outcome;
    };

    // Started together (tasks run at once up to their first wait), then awaited one by one.
    std::vector<QCoro::Task<Outcome>> started;
    started.push_back(variant(this, false, false, settings, shared));
    started.push_back(variant(this, false, true, settings, shared));
    if (beta) {
        started.push_back(variant(this, true, false, settings, shared));
        started.push_back(variant(this, true, true, settings, shared));
    }
    std::vector<Outcome> outcomes;
    for (auto &task : started)
        outcomes.push_back(co_await std::move(task));

    if (shared->firstFailure)
        co_return QStringLiteral("Error comprobación: ") + failureText(shared->firstFailure);
    for (const Outcome &o : outcomes) {
        if (o.text)
            co_return *o.text;
    }
    co_return QStringLiteral("Actualizado");
}

namespace {
QString textOf(const QJsonObject &entry, const QString &key)
{
    const QJsonValue v = entry.value(key);
    return v.isString() ? v.toString() : QString();
}

void requireAlive(const LifetimeGuard &self)
{
    if (!self)
        throw StateError(QStringLiteral("Firmware check cancelled"));
}
} // namespace

QCoro::Task<std::optional<QString>> NimbraService::checkAndCacheVariant(bool beta, bool ble, SettingsService &settings)
{
    const LifetimeGuard self(this);
    const QJsonArray list = co_await getFirmwareList(ble, beta, settings);
    requireAlive(self);

    QJsonObject entry;
    bool found = false;
    for (const QJsonValue &v : list) {
        const QJsonValue flag = v.toObject().value(QStringLiteral("beta"));
        if (flag.isBool() && flag.toBool() == beta) {
            entry = v.toObject();
            found = true;
            break;
        }
    }
    if (!found)
        co_return std::nullopt;
    const QString file = textOf(entry, QStringLiteral("file"));
    const QString hash = textOf(entry, QStringLiteral("hash"));
    const QString date = textOf(entry, QStringLiteral("date"));
    if (file.isEmpty())
        co_return std::nullopt;

    const QString prefix = firmwareCachePrefix(beta, ble);
    PreferencesStore &store = m_store;
    const FirmwareCacheRecord record(store, beta, ble);
    const std::optional<QString> storedHash = co_await record.hash();
    requireAlive(self);
    const std::optional<QString> storedPath = co_await record.path();
    requireAlive(self);
    const bool present = storedPath && !storedPath->isEmpty() && QFileInfo(*storedPath).isFile();
    if (!hash.isEmpty() && storedHash && hash == *storedHash && present)
        co_return std::nullopt;

    // The entry's hash only marks a change: its algorithm is nobody's promise, so
    // the bytes are not checked against it.
    const QByteArray bytes = co_await downloadFirmware(file);
    requireAlive(self);

    const QString dir = documentsDir();
    if (!QDir().mkpath(dir))
        throw GeneralException(QStringLiteral("Cannot create the folder ") + dir);
    const QString path = dir + u'/' + firmwareArchiveName(beta, ble);
    // Replaced in one step: a failed write leaves the previous archive in place.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw GeneralException(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + out.errorString());

    // The record only after the archive is complete; all five keys are written at
    // once (each write takes effect when it is started), so no reader sees half a record.
    const QString name = file.mid(file.lastIndexOf(u'/') + 1);
    std::vector<QCoro::Task<void>> writes;
    writes.push_back(store.setString(prefix + QStringLiteral("_hash"), hash));
    writes.push_back(store.setString(prefix + QStringLiteral("_path"), path));
    writes.push_back(store.setString(prefix + QStringLiteral("_file"), file));
    writes.push_back(store.setString(prefix + QStringLiteral("_date"), date));
    writes.push_back(store.setString(prefix + QStringLiteral("_name"), name));
    for (auto &write : writes)
        co_await std::move(write);
    co_return date.isEmpty() ? name : date;
}
