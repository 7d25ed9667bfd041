#pragma once

#include "flasher/transport/flasher_clock.h"
#include "flasher/transport/serial_port_io.h"

#include <QStringList>

#include <memory>

// A port as a transport takes it: the byte-level port and the clock it runs on.
struct SerialPortHandle {
    std::unique_ptr<SerialPortIo> io;
    FlasherClock *clock = nullptr; // none: the machine's steady clock
};

// Where the worker finds serial ports: libserialport in the app, simulated
// boards in tests. Called on the worker thread only.
class SerialPortProvider {
public:
    virtual ~SerialPortProvider() = default;
    // The port names in the system's order; throws TransportException when
    // the ports cannot be listed.
    virtual QStringList enumerate() = 0;
    // An unopened port for this name.
    virtual SerialPortHandle port(const QString &name) = 0;
};

class LibSerialPortProvider final : public SerialPortProvider {
public:
    QStringList enumerate() override;
    SerialPortHandle port(const QString &name) override;
};
