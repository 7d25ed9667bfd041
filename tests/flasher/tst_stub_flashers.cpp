// The generated stub table against the published stub files it came from.

#include "flasher/chips/chip_definitions.h"
#include "flasher/stub/stub_flashers.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QThread>

class TstStubFlashers : public QObject {
    Q_OBJECT

private slots:
    // A row ties a catalog name to its file. The names do not follow one rule, as the ESP32-P4
    // file has a revision suffix, so a new chip needs its own row.
    void imagesMatchTheirFiles_data()
    {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("file");
        QTest::newRow("ESP32") << "ESP32" << "esp32.json";
        QTest::newRow("ESP32-S2") << "ESP32-S2" << "esp32s2.json";
        QTest::newRow("ESP32-S3") << "ESP32-S3" << "esp32s3.json";
        QTest::newRow("ESP32-C3") << "ESP32-C3" << "esp32c3.json";
        QTest::newRow("ESP32-C2") << "ESP32-C2" << "esp32c2.json";
        QTest::newRow("ESP32-C6") << "ESP32-C6" << "esp32c6.json";
        QTest::newRow("ESP32-H2") << "ESP32-H2" << "esp32h2.json";
        QTest::newRow("ESP32-P4") << "ESP32-P4" << "esp32p4-rev1.json";
        QTest::newRow("ESP8266") << "ESP8266" << "esp8266.json";
    }
    void imagesMatchTheirFiles()
    {
        QFETCH(QString, chip);
        QFETCH(QString, file);
        QFile source(QStringLiteral(ALTROVA_STUB_JSON_DIR "/") + file);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QJsonObject json = QJsonDocument::fromJson(source.readAll()).object();

        const StubFlasher *stub = findStubFlasher(chip);
        QVERIFY(stub);
        // JSON numbers are read as doubles, which hold every 32-bit address exactly, so the cast
        // loses nothing.
        QCOMPARE(stub->entry, quint32(json.value("entry").toDouble()));
        QCOMPARE(stub->textStart, quint32(json.value("text_start").toDouble()));
        QCOMPARE(stub->dataStart, quint32(json.value("data_start").toDouble()));
        QCOMPARE(stub->text, QByteArray::fromBase64(json.value("text").toString().toLatin1()));
        QCOMPARE(stub->data, QByteArray::fromBase64(json.value("data").toString().toLatin1()));
        // A missing key reads as 0 or empty and would equal an empty table row. These size checks
        // keep such a match from passing.
        QVERIFY(stub->text.size() > 1000);
        QVERIFY(!stub->data.isEmpty());
        // The entry lies inside the text segment.
        QVERIFY(stub->entry >= stub->textStart && stub->entry < stub->textStart + quint32(stub->text.size()));
    }

    // Both lists must hold the same names in the same order, so a chip added to the catalog needs
    // its stub at the same position. A name outside the table gives a null pointer.
    void tableFollowsTheCatalog()
    {
        QStringList names;
        for (const auto &[name, stub] : stubFlashers())
            names << name;
        QStringList catalog;
        for (const auto &chip : ChipCatalog::all())
            catalog << chip.name;
        QCOMPARE(names, catalog);
        QVERIFY(!findStubFlasher(QStringLiteral("ESP32-C5")));
        // The P4 row is the image for the early silicon, loaded at 0x4FF10000.
        QCOMPARE(findStubFlasher(QStringLiteral("ESP32-P4"))->textStart, 0x4FF10000u);
    }

    // Repeated calls in one thread return the same table, while another thread gets its own.
    void decodedOncePerThread()
    {
        QCOMPARE(&stubFlashers(), &stubFlashers());
        const StubFlasherTable *other = nullptr;
        QThread *thread = QThread::create([&] { other = &stubFlashers(); });
        thread->start();
        // The wait must end before other is read, as the thread writes it through a reference.
        // Afterwards the pointer serves for the address comparison alone: the table belonged to
        // the ended thread and must not be dereferenced.
        QVERIFY(thread->wait(10000));
        delete thread;
        QVERIFY(other && other != &stubFlashers());
    }
};

QTEST_APPLESS_MAIN(TstStubFlashers)
#include "tst_stub_flashers.moc"
