#include "services/prefs/device_service.h"

#include "utils/async/background_task.h"
#include "utils/async/lifetime_guard.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"

#include <QRandomGenerator>
#include <QSysInfo>
#include <QTimer>

namespace {
const QString kKey = QStringLiteral("device_uuid");
} // namespace

DeviceService::DeviceService(ServiceRegistry &registry) : DeviceService(registry.get<PreferencesStore>()) {}

DeviceService::DeviceService(PreferencesStore &store, ComputerNameLookup computerName)
    : m_store(store), m_computerName(computerName ? std::move(computerName) : &DeviceService::systemComputerName)
{
}

DeviceService::~DeviceService()
{
    // Going before its turn came: the new id is still kept.
    storeNewId();
}

QString DeviceService::makeInstallationId()
{
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString id;
    id.reserve(8);
    for (int i = 0; i < 8; ++i)
        id.append(QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(36)]));
    return id;
}

std::optional<QString> DeviceService::systemComputerName()
{
    const QString name = QSysInfo::machineHostName();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

QCoro::Task<void> DeviceService::init()
{
    const LifetimeGuard self(this);
    PreferencesStore &store = m_store;
    auto stored = co_await store.getString(kKey);
    // Gone meanwhile: the store may be gone too, and nobody waits for the id.
    if (!self)
        co_return;
    if (!stored || stored->isEmpty()) {
        stored = makeInstallationId();
        // The id is known now; writing it waits for the disk (a lock file and a
        // synced file), so it is stored on the next turn, after start-up has
        // shown the window.
        m_unsavedId = *stored;
        QTimer::singleShot(0, this, [this] { storeNewId(); });
    }
    const auto computer = m_computerName();
    m_deviceId = computer && !computer->isEmpty() ? *computer + u'-' + *stored : *stored;
    notifyListeners();
}

void DeviceService::storeNewId()
{
    if (m_unsavedId.isEmpty())
        return;
    // The store writes before its answer waits; nothing waits for that answer.
    runInBackground(m_store.setString(kKey, std::exchange(m_unsavedId, QString())),
                    QStringLiteral("storing the installation id"));
}
