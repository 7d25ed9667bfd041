// SLIP framing, request and response packets, and the chip catalog.

#include "flasher/chips/chip_definitions.h"
#include "flasher/protocol/commands.h"
#include "flasher/protocol/slip.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// Hands back the text of a FlasherException, or an empty string when the call returns normally, so
// a missing throw shows up as a failed text comparison. An exception of another type is not caught
// here and fails the test by itself.
QString textOf(auto &&call)
{
    try {
        call();
    } catch (const FlasherException &error) {
        return error.toString();
    }
    return {};
}

} // namespace

// Qt Test pairs a slot named x with x_data and runs x once per row, so a new case is a new row.
// The tests build their own decoders and packets, and no state passes from one to the next.
class TstFlasherProtocol : public QObject {
    Q_OBJECT

private slots:
    void encode_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("empty") << QByteArray() << hex("c0c0");
        // END c0 becomes db dc and ESC db becomes db dd, so the payload c0 db grows to four bytes
        // between the two ENDs.
        QTest::newRow("end and esc") << hex("c0db") << hex("c0dbdcdbddc0");
        // dc and dd carry a meaning only right after db, so on their own they go out unchanged.
        QTest::newRow("plain bytes stay") << hex("0102dcdd") << hex("c00102dcddc0");
    }
    void encode()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, encoded);
        QCOMPARE(Slip::encode(payload), encoded);
    }

    // Each row feeds the chunks in turn; the frames are those of the last chunk.
    void decode_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<QByteArray>>("lastFrames");
        QTest::newRow("empty frame between ENDs is not delivered")
            << QList<QByteArray>{hex("c0c001c0")} << QList<QByteArray>{hex("01")};
        QTest::newRow("noise before the first END is dropped")
            << QList<QByteArray>{hex("4142c001c0")} << QList<QByteArray>{hex("01")};
        // The decoder has to remember the pending escape between calls: db ends the first chunk,
        // dc opens the second, and together they give the c0 in 01 c0.
        QTest::newRow("escape split across calls")
            << QList<QByteArray>{hex("c001db"), hex("dcc0")} << QList<QByteArray>{hex("01c0")};
        QTest::newRow("escape of ESC") << QList<QByteArray>{hex("c0dbddc0")} << QList<QByteArray>{hex("db")};
        // Before the first END even an escape pair is dropped as noise, without an error.
        QTest::newRow("escape outside a frame is noise")
            << QList<QByteArray>{hex("dbdcc002c0")} << QList<QByteArray>{hex("02")};
        // One END may do both jobs: in c0 01 c0 02 c0 the middle one ends frame 01 and begins
        // frame 02.
        QTest::newRow("closing END opens the next frame")
            << QList<QByteArray>{hex("c001c002c0")} << QList<QByteArray>{hex("01"), hex("02")};
        QTest::newRow("partial frame waits") << QList<QByteArray>{hex("c00102")} << QList<QByteArray>{};
    }
    void decode()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<QByteArray>, lastFrames);
        SlipDecoder decoder;
        QList<QByteArray> frames;
        // The result is overwritten on each pass, so a frame completed by an earlier chunk would
        // go unseen. A row with several chunks must complete its frames in the last one.
        for (const QByteArray &chunk : chunks)
            frames = decoder.feed(chunk);
        QCOMPARE(frames, lastFrames);
    }

    // In c0 01 c0 db 00 the second END completes 01 and opens a new frame, then 00 after db is no
    // valid escape. The throw leaves the decoder inside that frame with the escape flag cleared,
    // and reset() takes it out.
    void badEscapeFailsAndLosesTheCall()
    {
        SlipDecoder decoder;
        // A frame completed earlier in the same call is lost with the failure.
        QCOMPARE(textOf([&] { decoder.feed(hex("c001c0db00")); }),
                 QStringLiteral("SlipException: Secuencia de escape SLIP inválida."));
        QVERIFY(decoder.inFrame());
        QVERIFY(!decoder.escaping());
        decoder.reset();
        QVERIFY(!decoder.inFrame());
        QVERIFY(decoder.buffer().isEmpty());
        // After the reset 05 comes before an END and is noise. Had the decoder still been inside a
        // frame, 05 would have come out as well.
        QCOMPARE(decoder.feed(hex("05c007c0")), QList<QByteArray>{hex("07")});
    }

    // Frames of random bytes after noise, fed in random chunks, come out whole and in order.
    void randomRoundTrip()
    {
        // The fixed seed gives the same bytes and chunk sizes on every run, so a failure can be
        // repeated.
        QRandomGenerator random(20240611);
        for (int round = 0; round < 50; ++round) {
            QByteArray stream;
            const int noise = random.bounded(40);
            for (int i = 0; i < noise; ++i) {
                char byte;
                // An END in the noise would open a frame, and the noise after it would be
                // delivered ahead of the frames that were sent.
                do {
                    byte = char(random.bounded(256));
                } while (byte == Slip::end);
                stream.append(byte);
            }
            QList<QByteArray> sent;
            const int count = 1 + random.bounded(8);
            for (int f = 0; f < count; ++f) {
                // At least one byte, because the decoder does not deliver an empty frame and the
                // two lists would then differ in length.
                QByteArray frame(1 + random.bounded(300), Qt::Uninitialized);
                for (char &b : frame) // lean on END and ESC
                    b = random.bounded(4) == 0 ? (random.bounded(2) ? Slip::end : Slip::esc) : char(random.bounded(256));
                sent.append(frame);
                // Each encoded frame brings its own opening and closing END, so two ENDs meet
                // between neighbours. The empty frame between them must not appear in the result.
                stream.append(Slip::encode(frame));
            }
            SlipDecoder decoder;
            QList<QByteArray> received;
            // Chunks of 1 to 64 bytes cut frames and escape pairs at arbitrary places. mid() stops
            // at the end of the stream, so the last step may carry the position past the size
            // without harm.
            for (qsizetype at = 0; at < stream.size();) {
                const qsizetype n = 1 + random.bounded(64);
                received.append(decoder.feed(stream.mid(at, n)));
                at += n;
            }
            QCOMPARE(received, sent);
        }
    }

    // The expected sums are those of an XOR that starts at 0xEF: 01 ^ 02 ^ 03 is 0 and leaves
    // 0xEF, ff turns it into 0x10, and ef cancels it to 0. No bytes give the start value.
    void checksum_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("sum");
        QTest::newRow("none") << QByteArray() << 0xEF;
        QTest::newRow("01 02 03") << hex("010203") << 0xEF;
        QTest::newRow("00") << hex("00") << 0xEF;
        QTest::newRow("ff") << hex("ff") << 0x10;
        QTest::newRow("ef") << hex("ef") << 0x00;
    }
    void checksum()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, sum);
        QCOMPARE(int(EspProtocol::checksum(bytes)), sum);
    }

    // The eight header bytes are the direction 00, the opcode, the data length in two bytes and
    // the checksum word in four, both low byte first. The register address 0x40001000 follows as
    // 00 10 00 40, and the checksum word is 0 when none is passed.
    void requestPacket()
    {
        QCOMPARE(buildCommandPacket(EspCommand::readReg, le32Words({0x40001000})), hex("000a040000000000" "00100040"));
        // Checksum word and a length above 255.
        const QByteArray data(300, 'x');
        // 300 is 0x012C, so the length goes out as 2c 01. A length kept in one byte would pass the
        // first packet and fail here.
        const QByteArray packet = buildCommandPacket(EspCommand::flashData, data, 0xAB);
        QCOMPARE(packet.left(8), hex("00032c01ab000000"));
        QCOMPARE(packet.mid(8), data);
    }

    void tryParse_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<int>("opcode");
        QTest::addColumn<quint32>("value");
        QTest::addColumn<QByteArray>("data");
        // One byte short of the eight-byte header.
        QTest::newRow("7 bytes") << hex("01080400000000") << false << 0 << 0u << QByteArray();
        QTest::newRow("request direction") << hex("0008000000000000") << false << 0 << 0u << QByteArray();
        // The length is passed because the literal holds zero bytes, at which a plain C string
        // would end. The first byte is the letter O, not the 01 that marks a response.
        QTest::newRow("stub greeting") << QByteArray("OHAI\x01\x08\x00\x00", 8) << false << 0 << 0u << QByteArray();
        // The size field says 4 but two bytes follow: the frame still parses, with the data that
        // is there, so a caller has to check the data's length itself.
        QTest::newRow("data cut short") << hex("01080400000000000000") << true << 0x08 << 0u << hex("0000");
        // Size 2 keeps 0000 and drops ffff. The value bytes 78 56 34 12 read low byte first as
        // 0x12345678.
        QTest::newRow("value and trailing bytes beyond size")
            << hex("010a020078563412" "0000ffff") << true << 0x0A << 0x12345678u << hex("0000");
    }
    void tryParse()
    {
        QFETCH(QByteArray, frame);
        QFETCH(bool, parsed);
        const auto response = EspResponse::tryParse(frame);
        QCOMPARE(response.has_value(), parsed);
        // Rows that do not parse end here, since the optional is empty and must not be
        // dereferenced.
        if (!parsed)
            return;
        QFETCH(int, opcode);
        QFETCH(quint32, value);
        QFETCH(QByteArray, data);
        QCOMPARE(int(response->opcode), opcode);
        QCOMPARE(response->value, value);
        QCOMPARE(response->data, data);
    }

    void commandNames()
    {
        QCOMPARE(commandText(EspCommand::sync), QStringLiteral("EspCommand.sync"));
        QCOMPARE(commandValueName(EspCommand::flashBegin), QStringLiteral("flashBegin"));
        QCOMPARE(protocolName(EspCommand::spiFlashMd5), QStringLiteral("SPI_FLASH_MD5"));
        QCOMPARE(protocolName(EspCommand::readFlash), QStringLiteral("READ_FLASH"));
    }

    void catalogLookups_data()
    {
        QTest::addColumn<bool>("byMagic");
        // 64 bits let one column carry both key kinds: a magic such as 0xFFF0C101 is too large for
        // an int. byMagic chooses the lookup and the cast.
        QTest::addColumn<qint64>("key");
        QTest::addColumn<QString>("name");
        QTest::newRow("magic ESP32") << true << qint64(0x00F01D83) << "ESP32";
        QTest::newRow("magic ESP32-S2") << true << qint64(0x000007C6) << "ESP32-S2";
        QTest::newRow("magic ESP8266") << true << qint64(0xFFF0C101) << "ESP8266";
        QTest::newRow("magic 0 is none") << true << qint64(0) << "";
        QTest::newRow("magic unknown") << true << qint64(0x1234) << "";
        QTest::newRow("id 9") << false << qint64(9) << "ESP32-S3";
        QTest::newRow("id 2") << false << qint64(2) << "ESP32-S2";
        QTest::newRow("id 13") << false << qint64(13) << "ESP32-C6";
        QTest::newRow("id 16") << false << qint64(16) << "ESP32-H2";
        QTest::newRow("id 18") << false << qint64(18) << "ESP32-P4";
        QTest::newRow("id 0 is none") << false << qint64(0) << "";
        QTest::newRow("id unknown") << false << qint64(99) << "";
    }
    void catalogLookups()
    {
        QFETCH(bool, byMagic);
        QFETCH(qint64, key);
        QFETCH(QString, name);
        const ChipDefinition *chip = byMagic ? ChipCatalog::fromMagic(quint32(key)) : ChipCatalog::fromChipId(int(key));
        // A lookup that finds nothing returns a null pointer, which becomes an empty name and
        // equals the "" of those rows.
        QCOMPARE(chip ? chip->name : QString(), name);
    }

    void catalogRows()
    {
        const auto &all = ChipCatalog::all();
        QCOMPARE(&all, &ChipCatalog::all()); // one list, handed out by reference
        QStringList names;
        for (const auto &chip : all) {
            names << chip.name;
            QCOMPARE(chip.xtalDivider, 1);
        }
        // The order matters below, where rows are taken by index: 4 is ESP32-C2, 5 is ESP32-C6, 6
        // is ESP32-H2 and 7 is ESP32-P4. A chip inserted in the middle moves them.
        QCOMPARE(names, (QStringList{"ESP32", "ESP32-S2", "ESP32-S3", "ESP32-C3", "ESP32-C2", "ESP32-C6",
                                     "ESP32-H2", "ESP32-P4", "ESP8266"}));
        // Comparing addresses shows that a lookup points into the shared list and does not hand
        // out a copy.
        QCOMPARE(ChipCatalog::fromMagic(0x00F01D83), &all.front());

        const ChipDefinition &esp32 = all.at(0);
        QCOMPARE(esp32.spiRegisters->base, 0x3FF42000u);
        QCOMPARE(esp32.spiRegisters->usr, 0x1Cu);
        QCOMPARE(esp32.spiRegisters->w0, 0x80u);
        QCOMPARE(esp32.macReadout->lowWord, 1);
        QCOMPARE(esp32.macReadout->highWord, 2);
        QCOMPARE(*esp32.efuseBase, 0x3FF5A000u);
        QCOMPARE(*esp32.uartClkDivReg, 0x3FF40014u);

        const ChipDefinition &c2 = all.at(4);
        QCOMPARE(c2.macReadout->base, 0x60008840u);
        QCOMPARE(c2.spiRegisters->usr, 0x18u);
        QCOMPARE(c2.spiRegisters->misoDlen, 0x28u);
        QCOMPARE(c2.spiRegisters->w0, 0x58u);
        QVERIFY(!c2.efuseBase);

        const ChipDefinition &c6 = all.at(5), &h2 = all.at(6);
        QCOMPARE(c6.macReadout->base, h2.macReadout->base);
        QCOMPARE(c6.spiRegisters->base, h2.spiRegisters->base);
        QVERIFY(!c6.uartClkDivReg);
        QCOMPARE(all.at(7).spiRegisters->base, 0x5008D000u);

        const ChipDefinition &esp8266 = all.back();
        // The last row has none of these optional values, so code that walks the catalog has to
        // test them before use.
        QVERIFY(!esp8266.macReadout && !esp8266.spiRegisters && !esp8266.efuseBase && !esp8266.uartClkDivReg
                && !esp8266.chipId);
    }
};

QTEST_APPLESS_MAIN(TstFlasherProtocol)
#include "tst_flasher_protocol.moc"
