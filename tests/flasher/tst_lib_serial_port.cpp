// The app's serial ports over the real libserialport: listing works and a
// missing port fails with the library's own text.

#include "flasher/transport/lib_serial_port_io.h"
#include "flasher/transport/serial_port_provider.h"

#include <QTest>

class TstLibSerialPort : public QObject {
    Q_OBJECT
private slots:
    void listsPorts()
    {
        LibSerialPortProvider provider;
        QStringList names;
        try {
            names = provider.enumerate();
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        for (const QString &name : names)
            QVERIFY(!name.isEmpty());
    }

    void missingPortIsATransportFailure()
    {
        LibSerialPortIo io;
        bool failed = false;
        try {
            failed = !io.open(QStringLiteral("/dev/altrova-no-such-port"));
        } catch (const TransportException &e) {
            failed = true;
            QVERIFY(!e.message().isEmpty());
        }
        QVERIFY(failed);
        QVERIFY(!io.isOpen());
    }
};

QTEST_GUILESS_MAIN(TstLibSerialPort)
#include "tst_lib_serial_port.moc"
