#include "flasher/worker/esptool_service.h"

#include "flasher/flasher_exception.h"
#include "flasher/worker/esptool_worker.h"
#include "flasher/worker/ports.h"
#include "flasher/worker/worker_threads.h"

#include <QThread>

#include <coroutine>

namespace {

constexpr int kPortBaud = 115200;
constexpr quint32 kImageOffset = 0x1000;
constexpr int kWriteBaud = 460800;
constexpr int kEfuseWords = 2;

template <class Expected>
Expected expect(const FlasherResponse &response, const char *wrongReply)
{
    if (const auto *expected = std::get_if<Expected>(&response))
        return *expected;
    if (const auto *error = std::get_if<ErrorResponse>(&response))
        throw FlasherCallError(error->message);
    throw FlasherCallError(QString::fromUtf8(wrongReply));
}

} // namespace

EsptoolService::EsptoolService(QObject *parent)
    : EsptoolService(std::make_shared<LibSerialPortProvider>(), parent)
{
}

EsptoolService::EsptoolService(std::shared_ptr<SerialPortProvider> ports, QObject *parent)
    : EsptoolService(std::move(ports), esptoolWorkerEntry, parent)
{
}

EsptoolService::EsptoolService(std::shared_ptr<SerialPortProvider> ports, WorkerEntry entry, QObject *parent)
    : QObject(parent), m_ports(std::move(ports)), m_entry(std::move(entry))
{
}

EsptoolService::~EsptoolService()
{
    dispose();
}

// The caller of a call that a dispose overtook is going away and must not run
// again, and QCoro 0.8 cannot destroy a suspended chain of coroutines from
// outside: the chain waits here for ever, its frames kept until the process
// ends. The one place that parks, so that the sanitizer run's leak list
// (tests/sanitizers/lsan.supp) names exactly these frames.
QCoro::Task<void> EsptoolService::parkDisposedCall()
{
    const std::suspend_always never;
    co_await never;
}

QCoro::Task<void> EsptoolService::start()
{
    if (m_worker || m_disposed)
        co_return;
    const std::shared_ptr<std::atomic_bool> disposed = m_stop;
    m_replyPort = ReplyPort::create(this, [this](const WorkerMessage &message) { onWorkerMessage(message); });
    WorkerEnvironment environment{m_replyPort, m_ports, m_stop};
    QThread *thread = QThread::create([entry = m_entry, environment] { entry(environment); });
    thread->setObjectName(QStringLiteral("flasher worker"));
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    m_worker = thread;
    const Completer<void> ready = m_ready;
    co_await ready.future();
    if (disposed->load())
        co_await parkDisposedCall();
}

QCoro::Task<FlasherResponse> EsptoolService::send(const std::function<FlasherRequest(int)> &build)
{
    const Completer<void> ready = m_ready;
    const std::shared_ptr<std::atomic_bool> disposed = m_stop;
    co_await ready.future();
    // Disposed while waiting (the service may be gone) or before the call.
    if (disposed->load())
        co_await parkDisposedCall();
    const int id = m_nextId++;
    Completer<FlasherResponse> answered;
    m_pending.emplace(id, answered);
    if (m_workerPort)
        m_workerPort->post(build(id));
    FlasherResponse response = co_await answered.future();
    // Also when answered before the dispose but not resumed yet.
    if (disposed->load())
        co_await parkDisposedCall();
    co_return response;
}

void EsptoolService::onWorkerMessage(const WorkerMessage &message)
{
    if (const auto *port = std::get_if<std::shared_ptr<RequestPort>>(&message)) {
        m_workerPort = *port;
        m_ready.complete();
        return;
    }
    const FlasherResponse &response = std::get<FlasherResponse>(message);
    if (std::holds_alternative<LogResponse>(response))
        return; // the worker's log lines end here: nobody reads them
    if (const auto *report = std::get_if<ProgressResponse>(&response)) {
        emit progress(*report);
        return;
    }
    const auto it = m_pending.find(responseId(response));
    if (it == m_pending.end())
        return;
    Completer<FlasherResponse> answered = it->second;
    m_pending.erase(it);
    answered.complete(response);
}

QCoro::Task<EsptoolService::ScanResult> EsptoolService::scanPorts()
{
    // Named, not a temporary inside the co_await (GCC 12 destroys those twice).
    const std::function<FlasherRequest(int)> build = [](int id) -> FlasherRequest {
        ScanPortsRequest request;
        request.id = id;
        request.baudRate = kPortBaud;
        return request;
    };
    const FlasherResponse response = co_await send(build);
    const auto scanned = expect<ScanPortsResponse>(response, "Respuesta inesperada al escanear puertos.");
    ScanResult result;
    result.detected = scanned.detected;
    result.ports = scanned.ports;
    co_return result;
}

QCoro::Task<ChipReport> EsptoolService::readChipInfo(QString port)
{
    // Named, not a temporary inside the co_await (GCC 12 destroys those twice).
    const std::function<FlasherRequest(int)> build = [port](int id) -> FlasherRequest {
        ReadChipInfoRequest request;
        request.id = id;
        request.port = port;
        request.baudRate = kPortBaud;
        return request;
    };
    const FlasherResponse response = co_await send(build);
    co_return expect<ChipInfoResponse>(response, "Respuesta inesperada al leer el chip.").info();
}

QCoro::Task<void> EsptoolService::writeFlash(QString port, QByteArray image)
{
    // Named, not a temporary inside the co_await (GCC 12 destroys those twice).
    const std::function<FlasherRequest(int)> build = [port, image](int id) -> FlasherRequest {
        WriteFlashRequest request;
        request.id = id;
        request.port = port;
        request.offset = kImageOffset;
        request.data = image;
        request.baudRate = kWriteBaud;
        return request;
    };
    const FlasherResponse response = co_await send(build);
    expect<WriteFlashResponse>(response, "Respuesta inesperada al escribir flash.");
}

QCoro::Task<QList<quint32>> EsptoolService::readEfuseBlock(QString port, quint32 address)
{
    // Named, not a temporary inside the co_await (GCC 12 destroys those twice).
    const std::function<FlasherRequest(int)> build = [port, address](int id) -> FlasherRequest {
        ReadEfuseRequest request;
        request.id = id;
        request.port = port;
        request.address = address;
        request.wordCount = kEfuseWords;
        return request;
    };
    const FlasherResponse response = co_await send(build);
    co_return expect<EfuseBlockResponse>(response, "Respuesta inesperada al leer eFuse.").words;
}

void EsptoolService::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    // Cooperative: the worker sees the flag within one read slice, unwinds its
    // request and closes its port. Killing the thread would leave locks, heap
    // and the port in whatever state it was caught in.
    m_stop->store(true);
    if (m_workerPort)
        m_workerPort->close();
    if (m_worker) {
        retireWorkerThread(m_worker);
        m_worker = nullptr;
    }
    if (m_replyPort)
        m_replyPort->close();
    emit progressEnded();
    // Calls still waiting (for the worker to be ready, or for their reply)
    // wake on a later turn only to park, so that nothing resumes into an
    // owner that is going away.
    m_ready.complete();
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (auto &[id, answered] : pending) {
        ErrorResponse cut;
        cut.id = id;
        cut.message = QStringLiteral("disposed");
        answered.complete(FlasherResponse(cut));
    }
}
