#include "services/ble/ble_service.h"

#include "services/ble/platform_ble_backend.h"
#include "services/ble/qt_ble_central.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"

namespace {

std::unique_ptr<BleBackend> makeBackend(Clock &clock)
{
    return std::make_unique<PlatformBleBackend>(std::make_unique<QtBleCentral>(clock), clock);
}

} // namespace

BleService::BleService(ServiceRegistry &registry)
    : BleService(makeBackend(registry.clock()), registry.clock(), &registry.get<PreferencesStore>())
{
}

BleService::BleService(std::unique_ptr<BleBackend> backend, Clock &clock, PreferencesStore *store)
    : m_backend(std::move(backend)),
      m_link(std::make_unique<BleLinkSession>(*m_backend, clock)),
      m_channel(std::make_unique<BleCommandChannel>(*m_link, *m_backend, clock)),
      m_names(std::make_unique<BleNameCache>(store)),
      m_scanner(std::make_unique<BleScanner>(*m_backend, *m_link, *m_names)),
      m_commands(std::make_unique<BleLoggerCommands>(*m_channel, *m_link, *m_names, clock)),
      m_upload(std::make_unique<BleFirmwareUpload>(*m_channel, *m_link, clock)),
      m_resolver(std::make_unique<BleNameResolver>(*m_scanner, *m_names, *m_link, *m_commands))
{
    m_link->setStopScan([scanner = m_scanner.get()] { return scanner->stopScan(); });
    QObject::connect(m_link.get(), &BleLinkSession::changed, this, &BleService::notifyListeners);
    QObject::connect(m_scanner.get(), &BleScanner::changed, this, &BleService::notifyListeners);
    // The scanner has put a learned entry into its list before listeners hear of it.
    QObject::connect(m_names.get(), &BleNameCache::nameLearned, this, &BleService::notifyListeners);
    QObject::connect(m_names.get(), &BleNameCache::macIdLearned, this, &BleService::notifyListeners);
    QObject::connect(m_channel.get(), &BleCommandChannel::rxProgressChanged, this, &BleService::rxProgressChanged);
}

BleService::~BleService()
{
    dispose();
}

void BleService::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_resolver->dispose();
    m_upload->dispose();
    m_scanner->dispose();
    // Pending replies fail and timers stop before anything they use goes away.
    m_channel->dispose();
    m_link->dispose();
    QObject::disconnect(m_backend.get(), nullptr, this, nullptr);
    m_backend->dispose();
}

QCoro::Task<bool> BleService::connect(AvBleDevice device)
{
    // In a statement of its own: GCC 12 resumed a freed frame with this co_await in the if condition.
    const bool ourTurn = co_await m_resolver->awaitUserTurn();
    if (!ourTurn)
        co_return false;
    co_return co_await m_link->connect(std::move(device));
}

QCoro::Task<void> BleService::startScan()
{
    // A logger that was out of reach at its name resolution is tried again in
    // a scan started from outside (not in the one a resolution restarts).
    m_resolver->retryUnreachable();
    return m_scanner->startScan();
}
