#pragma once

#include "fakes/rom_simulator.h"
#include "flasher/transport/serial_port_provider.h"

#include <QMap>
#include <QMutex>
#include <QStringList>

#include <memory>
#include <optional>

// Named serial ports for the flasher's worker: some with a simulated board,
// some with nothing on the line, and names the system does not know. Records
// opens and closes; the boards record their resets. Ports are handed to the
// worker thread; the test reads the records once a reply has arrived.
class SimulatedPortProvider final : public SerialPortProvider {
public:
    // Listed by enumerate() in the order added.
    RomSimulator &addBoard(const QString &name, RomPersonality personality,
                           RomSimulator::Knobs knobs = RomSimulator::Knobs());
    // A port with nothing behind it: opens, never answers.
    void addEmptyPort(const QString &name);
    // enumerate() throws TransportException with this text.
    void failEnumeration(const QString &text);

    // The n-th setRts call on that port (from 1) and every later one throw.
    void failRtsFromCall(const QString &name, int call);

    RomSimulator *board(const QString &name) const;

    QStringList enumerate() override;
    SerialPortHandle port(const QString &name) override;

    // Port names in the order they were opened (one entry per successful open).
    QStringList opened() const;
    int closes(const QString &name) const;
    bool isOpen(const QString &name) const;
    // Board resets (EN pulled low) on that port.
    int resets(const QString &name) const;

private:
    friend class RecordingPort;
    void recordOpen(const QString &name);
    void recordClose(const QString &name);
    // Throws when this setRts call is to fail.
    void recordRts(const QString &name);

    QStringList m_names;
    QMap<QString, std::shared_ptr<RomSimulator>> m_boards;
    std::optional<QString> m_enumerationFailure;

    mutable QMutex m_mutex;
    QStringList m_opened;
    QMap<QString, int> m_closes;
    QMap<QString, bool> m_open;
    QMap<QString, int> m_rtsCalls;
    QMap<QString, int> m_rtsFailFrom;
};
