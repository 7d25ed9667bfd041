#pragma once

#include "flasher/models/chip_report.h"
#include "flasher/transport/serial_port_provider.h"
#include "flasher/worker/esptool_worker.h"
#include "flasher/worker/messages.h"
#include "utils/async/completer.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

class QThread;
class ReplyPort;

// The UI thread's side of the serial flasher: one worker thread, requests
// with fresh ids, replies matched to the waiting calls. Owned by the screen
// that flashes; disposed when it closes.
class EsptoolService : public QObject {
    Q_OBJECT

public:
    struct ScanResult {
        DetectedPorts detected; // port name -> chip name
        QStringList ports;      // every port, as enumerated
    };

    // The body of the worker thread; tests put a scripted worker in its place.
    using WorkerEntry = std::function<void(WorkerEnvironment)>;

    explicit EsptoolService(QObject *parent = nullptr);
    explicit EsptoolService(std::shared_ptr<SerialPortProvider> ports, QObject *parent = nullptr);
    EsptoolService(std::shared_ptr<SerialPortProvider> ports, WorkerEntry entry, QObject *parent = nullptr);
    ~EsptoolService() override;

    // Completes once the worker is ready; a second call returns at once.
    QCoro::Task<void> start();
    QCoro::Task<ScanResult> scanPorts();
    QCoro::Task<ChipReport> readChipInfo(QString port);
    // Writes and verifies the image at flash offset 0x1000.
    QCoro::Task<void> writeFlash(QString port, QByteArray image);
    // The registers at address and address + 4.
    QCoro::Task<QList<quint32>> readEfuseBlock(QString port, quint32 address);

    // Stops the worker at once and cuts its replies; calls still waiting, and
    // calls made afterwards, never resume their callers. The service is not
    // started again.
    void dispose();

signals:
    // Flash write progress, for whoever listens when a report arrives.
    void progress(const ProgressResponse &report);
    // The progress stream has ended (dispose).
    void progressEnded();

private:
    // Where a call of a disposed service stays for good (see the .cpp).
    static QCoro::Task<void> parkDisposedCall();
    // build is the caller's named local: its frame waits on this call.
    QCoro::Task<FlasherResponse> send(const std::function<FlasherRequest(int)> &build);
    void onWorkerMessage(const WorkerMessage &message);

    QPointer<QThread> m_worker;
    std::shared_ptr<RequestPort> m_workerPort;
    std::shared_ptr<ReplyPort> m_replyPort;
    Completer<void> m_ready;
    int m_nextId = 0;
    std::map<int, Completer<FlasherResponse>> m_pending;
    std::shared_ptr<SerialPortProvider> m_ports;
    WorkerEntry m_entry;
    std::shared_ptr<std::atomic_bool> m_stop = std::make_shared<std::atomic_bool>(false);
    bool m_disposed = false;
};
