/*
 * Serves the flasher's requests on the worker thread, one at a time: a request is taken from the
 * request port, dispatched by its type, run against a newly made serial transport and answered
 * through the reply port under its id. Requests for a named port share one wrapper that turns a
 * failure into an error reply and closes the port; the scan handles its own failures, port by
 * port. The stop flag is shared with the service and the transports: once it is set,
 * FlasherStopped unwinds the running handler and further replies are dropped.
 */
#include "flasher/worker/esptool_worker.h"

#include "flasher/loader/chip_inspector.h"
#include "flasher/stub/stub_flashers.h"

#include <algorithm>

namespace {

// Only for the log text: the transport really starts at SerialTransport::defaultBaudRate, so the
// two values must stay equal.
constexpr int kPortBaud = 115200;
constexpr int kScanAttempts = 3;

} // namespace

void esptoolWorkerEntry(WorkerEnvironment environment)
{
    auto requests = std::make_shared<RequestPort>();
    // The service holds its calls back until this message arrives, as it has no port to post
    // requests to before then.
    environment.replyPort->post(WorkerMessage(requests));
    EsptoolWorker worker(environment);
    while (!environment.stop->load()) {
        std::optional<FlasherRequest> request = requests->take(*environment.stop);
        // The flag is read again because a stop can come while take() waits; a request taken at
        // that moment is dropped, not started.
        if (!request || environment.stop->load())
            break;
        worker.handleRequest(*request);
    }
}

EsptoolWorker::EsptoolWorker(WorkerEnvironment environment) : m_env(std::move(environment))
{
}

// Log lines, progress and answers all leave through here, so nothing more is posted once the stop
// flag is seen.
void EsptoolWorker::reply(FlasherResponse response) const
{
    if (m_env.stop->load())
        return;
    m_env.replyPort->post(WorkerMessage(std::move(response)));
}

// The callback keeps a pointer to this worker and must not outlive it.
EspLoader::LogCallback EsptoolWorker::logFor(int id) const
{
    return [this, id](const QString &text) {
        LogResponse line;
        line.id = id;
        line.message = text;
        reply(line);
    };
}

void EsptoolWorker::handleRequest(const FlasherRequest &request)
{
    try {
        std::visit(
            [this](const auto &r) {
                using R = std::decay_t<decltype(r)>;
                // The last branch takes the one type left, ReadEfuseRequest. A new request type
                // needs its own branch before it.
                if constexpr (std::is_same_v<R, ScanPortsRequest>)
                    scanPorts(r.id);
                else if constexpr (std::is_same_v<R, ReadChipInfoRequest>)
                    readChipInfo(r.id, r.port);
                else if constexpr (std::is_same_v<R, WriteFlashRequest>)
                    writeFlash(r);
                else
                    readEfuseBlock(r);
            },
            request);
    } catch (const FlasherStopped &) {
        // Stopped: the handler has closed its port; nothing is answered.
    }
}

std::unique_ptr<SerialTransport> EsptoolWorker::transportFor(const QString &port)
{
    SerialPortHandle handle = m_env.ports->port(port);
    auto transport = std::make_unique<SerialTransport>(port, std::move(handle.io), handle.clock);
    // The transport keeps a bare pointer to the flag; m_env shares its ownership, so the flag
    // lives at least as long as this worker.
    transport->setStopFlag(m_env.stop.get());
    return transport;
}

// Digits are joined across the whole name: COM12 gives 12, and a name such as a1b2 also gives 12.
// No digits, or a number too large for 64 bits, gives 0.
qint64 EsptoolWorker::portNumber(const QString &name)
{
    QString digits;
    for (const QChar c : name) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    }
    bool ok = false;
    const qint64 number = digits.toLongLong(&ok);
    return ok ? number : 0;
}

std::optional<qint64> EsptoolWorker::flashSizeFromJedec(quint32 id)
{
    // The capacity code is the third byte: id 0x1640EF gives 0x16, or 22, and so 4 MiB. Codes
    // below 18 (256 KiB) count as unknown, as do the all-zero and all-one bytes of a flash that
    // does not answer.
    const int code = int((id >> 16) & 0xFF);
    if (code < 18 || code > 32)
        return std::nullopt;
    // In 64 bits: code 32 is 4 GiB, which SPI_SET_PARAMS cannot carry.
    const qint64 size = qint64(1) << code;
    if (size > qint64(0xFFFFFFFFu))
        return std::nullopt;
    return size;
}

// Tries ports from the highest number down and ends at the first board that answers, so at most
// one is reported. Finding none is still a normal reply, with the port list and nothing detected.
void EsptoolWorker::scanPorts(int id)
{
    QStringList ports;
    try {
        ports = m_env.ports->enumerate();
    } catch (const std::exception &error) {
        // The one reply this request gets.
        ErrorResponse failed;
        failed.id = id;
        failed.message = flasherFailureText(error);
        reply(failed);
        return;
    }
    const auto log = logFor(id);
    // A sorted copy, since the reply gives the ports as enumerated. COM3, COM12, COM1 are tried as
    // 12, 3, 1; the stable sort keeps equal numbers in enumeration order.
    QStringList sorted = ports;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const QString &a, const QString &b) { return portNumber(a) > portNumber(b); });
    log(QStringLiteral("Escaneando %1 puerto(s) (de mayor a menor)...").arg(ports.size()));

    DetectedPorts detected;
    for (const QString &name : sorted) {
        // SerialTransport::open() does not look at the flag, so a row of ports that fail to open
        // would otherwise run on after a stop.
        if (m_env.stop->load())
            throw FlasherStopped();
        // Declared outside the try, so that the port of a found board is still open for the reset
        // below.
        std::unique_ptr<SerialTransport> transport;
        QString chipName;
        try {
            transport = transportFor(name);
            EspLoader loader(*transport);
            transport->open();
            loader.connect(kScanAttempts);
            chipName = loader.detectChip().name;
        } catch (const FlasherStopped &) {
            // A stop must end the scan, not count as a port without an answer.
            throw;
        } catch (const std::exception &) {
            log(QStringLiteral("  ") + name + QStringLiteral(" → sin respuesta"));
            continue; // the transport closes as it goes
        }
        detected.append({name, chipName});
        log(QStringLiteral("  ") + name + QStringLiteral(" → ") + chipName + QStringLiteral(" ✓ (parado)"));
        try {
            transport->hardReset();
        } catch (const FlasherStopped &) {
            throw;
        } catch (const std::exception &error) {
            // The board is found all the same; it stays in its bootloader.
            log(QStringLiteral("  No se pudo reiniciar ") + name + QStringLiteral(": ") + flasherFailureText(error));
        }
        break;
    }
    log(detected.isEmpty() ? QStringLiteral("No se encontró ningún ESP.")
                           : QStringLiteral("ESP encontrado en: ") + detected.first().first);
    ScanPortsResponse response;
    response.id = id;
    response.ports = ports;
    response.detected = detected;
    reply(response);
}

// The body must set replied right after its answer, because that flag decides whether a later
// exception becomes an ErrorResponse or just a log line. Making the transport is inside the try
// too, so a failure there is answered as well; transport is then null, hence the tests before
// close().
template <class Body>
void EsptoolWorker::withPort(int id, const QString &port, Body &&body)
{
    const auto log = logFor(id);
    std::unique_ptr<SerialTransport> transport;
    bool replied = false;
    try {
        transport = transportFor(port);
        body(*transport, log, replied);
    } catch (const FlasherStopped &) {
        if (transport)
            transport->close();
        throw;
    } catch (const std::exception &error) {
        if (!replied) {
            ErrorResponse failed;
            failed.id = id;
            failed.message = flasherFailureText(error);
            reply(failed);
        } else {
            // Answered already: a failure after the reply (the reset) is only logged.
            log(QStringLiteral("Fallo tras la respuesta: ") + flasherFailureText(error));
        }
    }
    if (transport)
        transport->close();
    log(QStringLiteral("Puerto cerrado."));
}

void EsptoolWorker::readChipInfo(int id, const QString &port)
{
    withPort(id, port, [&](SerialTransport &transport, const EspLoader::LogCallback &log, bool &replied) {
        log(QStringLiteral("Abriendo puerto ") + port + QStringLiteral(" a %1 baudios...").arg(kPortBaud));
        transport.open();
        EspLoader loader(transport, log);
        log(QStringLiteral("Reiniciando el chip a modo bootloader y sincronizando..."));
        loader.connect();
        const ChipDefinition &chip = loader.detectChip();
        log(QStringLiteral("Chip detectado: ") + chip.name + QStringLiteral(". Recopilando detalles..."));
        // Before the inspection, so that the inspector reads through the stub where one runs and
        // through the ROM otherwise.
        maybeRunStub(loader, chip, log);
        ChipInspector inspector(loader, log);
        const ChipReport report = inspector.inspect(chip);
        ChipInfoResponse response;
        response.id = id;
        response.infoMap = report.toMap();
        // Sent before the reset, so that a failing reset cannot cost the caller the finished
        // report.
        reply(response);
        replied = true;
        log(QStringLiteral("Reiniciando el chip (hard reset)..."));
        transport.hardReset();
    });
}

void EsptoolWorker::writeFlash(const WriteFlashRequest &request)
{
    const int id = request.id;
    withPort(id, request.port, [&](SerialTransport &transport, const EspLoader::LogCallback &log, bool &replied) {
        Connected connected = connectAndDetect(transport, log);
        EspLoader &loader = *connected.loader;
        // The requested rate is used only with the stub running; with the ROM the write stays at
        // the rate the port was opened with.
        if (loader.stubRunning())
            loader.changeBaud(*connected.chip, request.baudRate);
        // Progress carries the request's id but is not its answer: replied stays false, and the
        // service keeps the call waiting.
        const auto progress = [this, id](qint64 written, qint64 total) {
            ProgressResponse report;
            report.id = id;
            report.written = written;
            report.total = total;
            reply(report);
        };
        // An exception here leaves replied false, so the caller gets an error and not a success.
        loader.writeFlash(*connected.chip, request.data, request.offset, connected.flashSize, progress);
        WriteFlashResponse response;
        response.id = id;
        reply(response);
        replied = true;
        log(QStringLiteral("Escritura completada."));
    });
}

void EsptoolWorker::readEfuseBlock(const ReadEfuseRequest &request)
{
    withPort(request.id, request.port,
             [&](SerialTransport &transport, const EspLoader::LogCallback &log, bool &replied) {
                 log(QStringLiteral("Abriendo puerto ") + request.port + QStringLiteral("..."));
                 transport.open();
                 EspLoader loader(transport, log);
                 log(QStringLiteral("Reiniciando el chip a modo bootloader y sincronizando..."));
                 loader.connect();
                 const ChipDefinition &chip = loader.detectChip();
                 log(QStringLiteral("Chip detectado: ") + chip.name + QStringLiteral("."));
                 EfuseBlockResponse response;
                 response.id = request.id;
                 // The words are collected before the reply, so a failure at the second gives an
                 // error, not half a block. A count of 2 reads indexes 0 and 1; a count of 0 gives
                 // an empty list.
                 for (int i = 0; i < request.wordCount; ++i)
                     response.words.append(loader.readEfuse(request.address, i));
                 log(QStringLiteral("eFuse BLK0 leído (%1 words).").arg(request.wordCount));
                 reply(response);
                 replied = true;
                 transport.hardReset();
             });
}

// Opens the port, connects, detects the chip, reads the flash size and then tries the stub, in
// that order. The returned loader works on the caller's transport, so it must be gone before the
// transport is.
EsptoolWorker::Connected EsptoolWorker::connectAndDetect(SerialTransport &transport,
                                                         const EspLoader::LogCallback &log)
{
    log(QStringLiteral("Abriendo puerto ") + transport.portName()
        + QStringLiteral(" a %1 baudios...").arg(transport.baudRate()));
    transport.open();
    Connected connected;
    connected.loader = std::make_unique<EspLoader>(transport, log);
    EspLoader &loader = *connected.loader;
    log(QStringLiteral("Reiniciando el chip a modo bootloader y sincronizando..."));
    loader.connect();
    connected.chip = &loader.detectChip();
    log(QStringLiteral("Chip detectado: ") + connected.chip->name + QStringLiteral("."));
    // A chip without SPI registers in its definition skips this, and its flash size stays unknown.
    if (const auto &spi = connected.chip->spiRegisters) {
        // With the ROM, before the stub starts; a failure only leaves the size unknown.
        try {
            loader.attachFlash(*connected.chip);
            connected.flashSize = flashSizeFromJedec(loader.runSpiflashCommand(*spi));
        } catch (const FlasherStopped &) {
            throw;
        } catch (const std::exception &) {
            connected.flashSize.reset();
        }
    }
    maybeRunStub(loader, *connected.chip, log);
    return connected;
}

// The stub is optional: with none for this chip, or one that fails to start, the work goes on with
// the ROM. Callers that need to know ask the loader's stubRunning().
void EsptoolWorker::maybeRunStub(EspLoader &loader, const ChipDefinition &chip, const EspLoader::LogCallback &log)
{
    const StubFlasher *stub = findStubFlasher(chip.name);
    if (!stub) {
        log(QStringLiteral("No hay stub embebido para ") + chip.name + QStringLiteral("; usando la ROM."));
        return;
    }
    try {
        loader.runStub(*stub);
    } catch (const FlasherStopped &) {
        // A stop is passed on, or it would be logged as a stub failure and the request would
        // continue.
        throw;
    } catch (const std::exception &error) {
        log(QStringLiteral("No se pudo arrancar el stub (") + flasherFailureText(error)
            + QStringLiteral("); se continúa con la ROM."));
    }
}
