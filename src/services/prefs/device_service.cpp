#include "services/prefs/device_service.h"

#include "utils/preferences_store.h"
#include "utils/service_registry.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QSysInfo>

namespace {
const QString kKey = QStringLiteral("device_uuid");
}

DeviceService::DeviceService(ServiceRegistry &registry) : DeviceService(registry.get<PreferencesStore>()) {}

DeviceService::DeviceService(PreferencesStore &store, ComputerNameLookup computerName)
    : m_store(store), m_computerName(computerName ? std::move(computerName) : &DeviceService::systemComputerName)
{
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
    QPointer<DeviceService> self(this);
    PreferencesStore &store = m_store;
    auto stored = co_await store.getString(kKey);
    // Gone meanwhile: the store may be gone too, and nobody waits for the id.
    if (!self)
        co_return;
    if (!stored || stored->isEmpty()) {
        stored = makeInstallationId();
        co_await store.setString(kKey, *stored);
        if (!self)
            co_return;
    }
    const auto computer = m_computerName();
    m_deviceId = computer && !computer->isEmpty() ? *computer + u'-' + *stored : *stored;
    notifyListeners();
}
