#pragma once

#include "fakes/rom_simulator.h"
#include "fakes/simulated_serial_port.h"
#include "flasher/loader/esp_loader.h"
#include "flasher/transport/serial_transport.h"

#include <QStringList>

#include <functional>
#include <memory>

// A simulated board on an opened transport, with a loader that records its log.
struct SimulatedBoard {
    RomSimulator chip;
    SerialTransport transport;
    QStringList log;
    EspLoader loader;

    explicit SimulatedBoard(RomPersonality personality, RomSimulator::Knobs knobs = RomSimulator::Knobs())
        : chip(std::move(personality), std::move(knobs)),
          transport(RomSimulator::portName, std::make_unique<SimulatedSerialPort>(chip), &chip.clock()),
          loader(transport, [this](const QString &line) { log.append(line); })
    {
        transport.open();
    }

    // connect + detectChip, as every request of the flasher begins.
    const ChipDefinition &connectAndDetect()
    {
        loader.connect();
        return loader.detectChip();
    }

    // The text form of what the call throws, empty when it does not.
    static QString failure(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const std::exception &error) {
            return flasherFailureText(error);
        }
        return {};
    }

    double seconds() const { return std::chrono::duration<double>(chip.clock().now()).count(); }
};
