/*
 * Stands in for a Bluetooth central that is made only when a call first needs it. The calls go
 * through central(), which runs the maker once, links the new object's signals to this one's and
 * returns it from then on. The default maker opens the Bluetooth module and calls its exported
 * function. stopScanning() and release() do not make a central, since without one there is nothing
 * to stop or release.
 */
#include "services/ble/module_ble_central.h"

#include "bluetooth/bluetooth_module.h"
#include "utils/failures.h"
#include "utils/program_module.h"

namespace {

struct Module {
    CreateBleCentralFunction create = nullptr;
    QString error;
};

// The outcome is kept for the life of the process, so a failed opening is not tried again.
const Module &module()
{
    // Opened once; never unloaded: the central it makes lives as long as the
    // Bluetooth service. Every symbol is bound now, so that one the executable
    // lacks fails here and not in the middle of a connection.
    static const Module m = [] {
        Module loaded;
        const QList<QFunctionPointer> entries = openProgramModule(
            QStringLiteral(ALTROVA_BLUETOOTH_MODULE_NAME), QStringLiteral(ALTROVA_BLUETOOTH_MODULE),
            {kCreateBleCentralSymbol}, &loaded.error, QLibrary::ResolveAllSymbolsHint);
        if (!entries.isEmpty())
            loaded.create = reinterpret_cast<CreateBleCentralFunction>(entries.first());
        return loaded;
    }();
    return m;
}

std::unique_ptr<BleCentral> makeModuleCentral(Clock &clock)
{
    const Module &m = module();
    if (!m.create)
        throw GeneralException(QStringLiteral("the Bluetooth module cannot be opened: ") + m.error);
    // The function returns a bare pointer, and the unique_ptr takes ownership of it at once.
    return std::unique_ptr<BleCentral>(m.create(clock));
}

} // namespace

ModuleBleCentral::ModuleBleCentral(Clock &clock, QObject *parent) : ModuleBleCentral(&makeModuleCentral, clock, parent)
{
}

ModuleBleCentral::ModuleBleCentral(Maker make, Clock &clock, QObject *parent)
    : BleCentral(parent), m_make(std::move(make)), m_clock(clock)
{
}

ModuleBleCentral::~ModuleBleCentral() = default;

// A maker that throws leaves m_central null, so the next call asks it again; the module's own
// maker then throws with the same stored reason.
BleCentral &ModuleBleCentral::central()
{
    if (m_central)
        return *m_central;
    m_central = m_make(m_clock);
    // The signals are linked before the caller's first call reaches the new central, so nothing
    // that call emits is lost.
    connect(m_central.get(), &BleCentral::advertised, this, &BleCentral::advertised);
    connect(m_central.get(), &BleCentral::connectionStateChanged, this, &BleCentral::connectionStateChanged);
    connect(m_central.get(), &BleCentral::valueChanged, this, &BleCentral::valueChanged);
    connect(m_central.get(), &BleCentral::scanFailed, this, &BleCentral::scanFailed);
    connect(m_central.get(), &BleCentral::writeFailed, this, &BleCentral::writeFailed);
    return *m_central;
}

// central() runs inside the coroutine, so a failed opening reaches the caller at its co_await,
// just like a failure of the radio.
QCoro::Task<void> ModuleBleCentral::initialize()
{
    co_await central().initialize();
}

// Not a coroutine: a failed opening is thrown straight out of this call.
void ModuleBleCentral::startScanning()
{
    central().startScanning();
}

void ModuleBleCentral::stopScanning()
{
    // Nothing scans before the module's central exists.
    if (m_central)
        m_central->stopScanning();
}

QCoro::Task<void> ModuleBleCentral::connectDevice(QString address)
{
    co_await central().connectDevice(std::move(address));
}

// Unlike stopScanning(), this makes the central if there is none yet.
QCoro::Task<void> ModuleBleCentral::disconnectDevice(QString address)
{
    co_await central().disconnectDevice(std::move(address));
}

QCoro::Task<QStringList> ModuleBleCentral::services(QString address)
{
    co_return co_await central().services(std::move(address));
}

QCoro::Task<QStringList> ModuleBleCentral::characteristics(QString address, QString service)
{
    co_return co_await central().characteristics(std::move(address), std::move(service));
}

QCoro::Task<int> ModuleBleCentral::maxMtu(QString address)
{
    co_return co_await central().maxMtu(std::move(address));
}

QCoro::Task<void> ModuleBleCentral::subscribe(QString address, QString service, QString characteristic)
{
    co_await central().subscribe(std::move(address), std::move(service), std::move(characteristic));
}

QCoro::Task<QByteArray> ModuleBleCentral::read(QString address, QString service, QString characteristic)
{
    co_return co_await central().read(std::move(address), std::move(service), std::move(characteristic));
}

QCoro::Task<void> ModuleBleCentral::write(QString address, QString service, QString characteristic, QByteArray bytes,
                                          bool withResponse)
{
    co_await central().write(std::move(address), std::move(service), std::move(characteristic), std::move(bytes),
                             withResponse);
}

// The central is kept after its release, so isOpen() stays true.
void ModuleBleCentral::release()
{
    if (m_central)
        m_central->release();
}
