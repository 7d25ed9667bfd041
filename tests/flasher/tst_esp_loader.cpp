// The bootloader client against the ROM simulator: connection, detection,
// status bytes, flash write and verification, baud change, stub upload.

#include "support/simulated_board.h"
#include "support/random_bytes.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTest>

using namespace std::chrono_literals;
using Knobs = RomSimulator::Knobs;

namespace {

// Raw opcode bytes, because the simulator's knobs and its requests() and answers() lookups take a
// command as a byte, while the loader is driven through EspCommand.
constexpr quint8 kFlashBegin = 0x02, kFlashData = 0x03, kFlashEnd = 0x04, kMemBegin = 0x05, kMemEnd = 0x06,
                 kMemData = 0x07, kSync = 0x08, kReadReg = 0x0A, kSpiSetParams = 0x0B, kSpiAttach = 0x0D,
                 kChangeBaud = 0x0F, kSecurityInfo = 0x14;

quint32 word(const QByteArray &data, int index)
{
    // The index counts 32-bit little-endian words, not bytes: index 3 reads bytes 12 to 15. The
    // payload must be long enough for the word asked for, as no length is checked here.
    return readLe32(data, index * 4);
}

QString md5(const QByteArray &bytes)
{
    // toHex() gives 32 lower-case digits, the form that the expected log lines and the mismatch
    // text are compared with.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// The board with the published stub running.
void startStub(SimulatedBoard &board)
{
    // Detection has to come first, because the chip's name selects the stub. The lookup result is
    // dereferenced directly, so the chip must have a stub flasher entry.
    const ChipDefinition &chip = board.connectAndDetect();
    board.loader.runStub(*findStubFlasher(chip.name));
    // QVERIFY returns from this helper alone when it fails; the failure is recorded, but the
    // calling test function carries on.
    QVERIFY(board.loader.stubRunning());
}

} // namespace

// Needed so that a RomPersonality can be stored in a data table column and read back with QFETCH.
// The macro specialises a Qt template, so it stands outside the unnamed namespace and before the
// first use.
Q_DECLARE_METATYPE(RomPersonality)

class TstEspLoader : public QObject {
    Q_OBJECT

private slots:
    // ---- connect ----

    void connectsThroughNoise()
    {
        Knobs knobs;
        // The text ends with DB DC, a SLIP escape pair that lies outside a frame, so the decoder
        // has to cope with it as noise rather than as frame content.
        knobs.noiseBeforeFirstAnswer = "ets Jun  8 2016\r\nrst:0x1 garbage \xDB\xDC\r\n";
        SimulatedBoard board(RomPersonality::esp32(), knobs);
        board.loader.connect();
        // A single log line means that the noise did not even cost one failed SYNC attempt.
        QCOMPARE(board.log, QStringList{"Sincronizado con el bootloader (intento 1)."});
        QCOMPARE(board.chip.romBoots(), 1);
        QCOMPARE(board.chip.mode(), RomSimulator::Mode::rom);
        // The seven further SYNC answers were drained: the next command's first frame is its own answer.
        QCOMPARE(board.transport.queuedFrames(), 0);
        // The last argument is the number of frames the command may read. With 1, a left-over SYNC
        // answer would make it fail instead of being skipped. The register read is the one holding
        // the ESP32's magic value.
        QCOMPARE(board.loader.command(EspCommand::readReg, le32Words({0x40001000}), 0, 3000ms, 1).value, 0x00F01D83u);
    }

    void syncAtTheThirdAttempt()
    {
        Knobs knobs;
        // The first two SYNC requests are lost, so two failure lines and one success line make the
        // three log entries checked below.
        knobs.lostSyncs = 2;
        SimulatedBoard board(RomPersonality::esp32c3(), knobs);
        board.loader.connect();
        QCOMPARE(board.log.size(), 3);
        QCOMPARE(board.log.at(0), "Intento de SYNC 1 fallido: LoaderException: Sin respuesta al comando sync.");
        QCOMPARE(board.log.at(2), "Sincronizado con el bootloader (intento 3).");
    }

    void silentChip()
    {
        Knobs knobs;
        knobs.silent = true;
        SimulatedBoard board(RomPersonality::esp32(), knobs);
        const QString noAnswer = QStringLiteral("LoaderException: Sin respuesta al comando sync.");
        // connect() wraps the text of the failed SYNC in its own message, so the prefix
        // "LoaderException: " appears twice.
        QCOMPARE(SimulatedBoard::failure([&] { board.loader.connect(); }),
                 QStringLiteral("LoaderException: No se pudo sincronizar con el chip: ") + noAnswer);
        QStringList expected;
        // Attempts are numbered from 1 in the log, and connect() gives up after the fifth.
        for (int n = 1; n <= 5; ++n)
            expected << QStringLiteral("Intento de SYNC %1 fallido: ").arg(n) + noAnswer;
        QCOMPARE(board.log, expected);
        // The five attempts share one reset: connect() puts the board into the bootloader once and
        // then repeats just the SYNC.
        QCOMPARE(board.chip.events().count("reset"), 1);
        QCOMPARE(board.chip.requests(kSync).size(), 5);
        QVERIFY(board.seconds() < 2.0); // 100 ms per attempt, no wall time
    }

    void applicationIgnoresSync()
    {
        // Without the bootloader reset the board runs its application.
        SimulatedBoard board(RomPersonality::esp32());
        QVERIFY(SimulatedBoard::failure([&] { board.loader.sync(); }).contains("Sin respuesta al comando sync"));
        // The failed sync() leaves the board where it was. Entering the bootloader is the work of
        // connect(), which this test does not call.
        QCOMPARE(board.chip.mode(), RomSimulator::Mode::application);
    }

    // ---- detect ----

    void detect_data()
    {
        QTest::addColumn<RomPersonality>("personality");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QStringList>("log");
        // This ROM answers GET_SECURITY_INFO with an error status. That yields no chip id and
        // writes no log line, so the magic value is the single entry, unlike after a time-out,
        // which is logged.
        QTest::newRow("ESP32 by magic") << RomPersonality::esp32() << "ESP32"
                                        << QStringList{"Magic value leído: 0x00f01d83"};
        QTest::newRow("ESP32-S3 by chip id")
            << RomPersonality::esp32s3() << "ESP32-S3" << QStringList{"Chip ID (GET_SECURITY_INFO): 9 → ESP32-S3"};
        QTest::newRow("ESP32-C3 by chip id")
            << RomPersonality::esp32c3() << "ESP32-C3" << QStringList{"Chip ID (GET_SECURITY_INFO): 5 → ESP32-C3"};
        QTest::newRow("ESP8266 by magic") << RomPersonality::esp8266() << "ESP8266"
                                          << QStringList{"Magic value leído: 0xfff0c101"};
        // An ESP32 that does report an id, but one the catalog does not know. Its magic value is
        // still valid, so the fallback must end at ESP32 after logging both steps.
        RomPersonality unknownId = RomPersonality::esp32();
        unknownId.chipId = 77;
        QTest::newRow("unknown chip id falls back to magic")
            << unknownId << "ESP32"
            << QStringList{"Chip ID 77 no reconocido; probando magic value...", "Magic value leído: 0x00f01d83"};
    }
    void detect()
    {
        QFETCH(RomPersonality, personality);
        QFETCH(QString, chip);
        QFETCH(QStringList, log);
        SimulatedBoard board(personality);
        board.loader.connect();
        // Drops the SYNC line, so that the comparison below covers the detection lines alone.
        board.log.clear();
        QCOMPARE(board.loader.detectChip().name, chip);
        QCOMPARE(board.log, log);
        // detectChip() returns the chip and also keeps it in the loader, where later calls such as
        // statusOf() depend on what was detected.
        QCOMPARE(board.loader.chip(), ChipCatalog::byName(chip));
    }

    void detectUnknownMagic()
    {
        // With neither a chip id nor a known magic value, both ways of detection are exhausted and
        // detectChip() must throw rather than pick a default.
        RomPersonality odd = RomPersonality::esp32();
        odd.magic = 0x1234;
        SimulatedBoard board(odd);
        board.loader.connect();
        // The exception prints the magic value without leading zeros (0x1234), while the log line
        // pads it to eight digits, as in 0x00f01d83.
        QCOMPARE(SimulatedBoard::failure([&] { board.loader.detectChip(); }),
                 QStringLiteral("LoaderException: Chip no reconocido (magic 0x1234, sin chip_id válido)."));
    }

    void detectWhenSecurityInfoTimesOut()
    {
        Knobs knobs;
        // Here the request gets no answer at all, in contrast to an answer with an error status.
        // The loader treats both as "no chip id" and goes on to the magic value.
        knobs.unanswered = kSecurityInfo;
        SimulatedBoard board(RomPersonality::esp32s3(), knobs);
        board.loader.connect();
        board.log.clear();
        board.chip.personality(); // S3 magic is not in the catalog
        QCOMPARE(SimulatedBoard::failure([&] { board.loader.detectChip(); }),
                 QStringLiteral("LoaderException: Chip no reconocido (magic 0x9, sin chip_id válido)."));
        // The time-out has a log line of its own, before the one for the magic value. A failed
        // status or a short result goes to the magic value without it.
        QCOMPARE(board.log.first(), "GET_SECURITY_INFO no soportado; usando magic value...");
    }

    void foreignFrameIsSkipped()
    {
        Knobs knobs;
        // A frame that belongs to another command precedes the answer to READ_REG, so detection by
        // magic value and the eFuse read below both have to skip it.
        knobs.foreignFrameBefore = kReadReg;
        SimulatedBoard board(RomPersonality::esp32(), knobs);
        QCOMPARE(board.connectAndDetect().name, QStringLiteral("ESP32"));
        // The second argument is a word index, not a byte offset: word 5 lies at 0x3FF5A000 + 5 *
        // 4 = 0x3FF5A014, the address checked in the request below. The word reads 0 in this
        // personality.
        QCOMPARE(board.loader.readEfuse(0x3FF5A000, 5), 0u);
        QCOMPARE(word(board.chip.requests(kReadReg).last().data, 0), 0x3FF5A014u);
    }

    void tooManyForeignFrames()
    {
        // SYNC answers pile up when nothing drains them: READ_REG skips at most maxReads frames.
        Knobs knobs;
        SimulatedBoard board(RomPersonality::esp32(), knobs);
        board.loader.connect();
        for (int i = 0; i < 3; ++i)
            board.transport.writeCommand(buildCommandPacket(EspCommand::sync, [] {
                // The SYNC payload is 4 + 32 = 36 bytes. The packets go straight to the transport,
                // past command(), so nothing reads their answers and they stay queued.
                QByteArray d = QByteArray::fromHex("07071220");
                d.append(32, char(0x55));
                return d;
            }()));
        // Each SYNC is answered eight times, so three of them leave 24 frames in front of the
        // READ_REG answer. The limit of 10 reads is used up on those, and the command reports a
        // mismatch instead of reading on.
        QCOMPARE(SimulatedBoard::failure([&] { board.loader.command(EspCommand::readReg, le32Words({0}), 0, 3000ms, 10); }),
                 QStringLiteral("LoaderException: La respuesta no coincide con readReg."));
    }

    // ---- status bytes ----

    void statusBytes_data()
    {
        // The position of the two meaningful status bytes depends on who answers: at n-4 for a ROM
        // with four status bytes, at n-2 for the ESP8266 ROM and for the stub. The first is the
        // failure flag, the second the error code.
        QTest::addColumn<QString>("state");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<int>("error");
        QTest::newRow("ROM, before detection: 01 05 00 00 fails") << "rom" << QByteArray::fromHex("01050000") << true << 5;
        // With n = 6 the status starts at index 2 and reads 00 00, a success. Taking the last two
        // bytes instead would find 01 05 and report error 5.
        QTest::newRow("ROM: status at n-4 with results in front")
            << "rom" << QByteArray::fromHex("aabb00000105") << false << 0;
        QTest::newRow("ROM: flag without an error code") << "rom" << QByteArray::fromHex("01000000") << true << 0;
        // Too short for four status bytes, so the two that are there are taken as flag and code:
        // 01 failed, 07 the error.
        QTest::newRow("ROM: two bytes only") << "rom" << QByteArray::fromHex("0107") << true << 7;
        // One byte cannot hold a flag and a code, so it is not read as a failure even though its
        // value is 01.
        QTest::newRow("ROM: one byte is success") << "rom" << QByteArray::fromHex("01") << false << 0;
        // The last two bytes 01 06 give error 6. Read at n-4, the same data would start with 00 00
        // and pass as a success.
        QTest::newRow("ESP8266 ROM: last two") << "esp8266" << QByteArray::fromHex("00000106") << true << 6;
        // The same bytes as in the first row, with the opposite result: the stub's status is the
        // final 00 00, and 01 05 in front of it counts as result data.
        QTest::newRow("stub: last two") << "stub" << QByteArray::fromHex("01050000") << false << 0;
        QTest::newRow("stub: failure") << "stub" << QByteArray::fromHex("aabb0109") << true << 9;
    }
    void statusBytes()
    {
        QFETCH(QString, state);
        QFETCH(QByteArray, data);
        QFETCH(bool, failed);
        QFETCH(int, error);
        // The "rom" rows neither connect nor detect, so they pin the layout that the loader
        // assumes while the chip is still unknown.
        SimulatedBoard board(state == "esp8266" ? RomPersonality::esp8266() : RomPersonality::esp32());
        if (state == "esp8266")
            QCOMPARE(board.connectAndDetect().name, QStringLiteral("ESP8266"));
        if (state == "stub")
            startStub(board);
        // The response is built by hand and never crosses the transport; statusOf() interprets its
        // data by the loader's present state.
        EspResponse response;
        response.data = data;
        const EspLoader::Status status = board.loader.statusOf(response);
        QCOMPARE(status.failed, failed);
        QCOMPARE(status.error, error);
    }

    // GET_SECURITY_INFO that reports a failure, or whose results are cut short,
    // names no chip: detection goes on with the magic register (unknown for an S3).
    void securityInfoWithoutAChipId_data()
    {
        // A value of -1 leaves the setting in question alone: no opcode fails, or the results are
        // sent in full.
        QTest::addColumn<int>("failOpcode");
        QTest::addColumn<int>("resultBytes");
        QTest::addColumn<QString>("chip");
        QTest::newRow("failed status, full results") << int(kSecurityInfo) << -1 << QString();
        // 13 result bytes and four status bytes make 17, one too few for a chip id. In the next
        // row 14 + 4 = 18 is enough.
        QTest::newRow("17 data bytes") << -1 << 13 << QString();
        QTest::newRow("18 data bytes") << -1 << 14 << "ESP32-S3";
    }
    void securityInfoWithoutAChipId()
    {
        QFETCH(int, failOpcode);
        QFETCH(int, resultBytes);
        QFETCH(QString, chip);
        Knobs knobs;
        // The knob is left untouched for -1, because the cast to quint8 would turn that into
        // opcode 0xFF.
        if (failOpcode >= 0)
            knobs.failOpcode = quint8(failOpcode);
        knobs.securityInfoBytes = resultBytes;
        SimulatedBoard board(RomPersonality::esp32s3(), knobs);
        board.loader.connect();
        board.log.clear();
        if (chip.isEmpty()) {
            QCOMPARE(SimulatedBoard::failure([&] { board.loader.detectChip(); }),
                     QStringLiteral("LoaderException: Chip no reconocido (magic 0x9, sin chip_id válido)."));
            // No line about GET_SECURITY_INFO comes first: an answer did arrive, so the time-out
            // message does not apply.
            QCOMPARE(board.log, QStringList{"Magic value leído: 0x00000009"});
        } else {
            QCOMPARE(board.loader.detectChip().name, chip);
        }
    }

    void romFailureReachesTheCaller()
    {
        // A four-status-byte ROM rejecting GET_SECURITY_INFO answers 01 05 00 00:
        // that is no chip id, and no success either.
        SimulatedBoard board(RomPersonality::esp32());
        board.loader.connect();
        QCOMPARE(board.loader.getChipId(), std::nullopt);
        // Confirms the premise of the test, namely that the answer ends in 00 00. Had the status
        // been taken from the last two bytes, the rejection would have looked like a success.
        QCOMPARE(board.chip.answers(kSecurityInfo).last().data, QByteArray::fromHex("01050000"));
    }

    // ---- flash write ----

    void writeFlash_data()
    {
        // beginLength is the size of the FLASH_BEGIN payload: 16 bytes are four words, 20 bytes
        // are five. progress lists the running totals passed to the callback, counted in image
        // bytes without the padding.
        QTest::addColumn<RomPersonality>("personality");
        QTest::addColumn<bool>("stub");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("blockSize");
        QTest::addColumn<int>("beginLength");
        QTest::addColumn<QList<qint64>>("progress");
        // 5000 bytes in blocks of 1024 take five blocks, and the last report is 5000, not the
        // padded 5120.
        QTest::newRow("ROM 5000 bytes") << RomPersonality::esp32() << false << 5000 << 0x400 << 16
                                        << QList<qint64>{1024, 2048, 3072, 4096, 5000};
        QTest::newRow("stub 5000 bytes") << RomPersonality::esp32() << true << 5000 << 0x4000 << 20
                                         << QList<qint64>{5000};
        // An image that fills its block exactly must not be followed by an extra, empty block.
        QTest::newRow("stub exactly one block") << RomPersonality::esp32c3() << true << 16384 << 0x4000 << 20
                                                << QList<qint64>{16384};
        // The fifth word depends on the chip as well as on the stub: the ESP32-S3 ROM gets it, the
        // ESP32 ROM does not, and the stub gets it on each chip tried here.
        QTest::newRow("ROM of a newer chip: fifth word") << RomPersonality::esp32s3() << false << 2048 << 0x400 << 20
                                                         << QList<qint64>{1024, 2048};
        // No blocks and no progress calls, yet FLASH_BEGIN, the MD5 check and FLASH_END still take
        // place, as the checks in writeFlash() apply to this row too.
        QTest::newRow("empty image") << RomPersonality::esp32() << false << 0 << 0x400 << 16 << QList<qint64>{};
        QTest::newRow("stub 40000 bytes") << RomPersonality::esp32s3() << true << 40000 << 0x4000 << 20
                                          << QList<qint64>{16384, 32768, 40000};
    }
    void writeFlash()
    {
        QFETCH(RomPersonality, personality);
        QFETCH(bool, stub);
        QFETCH(int, size);
        QFETCH(int, blockSize);
        QFETCH(int, beginLength);
        QFETCH(QList<qint64>, progress);

        SimulatedBoard board(personality);
        const ChipDefinition &chip = board.connectAndDetect();
        if (stub)
            board.loader.runStub(*findStubFlasher(chip.name));
        // Old contents that the write must replace, and a neighbour it must leave alone.
        board.chip.writeFlash(0x1000, QByteArray(size + 100, char(0x00)));
        // This region ends at 0xFFF, directly below the write address, so an erase that started
        // too early would show up in it.
        board.chip.writeFlash(0x0, QByteArray(0x1000, char(0x11)));
        const QByteArray image = randomImage(size, 7);
        QList<qint64> reported;
        // Removes the lines of connection, detection and stub upload, so the whole log can be
        // compared with the four lines of the write.
        board.log.clear();
        // No flash size is passed here, so SPI_SET_PARAMS must announce the default of 0x400000
        // bytes (4 MiB), which is checked further down.
        board.loader.writeFlash(chip, image, 0x1000, std::nullopt, [&](qint64 written, qint64 total) {
            QCOMPARE(total, qint64(size));
            reported << written;
        });

        QCOMPARE(reported, progress);
        QCOMPARE(board.chip.violations(), QStringList());
        QCOMPARE(board.chip.flash(0x1000, size), image);
        QCOMPARE(board.chip.flash(0x0, 0x1000), QByteArray(0x1000, char(0x11)));
        // Division rounded up: (5000 + 1023) / 1024 = 5 blocks. These hold 5120 bytes, so 120
        // bytes of padding must follow the image in flash.
        const int blocks = (size + blockSize - 1) / blockSize;
        // The last block is filled up with 0xFF.
        if (size % blockSize)
            QCOMPARE(board.chip.flash(0x1000 + size, blocks * blockSize - size),
                     QByteArray(blocks * blockSize - size, char(0xFF)));

        const auto begin = board.chip.requests(kFlashBegin);
        QCOMPARE(begin.size(), 1);
        QCOMPARE(begin.first().data.size(), beginLength);
        // The first word is the real image size, not the padded one; the block count, block size
        // and flash address follow.
        QCOMPARE(word(begin.first().data, 0), quint32(size));
        QCOMPARE(word(begin.first().data, 1), quint32(blocks));
        QCOMPARE(word(begin.first().data, 2), quint32(blockSize));
        QCOMPARE(word(begin.first().data, 3), 0x1000u);
        QCOMPARE(board.chip.requests(kFlashData).size(), blocks);
        QCOMPARE(word(board.chip.requests(kSpiSetParams).first().data, 1), 0x400000u);
        // The write over the ROM has to attach the flash itself. With the stub running, no
        // SPI_ATTACH is sent. The eight zero bytes checked next are the payload when no SPI pins
        // are burnt in the eFuses.
        QCOMPARE(board.chip.requests(kSpiAttach).size(), stub ? 0 : 1);
        if (!stub)
            QCOMPARE(board.chip.requests(kSpiAttach).first().data, QByteArray(8, char(0)));
        QCOMPARE(board.chip.requests(kFlashEnd).size(), 1);
        QCOMPARE(board.chip.applicationBoots(), 1); // FLASH_END 0 reboots

        QCOMPARE(board.log, (QStringList{"Preparando escritura de " + QString::number(size) + " bytes en 0x1000...",
                                         QStringLiteral("Flash borrada. Escribiendo %1 bloques de %2 bytes...")
                                             .arg(blocks)
                                             .arg(blockSize),
                                         "Verificando MD5...", "MD5 verificado: " + md5(image)}));
    }

    void flashSizeIsAnnounced()
    {
        SimulatedBoard board(RomPersonality::esp32s3());
        const ChipDefinition &chip = board.connectAndDetect();
        // The empty braces pass an empty progress callback, which the loader must accept without
        // calling it.
        board.loader.writeFlash(chip, QByteArray(10, 'x'), 0x1000, 16 * 1024 * 1024, {});
        // The size is the second word: 16 * 1024 * 1024 = 0x1000000. The other five words are
        // pinned as well, since the whole payload is compared.
        QCOMPARE(board.chip.requests(kSpiSetParams).first().data,
                 le32Words({0, 16 * 1024 * 1024, 0x10000, 0x1000, 0x100, 0xFFFF}));
    }

    void blockRetries_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<QString>("error");
        // An empty error string stands for success: failure() is compared with it directly, so the
        // call must not throw.
        QTest::newRow("two failures, third attempt succeeds") << 2 << QString();
        QTest::newRow("three failures")
            << 3
            << "LoaderException: FLASH_DATA seq 1 falló tras 3 intentos: LoaderException: FLASH_DATA seq 1 error 8.";
    }
    void blockRetries()
    {
        QFETCH(int, failures);
        QFETCH(QString, error);
        Knobs knobs;
        // Sequence numbers start at 0, so this is the second of the three blocks that 3000 bytes
        // need at 1024 bytes each. The first block has to go through before the failures begin.
        knobs.failBlockSeq = 1;
        knobs.failBlockTimes = failures;
        SimulatedBoard board(RomPersonality::esp32(), knobs);
        const ChipDefinition &chip = board.connectAndDetect();
        const QByteArray image = randomImage(3000, 3);
        board.log.clear();
        QCOMPARE(SimulatedBoard::failure([&] { board.loader.writeFlash(chip, image, 0x1000, std::nullopt, {}); }),
                 error);
        // Block 0 is sent once, block 1 until it succeeds or three attempts are used, and block 2
        // only after that success. Two failures give 1 + 3 + 1 = 5 requests; three failures give 1
        // + 3 + 0 = 4.
        QCOMPARE(board.chip.requests(kFlashData).size(), 1 + std::min(failures + 1, 3) + (error.isEmpty() ? 1 : 0));
        if (error.isEmpty()) {
            QCOMPARE(board.chip.flash(0x1000, 3000), image);
            QCOMPARE(board.log.size(), 4); // retries are not logged
        }
    }

    void retryAfterABrokenAnswer()
    {
        // A block whose answer arrives with a bad escape is sent again and the write goes on.
        Knobs knobs;
        // The answer cannot be decoded, so the loader does not learn whether the block was
        // accepted. Sending it again is harmless, as the same data goes to the same place.
        knobs.badEscapeIn = kFlashData;
        SimulatedBoard board(RomPersonality::esp32(), knobs);
        const ChipDefinition &chip = board.connectAndDetect();
        const QByteArray image = randomImage(2048, 5);
        board.loader.writeFlash(chip, image, 0x1000, std::nullopt, {});
        // 2048 bytes are two blocks of 1024; the third request is the repeated one.
        QCOMPARE(board.chip.requests(kFlashData).size(), 3);
        QCOMPARE(board.chip.flash(0x1000, 2048), image);
    }

    // A command whose answer reports a failure ends with the command's own text.
    void failedStatus_data()
    {
        // The call column selects the loader method to run in failedStatus(), and the opcode
        // column the command that the simulator rejects along the way.
        QTest::addColumn<int>("opcode");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("error");
        // The one row with two prefixes, because connect() wraps the SYNC error in its own message
        // after its attempts are used up.
        QTest::newRow("SYNC") << int(kSync) << "connect"
                              << "LoaderException: No se pudo sincronizar con el chip: LoaderException: SYNC devolvió "
                                 "error (código 6).";
        QTest::newRow("WRITE_REG") << 0x09 << "writeReg" << "LoaderException: WRITE_REG falló (código 6).";
        QTest::newRow("SPI_ATTACH") << int(kSpiAttach) << "write" << "LoaderException: SPI_ATTACH falló (código 6).";
        QTest::newRow("SPI_SET_PARAMS") << int(kSpiSetParams) << "write"
                                        << "LoaderException: SPI_SET_PARAMS falló (código 6).";
        QTest::newRow("FLASH_BEGIN") << int(kFlashBegin) << "write" << "LoaderException: FLASH_BEGIN falló (código 6).";
        QTest::newRow("SPI_FLASH_MD5") << 0x13 << "write" << "LoaderException: SPI_FLASH_MD5 falló (código 6).";
        QTest::newRow("SPI_FLASH_MD5 of the stub") << 0x13 << "stub write"
                                                   << "LoaderException: SPI_FLASH_MD5 falló (código 6).";
        // The image is verified by then, but the chip says the write did not end well.
        QTest::newRow("FLASH_END") << int(kFlashEnd) << "write" << "LoaderException: FLASH_END falló (código 6).";
        QTest::newRow("MEM_BEGIN") << int(kMemBegin) << "runStub" << "LoaderException: MEM_BEGIN falló (código 6).";
        QTest::newRow("MEM_DATA") << int(kMemData) << "runStub" << "LoaderException: MEM_DATA seq 0 falló (código 6).";
    }
    void failedStatus()
    {
        QFETCH(int, opcode);
        QFETCH(QString, call);
        QFETCH(QString, error);
        Knobs knobs;
        // For "stub write" the failure is planned later, once the stub runs, so that the upload
        // itself goes through undisturbed.
        if (call != "stub write")
            knobs.failOpcode = quint8(opcode);
        SimulatedBoard board(RomPersonality::esp32(), knobs);
        QString text;
        if (call == "connect") {
            text = SimulatedBoard::failure([&] { board.loader.connect(); });
        } else {
            // Connecting and detecting must succeed for the other rows, so the opcodes in them
            // have to be ones that these steps do not depend on.
            const ChipDefinition &chip = board.connectAndDetect();
            if (call == "stub write") {
                board.loader.runStub(*findStubFlasher(chip.name));
                board.chip.knobs().failOpcode = quint8(opcode);
            }
            text = SimulatedBoard::failure([&] {
                if (call == "writeReg")
                    board.loader.writeReg(0x3FF42000 + 0x80, 1);
                else if (call == "runStub")
                    board.loader.runStub(*findStubFlasher(chip.name));
                else
                    board.loader.writeFlash(chip, randomImage(100, 6), 0x1000, std::nullopt, {});
            });
        }
        QCOMPARE(text, error);
        // A rejected MEM_BEGIN or MEM_DATA must not leave the loader believing that the stub runs,
        // since it would then read the status bytes at the wrong place.
        QVERIFY(!board.loader.stubRunning() || call == "stub write");
    }

    // Erasing and hashing a large region take longer than the default 3 s.
    void slowAnswersWithinTheirTimeOut_data()
    {
        // Each limit is tried from both sides: a delay just below it must pass, one just above it
        // must end in a time-out.
        QTest::addColumn<bool>("stub");
        QTest::addColumn<int>("opcode");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("error");
        QTest::newRow("stub FLASH_BEGIN within 10 s") << true << int(kFlashBegin) << 9500 << 5000 << QString();
        QTest::newRow("stub FLASH_BEGIN after 10 s")
            << true << int(kFlashBegin) << 10500 << 5000 << "LoaderException: Sin respuesta al comando flashBegin.";
        // The limit is 1.048576 MB * 30 s = 31.457 s, since a MB counts as 1,000,000 bytes here. A
        // delay of 31.0 s fits and one of 31.6 s does not.
        QTest::newRow("ROM FLASH_BEGIN of 1 MiB within 30 s per MB")
            << false << int(kFlashBegin) << 31000 << 1048576 << QString();
        QTest::newRow("ROM FLASH_BEGIN of 1 MiB after 30 s per MB")
            << false << int(kFlashBegin) << 31600 << 1048576 << "LoaderException: Sin respuesta al comando flashBegin.";
        // The limit is 1.048576 * 8 s = 8.389 s, between the 8.3 s here and the 8.5 s of the next
        // row.
        QTest::newRow("SPI_FLASH_MD5 of 1 MiB within 8 s per MB") << true << 0x13 << 8300 << 1048576 << QString();
        QTest::newRow("SPI_FLASH_MD5 of 1 MiB after 8 s per MB")
            << true << 0x13 << 8500 << 1048576 << "LoaderException: Sin respuesta al comando spiFlashMd5.";
    }
    void slowAnswersWithinTheirTimeOut()
    {
        QFETCH(bool, stub);
        QFETCH(int, opcode);
        QFETCH(int, delayMs);
        QFETCH(int, size);
        QFETCH(QString, error);
        SimulatedBoard board(RomPersonality::esp32());
        const ChipDefinition &chip = board.connectAndDetect();
        if (stub)
            board.loader.runStub(*findStubFlasher(chip.name));
        // The delay is set after detection and stub upload, so it affects the write under test and
        // not the preparation.
        board.chip.knobs().slowOpcode = quint8(opcode);
        board.chip.knobs().slowBy = std::chrono::milliseconds(delayMs);
        const QByteArray image = randomImage(size, 12);
        QCOMPARE(SimulatedBoard::failure([&] { board.loader.writeFlash(chip, image, 0x1000, std::nullopt, {}); }),
                 error);
        if (error.isEmpty())
            QCOMPARE(board.chip.flash(0x1000, quint32(size)), image);
    }

    void md5Mismatch()
    {
        Knobs knobs;
        knobs.wrongMd5 = true;
        SimulatedBoard board(RomPersonality::esp32(), knobs);
        const ChipDefinition &chip = board.connectAndDetect();
        const QByteArray image = randomImage(1500, 9);
        const QString local = md5(image);
        QString device = local;
        // The expected device digest differs from the real one in the lowest bit of its second hex
        // digit, so 'a' becomes 'b' and '4' becomes '5'. This has to match what the simulator does
        // under wrongMd5, because both digests appear in the message.
        device[1] = QChar(QString::number(QString(local[1]).toInt(nullptr, 16) ^ 1, 16).at(0));
        QCOMPARE(SimulatedBoard::failure([&] { board.loader.writeFlash(chip, image, 0x1000, std::nullopt, {}); }),
                 "LoaderException: MD5 no coincide: dispositivo=" + device + ", local=" + local + ".");
        // The exception comes before FLASH_END, so the chip is not told to reboot into an image
        // that failed verification.
        QCOMPARE(board.chip.requests(kFlashEnd).size(), 0);
    }

    // The length counts the status bytes: 16 hexadecimal digits and four, eight raw bytes and two.
    void shortDigest_data()
    {
        QTest::addColumn<bool>("stub");
        QTest::addColumn<int>("digestBytes");
        QTest::addColumn<QString>("error");
        // A complete ROM answer has 32 digits and four status bytes, 36 in all; a complete stub
        // answer has 16 raw bytes and two, 18 in all.
        QTest::newRow("ROM") << false << 16 << "LoaderException: Respuesta MD5 corta (20).";
        QTest::newRow("stub") << true << 8 << "LoaderException: Respuesta MD5 corta (10).";
    }
    void shortDigest()
    {
        QFETCH(bool, stub);
        QFETCH(int, digestBytes);
        SimulatedBoard board(RomPersonality::esp32());
        const ChipDefinition &chip = board.connectAndDetect();
        if (stub)
            board.loader.runStub(*findStubFlasher(chip.name));
        board.chip.knobs().md5Bytes = digestBytes;
        // QTEST compares with the named data column itself, which is why this function does not
        // fetch "error".
        QTEST(SimulatedBoard::failure([&] { board.loader.writeFlash(chip, randomImage(100, 4), 0x1000, std::nullopt, {}); }),
              "error");
        QCOMPARE(board.chip.requests(kFlashEnd).size(), 0);
    }

    void upperCaseDigestPasses()
    {
        Knobs knobs;
        knobs.upperCaseMd5 = true;
        SimulatedBoard board(RomPersonality::esp32(), knobs);
        const ChipDefinition &chip = board.connectAndDetect();
        board.loader.writeFlash(chip, randomImage(100, 1), 0x1000, std::nullopt, {});
        // FLASH_END is sent after the digests have matched, so its presence shows that the
        // comparison ignores case.
        QCOMPARE(board.chip.requests(kFlashEnd).size(), 1);
    }

    void missingFlashEndAnswerAfterAGoodMd5()
    {
        Knobs knobs;
        // Silence after FLASH_END is tolerated, because the MD5 check has already passed. An
        // answer that reports a failure is not: see the FLASH_END row of failedStatus_data().
        knobs.unanswered = kFlashEnd;
        SimulatedBoard board(RomPersonality::esp32(), knobs);
        const ChipDefinition &chip = board.connectAndDetect();
        const QByteArray image = randomImage(1500, 2);
        board.loader.writeFlash(chip, image, 0x1000, std::nullopt, {});
        QCOMPARE(board.log.last(), "FLASH_END sin respuesta; la escritura ya está verificada.");
        QCOMPARE(board.chip.flash(0x1000, 1500), image);
    }

    void esp8266IsRefused()
    {
        SimulatedBoard board(RomPersonality::esp8266());
        const ChipDefinition &chip = board.connectAndDetect();
        QCOMPARE(SimulatedBoard::failure([&] { board.loader.writeFlash(chip, "abc", 0x1000, std::nullopt, {}); }),
                 "LoaderException: Este chip no soporta escritura de flash aún.");
        // The refusal must come before the first flash command, so that nothing on the chip has
        // been touched.
        QCOMPARE(board.chip.requests(kSpiAttach).size(), 0);
    }

    void spiPinsFromEfuse_data()
    {
        QTest::addColumn<quint32>("word5");
        QTest::addColumn<quint32>("word3");
        QTest::addColumn<quint32>("config");
        // The eFuses hold five bits per pin: four pins in word 5 at bits 0, 5, 10 and 15, the
        // fifth in word 3 at bit 4. The SPI_ATTACH word spaces them six bits apart, at 0, 6, 12,
        // 18 and 24. Here word 5 is 0x5A226 and the result is 0x102C8446.
        QTest::newRow("all five pins") << quint32(6 | (17 << 5) | (8 << 10) | (11 << 15)) << quint32(16 << 4)
                                       << quint32(6 | (17 << 6) | (8 << 12) | (11 << 18) | (16u << 24));
        // A pin numbered 0 is a pin like any other once another one is burnt.
        QTest::newRow("clock on pin 0") << quint32(7 << 5) << 0u << quint32(7 << 6);
        // Word 5 is empty, but the pin in word 3 alone (0x90) must be enough to use the eFuse
        // pins, giving 0x9000000.
        QTest::newRow("only HD burnt") << 0u << quint32(9 << 4) << quint32(9u << 24);
    }
    void spiPinsFromEfuse()
    {
        QFETCH(quint32, word5);
        QFETCH(quint32, word3);
        QFETCH(quint32, config);
        RomPersonality esp32 = RomPersonality::esp32();
        // Words 5 and 3 of the eFuse block at 0x3FF5A000 lie at offsets 5 * 4 = 0x14 and 3 * 4 =
        // 0x0C.
        esp32.registers[0x3FF5A014] = word5;
        esp32.registers[0x3FF5A00C] = word3;
        SimulatedBoard board(esp32);
        const ChipDefinition &chip = board.connectAndDetect();
        board.loader.attachFlash(chip);
        QCOMPARE(board.log.last(), QStringLiteral("Adjuntando flash con pines SPI de eFuse (0x%1).").arg(config, 0, 16));
        // The pin configuration goes into the first word and the second stays 0, so the payload is
        // eight bytes long, as it is without burnt pins.
        QCOMPARE(board.chip.requests(kSpiAttach).last().data, le32Words({config, 0}));
    }

    void timeoutPerMb_data()
    {
        QTest::addColumn<qint64>("length");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<qint64>("ms");
        // 1.048576 * 30,000 ms = 31,457.28 ms. In the next row 8,388.6 ms becomes 8,389, so the
        // result is rounded, not cut off.
        QTest::newRow("1 MiB at 30 s") << qint64(1048576) << 30 << qint64(31457);
        QTest::newRow("1 MiB at 8 s") << qint64(1048576) << 8 << qint64(8389);
        // The calculation gives 0.1 * 8,000 = 800 ms, which is raised to the lower limit of 3,000
        // ms. The empty length ends at the same limit.
        QTest::newRow("small at 8 s") << qint64(100000) << 8 << qint64(3000);
        QTest::newRow("empty") << qint64(0) << 30 << qint64(3000);
    }
    void timeoutPerMb()
    {
        QFETCH(qint64, length);
        QFETCH(int, seconds);
        QFETCH(qint64, ms);
        QCOMPARE(EspLoader::timeoutPerMb(length, seconds).count(), ms);
    }

    // ---- baud change ----

    void changeBaud_data()
    {
        QTest::addColumn<RomPersonality>("personality");
        QTest::addColumn<bool>("stub");
        QTest::addColumn<QByteArray>("request");
        // The ESP32 ROM works out its divider from the crystal frequency it measured, so the
        // requested rate is scaled by the same error: 460800 * 41 / 40 = 472320. The second word
        // is 0 for a ROM.
        QTest::newRow("ESP32 ROM, crystal misread as 41 MHz")
            << RomPersonality::esp32(41'000'000) << false << le32Words({472320, 0});
        // The stub is sent the nominal rate, and the second word carries the rate in use so far,
        // 115200.
        QTest::newRow("ESP32 stub: no correction")
            << RomPersonality::esp32(41'000'000) << true << le32Words({460800, 115200});
        QTest::newRow("ESP32-S3 ROM") << RomPersonality::esp32s3() << false << le32Words({460800, 0});
        QTest::newRow("ESP32-C3 stub") << RomPersonality::esp32c3() << true << le32Words({460800, 115200});
    }
    void changeBaud()
    {
        QFETCH(RomPersonality, personality);
        QFETCH(bool, stub);
        QFETCH(QByteArray, request);
        SimulatedBoard board(personality);
        const ChipDefinition &chip = board.connectAndDetect();
        if (stub)
            board.loader.runStub(*findStubFlasher(chip.name));
        board.log.clear();
        board.loader.changeBaud(chip, 460800);
        QCOMPARE(board.chip.requests(kChangeBaud).last().data, request);
        // The host side switches to the nominal rate even where the chip was sent a corrected
        // number.
        QCOMPARE(board.transport.baudRate(), 460800);
        QCOMPARE(board.log, (QStringList{"Cambiando velocidad a 460800 baudios...", "Velocidad cambiada a 460800 baudios."}));
        // Both ends now meet at the new rate: a whole write goes through.
        const QByteArray image = randomImage(20000, 11);
        board.loader.writeFlash(chip, image, 0x1000, std::nullopt, {});
        QCOMPARE(board.chip.flash(0x1000, 20000), image);
        QCOMPARE(board.chip.violations(), QStringList());
    }

    // ---- stub upload ----

    void runStubUploadsThePublishedImage()
    {
        SimulatedBoard board(RomPersonality::esp32());
        board.connectAndDetect();
        board.log.clear();
        const StubFlasher &stub = *findStubFlasher("ESP32");
        board.loader.runStub(stub);
        QVERIFY(board.loader.stubRunning());
        // stubRunning() is the loader's own view; this checks that the simulated chip has really
        // left the ROM as well.
        QCOMPARE(board.chip.mode(), RomSimulator::Mode::stub);
        QCOMPARE(board.log, (QStringList{QStringLiteral("Subiendo stub flasher (%1+%2 bytes)...").arg(stub.text.size()).arg(stub.data.size()),
                                         "Arrancando stub flasher...", "Stub flasher en ejecución."}));
        const auto begins = board.chip.requests(kMemBegin);
        QCOMPARE(begins.size(), 2);
        // The words are segment length, number of blocks, block size (0x1800 = 6144) and load
        // address. Two blocks mean that the text is longer than 6144 bytes; the data segment, with
        // one block, is not.
        QCOMPARE(begins.at(0).data, le32Words({quint32(stub.text.size()), 2, 0x1800, stub.textStart}));
        QCOMPARE(begins.at(1).data, le32Words({quint32(stub.data.size()), 1, 0x1800, stub.dataStart}));
        // The stub is started at its entry address, which is passed separately from the address
        // where the text is loaded.
        QCOMPARE(board.chip.requests(kMemEnd).last().data, le32Words({0, stub.entry}));
        QCOMPARE(board.chip.violations(), QStringList());
    }

    // A segment without a data segment, in blocks of 6144 bytes; the last one is not filled up.
    void segmentBlocks_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QList<int>>("sizes");
        // 2 * 6144 = 12288, which leaves 712 bytes for the last block. The second row has no
        // remainder and must not produce an empty third block.
        QTest::newRow("13000 bytes") << 13000 << QList<int>{6144, 6144, 712};
        QTest::newRow("exactly two blocks") << 12288 << QList<int>{6144, 6144};
    }
    void segmentBlocks()
    {
        QFETCH(int, length);
        QFETCH(QList<int>, sizes);
        SimulatedBoard board(RomPersonality::esp32());
        board.connectAndDetect();
        board.log.clear();
        const QByteArray text = randomImage(length, 4);
        // Random bytes are no working stub, so the call must end without a greeting. The upload is
        // finished by then, and the recorded requests below can be checked in full.
        const QString error = SimulatedBoard::failure([&] { board.loader.runStub(0x400BE658, 0x400BE000, text, 0x3FFDEBAC, {}); });
        QCOMPARE(error, QStringLiteral("LoaderException: El stub no respondió (sin \"OHAI\")."));
        QCOMPARE(board.log.first(), QStringLiteral("Subiendo stub flasher (%1+0 bytes)...").arg(length));
        const auto begins = board.chip.requests(kMemBegin);
        // The empty data segment is left out altogether: no second MEM_BEGIN announces zero bytes.
        QCOMPARE(begins.size(), 1);
        QCOMPARE(begins.first().data, le32Words({quint32(length), quint32(sizes.size()), 0x1800, 0x400BE000}));
        const auto blocks = board.chip.requests(kMemData);
        QCOMPARE(blocks.size(), sizes.size());
        for (int i = 0; i < sizes.size(); ++i) {
            // A MEM_DATA payload starts with a header of four words, 16 bytes in all: the length
            // of this block first, then its sequence number, counted from 0. The block's bytes
            // follow from offset 16.
            QCOMPARE(word(blocks.at(i).data, 0), quint32(sizes[i]));
            QCOMPARE(word(blocks.at(i).data, 1), quint32(i));
            QCOMPARE(blocks.at(i).data.mid(16), text.mid(i * 6144, sizes[i]));
            // The checksum covers the block's bytes and leaves out the header in front of them.
            QCOMPARE(blocks.at(i).checksum, quint32(EspProtocol::checksum(text.mid(i * 6144, sizes[i]))));
        }
        QCOMPARE(board.chip.requests(kMemEnd).last().data, le32Words({0, 0x400BE658}));
        QVERIFY(!board.loader.stubRunning());
    }

    void greeting_data()
    {
        QTest::addColumn<QByteArray>("greeting");
        QTest::addColumn<bool>("early");
        QTest::addColumn<bool>("memEndAnswered");
        QTest::addColumn<QString>("error");
        QTest::newRow("greeting after the answer") << QByteArray("OHAI") << false << true << QString();
        // The greeting arrives while the loader still waits for MEM_END's answer. It must be
        // remembered then; dropped as a foreign frame, it would be missed in the wait that
        // follows.
        QTest::newRow("greeting before the answer") << QByteArray("OHAI") << true << true << QString();
        // A lost answer to MEM_END is not fatal: the greeting is what proves that the stub runs.
        QTest::newRow("no answer to MEM_END, greeting still comes") << QByteArray("OHAI") << false << false << QString();
        // A frame that begins with the four expected characters is accepted, whatever follows
        // them. Three of them, as in the next row, are not enough.
        QTest::newRow("greeting with more bytes") << QByteArray("OHAIxyz") << false << true << QString();
        QTest::newRow("three bytes") << QByteArray("OHA") << false << true
                                     << "LoaderException: Respuesta inesperada del stub: OHA";
        // The message quotes at most eight characters of the frame, so "HELLO WORLD" appears as
        // "HELLO WO".
        QTest::newRow("other frame, first eight characters")
            << QByteArray("HELLO WORLD") << false << true << "LoaderException: Respuesta inesperada del stub: HELLO WO";
        // An empty greeting makes the simulator send none, which gives the time-out text rather
        // than the one for an unexpected frame.
        QTest::newRow("no greeting") << QByteArray() << false << true
                                     << "LoaderException: El stub no respondió (sin \"OHAI\").";
    }
    void greeting()
    {
        QFETCH(QByteArray, greeting);
        QFETCH(bool, early);
        QFETCH(bool, memEndAnswered);
        QFETCH(QString, error);
        Knobs knobs;
        knobs.greeting = greeting;
        knobs.earlyGreeting = early;
        if (!memEndAnswered)
            knobs.unanswered = kMemEnd;
        SimulatedBoard board(RomPersonality::esp32s3(), knobs);
        const ChipDefinition &chip = board.connectAndDetect();
        QCOMPARE(SimulatedBoard::failure([&] { board.loader.runStub(*findStubFlasher(chip.name)); }), error);
        // The loader's state must follow the outcome: after any of the failing greetings it still
        // regards the chip as being in the ROM.
        QCOMPARE(board.loader.stubRunning(), error.isEmpty());
        if (error.isEmpty()) {
            // The stub serves the next command.
            board.loader.writeFlash(chip, QByteArray(100, 'z'), 0x1000, std::nullopt, {});
            QCOMPARE(board.chip.flash(0x1000, 100), QByteArray(100, 'z'));
        }
    }

    // MEM_END's answer may take a while, and the greeting longer.
    void slowStubStart_data()
    {
        QTest::addColumn<int>("memEndMs");
        QTest::addColumn<int>("greetingMs");
        QTest::addColumn<bool>("foreignFrame");
        QTest::addColumn<QString>("error");
        QTest::newRow("MEM_END answered after 400 ms") << 400 << 0 << false << QString();
        QTest::newRow("another answer before MEM_END's") << 0 << 0 << true << QString();
        // The wait for the greeting ends between 2.8 s and 3.2 s; this row and the next enclose
        // that limit.
        QTest::newRow("greeting 2.8 s after the answer") << 0 << 2800 << false << QString();
        QTest::newRow("greeting 3.2 s after the answer")
            << 0 << 3200 << false << "LoaderException: El stub no respondió (sin \"OHAI\").";
    }
    void slowStubStart()
    {
        QFETCH(int, memEndMs);
        QFETCH(int, greetingMs);
        QFETCH(bool, foreignFrame);
        QFETCH(QString, error);
        Knobs knobs;
        if (foreignFrame)
            knobs.foreignFrameBefore = kMemEnd;
        // Set in every row; where memEndMs is 0 the delay is zero and the answer comes at once.
        knobs.slowOpcode = kMemEnd;
        knobs.slowBy = std::chrono::milliseconds(memEndMs);
        knobs.greetingDelay = std::chrono::milliseconds(greetingMs);
        SimulatedBoard board(RomPersonality::esp32(), knobs);
        const ChipDefinition &chip = board.connectAndDetect();
        QCOMPARE(SimulatedBoard::failure([&] { board.loader.runStub(*findStubFlasher(chip.name)); }), error);
        QCOMPARE(board.loader.stubRunning(), error.isEmpty());
    }

    void answersInSmallPieces()
    {
        // Every read brings at most three bytes: frames are assembled across reads.
        Knobs knobs;
        // Such a split can separate an escape byte from the one that completes it, so the decoder
        // has to keep its state between reads.
        knobs.splitChunk = 3;
        SimulatedBoard board(RomPersonality::esp32c3(), knobs);
        const ChipDefinition &chip = board.connectAndDetect();
        board.loader.runStub(*findStubFlasher(chip.name));
        const QByteArray image = randomImage(30000, 8);
        board.loader.writeFlash(chip, image, 0x1000, std::nullopt, {});
        QCOMPARE(board.chip.flash(0x1000, 30000), image);
    }

    // ---- one full run ----

    void fullRunAgainstTheDump()
    {
        // Paced at 115200: 16 KiB blocks take longer than a second on the wire.
        Knobs knobs;
        // With pacing, the time to send a block counts as well: 16384 bytes at 11520 bytes per
        // second take about 1.4 s, which the wait for the block's answer has to allow for.
        knobs.paced = true;
        SimulatedBoard board(RomPersonality::esp32(), knobs);
        const ChipDefinition &chip = board.connectAndDetect();
        board.loader.runStub(*findStubFlasher(chip.name));
        const QByteArray image = randomImage(200000, 42);
        board.loader.writeFlash(chip, image, 0x1000, std::nullopt, {});
        QCOMPARE(board.chip.flash(0x1000, quint32(image.size())), image);
        QCOMPARE(board.chip.violations(), QStringList());
        // 200000 / 16384 is a little over 12, so 13 blocks are sent. Padded, they are 212992
        // bytes, or about 18.5 s at 11520 bytes per second, which fits the limits checked below.
        QCOMPARE(board.chip.requests(kFlashData).size(), 13);
        // About 200 kB at 11.5 kB/s.
        QVERIFY2(board.seconds() > 17 && board.seconds() < 30, qPrintable(QString::number(board.seconds())));
    }
};

// The APPLESS variant creates no application object, so nothing in these tests may depend on one
// or on its event loop. The .moc file is included below because the Q_OBJECT class is defined in a
// .cpp file.
QTEST_APPLESS_MAIN(TstEspLoader)
#include "tst_esp_loader.moc"
