/*
 * Carries the USB screen's requests to one EsptoolService and its progress reports back as a
 * signal. Each call returns the service's own task, so results and failures reach the caller
 * unchanged.
 */
#include "flows/usb/usb_flasher.h"

#include "flasher/flasher_exception.h"
#include "utils/async/background_task.h"
#include "utils/debug_print.h"
#include "utils/failures.h"

// A service handed in is owned from here on; without one a new one is made.
EsptoolUsbFlasher::EsptoolUsbFlasher(std::unique_ptr<EsptoolService> service, QObject *parent)
    : UsbFlasher(parent), m_service(service ? std::move(service) : std::make_unique<EsptoolService>())
{
    // Connected before the start below, so no report can come ahead of the connection.
    connect(m_service.get(), &EsptoolService::progress, this,
            [this](const ProgressResponse &report) { emit progress(report.written, report.total); });
    runInBackground(m_service->start(), QStringLiteral("EsptoolService.start"), &flasherFailureText);
}

EsptoolUsbFlasher::~EsptoolUsbFlasher()
{
    m_service->dispose();
}

QCoro::Task<EsptoolService::ScanResult> EsptoolUsbFlasher::scanPorts()
{
    return m_service->scanPorts();
}

QCoro::Task<ChipReport> EsptoolUsbFlasher::readChipInfo(QString port)
{
    return m_service->readChipInfo(std::move(port));
}

QCoro::Task<QList<quint32>> EsptoolUsbFlasher::readEfuseBlock(QString port, quint32 address)
{
    return m_service->readEfuseBlock(std::move(port), address);
}

QCoro::Task<void> EsptoolUsbFlasher::writeFlash(QString port, QByteArray image)
{
    return m_service->writeFlash(std::move(port), std::move(image));
}

QString usbFailureText(const std::exception &error)
{
    // The app's own failures are told by type first; everything else takes the flasher's text
    // form.
    if (dynamic_cast<const AppFailure *>(&error))
        return failureText(error);
    return flasherFailureText(error);
}
