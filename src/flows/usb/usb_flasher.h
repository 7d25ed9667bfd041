#pragma once

#include "flasher/models/chip_report.h"
#include "flasher/worker/esptool_service.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <exception>
#include <memory>

// What the USB screen asks of the flasher. Failures are the flasher's
// (their text form is what the screen shows).
class UsbFlasher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<EsptoolService::ScanResult> scanPorts() = 0;
    virtual QCoro::Task<ChipReport> readChipInfo(QString port) = 0;
    // The two words at address and address + 4.
    virtual QCoro::Task<QList<quint32>> readEfuseBlock(QString port, quint32 address) = 0;
    // Writes and verifies the image at flash offset 0x1000.
    virtual QCoro::Task<void> writeFlash(QString port, QByteArray image) = 0;

signals:
    // Bytes written of a running write.
    void progress(qint64 written, qint64 total);
};

// The app's flasher: one EsptoolService, started when this is made (not
// awaited: calls wait inside the service until its worker is ready) and
// disposed with it, which ends the worker at once.
class EsptoolUsbFlasher : public UsbFlasher {
    Q_OBJECT
public:
    explicit EsptoolUsbFlasher(std::unique_ptr<EsptoolService> service = {}, QObject *parent = nullptr);
    ~EsptoolUsbFlasher() override;

    EsptoolService &service() const { return *m_service; }

    QCoro::Task<EsptoolService::ScanResult> scanPorts() override;
    QCoro::Task<ChipReport> readChipInfo(QString port) override;
    QCoro::Task<QList<quint32>> readEfuseBlock(QString port, quint32 address) override;
    QCoro::Task<void> writeFlash(QString port, QByteArray image) override;

private:
    std::unique_ptr<EsptoolService> m_service;
};

// The text form of a failure on the USB screen: the app's own failures and
// the flasher's render themselves, anything else reads "Exception: " + what().
QString usbFailureText(const std::exception &error);
