#pragma once

#include "flasher/chips/chip_definitions.h"
#include "flasher/loader/esp_loader.h"
#include "flasher/transport/serial_port_provider.h"
#include "flasher/worker/ports.h"

#include <atomic>
#include <memory>
#include <optional>

// What a worker thread is given: where to send its messages, where to find
// ports, and the flag that tells it to stop.
struct WorkerEnvironment {
    std::shared_ptr<ReplyPort> replyPort;
    std::shared_ptr<SerialPortProvider> ports;
    std::shared_ptr<std::atomic_bool> stop;
};

// The worker thread's body: posts its request port first, then serves one
// request after the other until the port is closed or the stop flag is set.
void esptoolWorkerEntry(WorkerEnvironment environment);

// The request handlers, one request each; used by the entry and by tests.
class EsptoolWorker {
public:
    explicit EsptoolWorker(WorkerEnvironment environment);

    void handleRequest(const FlasherRequest &request);

    // The port number a name sorts by: all its digits, 0 without a valid one.
    static qint64 portNumber(const QString &name);
    // 2 to the power of the JEDEC capacity code, when it fits SPI_SET_PARAMS.
    static std::optional<qint64> flashSizeFromJedec(quint32 id);

private:
    struct Connected {
        const ChipDefinition *chip = nullptr;
        std::optional<qint64> flashSize;
        std::unique_ptr<EspLoader> loader;
    };

    void scanPorts(int id);
    void readChipInfo(int id, const QString &port);
    void writeFlash(const WriteFlashRequest &request);
    void readEfuseBlock(const ReadEfuseRequest &request);

    // Runs one port request: a transport on the port, the body, one reply
    // (the body's, or an ErrorResponse), then the port closed and logged.
    template <class Body>
    void withPort(int id, const QString &port, Body &&body);

    Connected connectAndDetect(SerialTransport &transport, const EspLoader::LogCallback &log);
    void maybeRunStub(EspLoader &loader, const ChipDefinition &chip, const EspLoader::LogCallback &log);
    std::unique_ptr<SerialTransport> transportFor(const QString &port);

    EspLoader::LogCallback logFor(int id) const;
    void reply(FlasherResponse response) const;

    WorkerEnvironment m_env;
};
