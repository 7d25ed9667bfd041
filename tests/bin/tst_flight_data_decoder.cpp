/*
 * Packs slots and blocks into flight-log images or single-flight blobs, decodes them, and compares
 * the metadata, samples, flight data map and CSV row with expected values. Most expectations are
 * literals worked out from the packed fields; the map is also held against flightmap::perValueMap,
 * which builds it through the public JSON API. An image goes through fromBytes, which lists the
 * flights, and then decodeFlight for one flight's samples, while a blob takes one call that throws
 * FormatException on refusal. The last test covers the parser of the flight list's CSV text.
 */
#include "flight_image_builder.h"
#include "flight_map_reference.h"
#include "support/log_capture.h"

#include "utils/bin/flight_data_decoder.h"
#include "utils/bin/flight_list_csv.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/json_containers.h"

#include <QCborArray>
#include <QCborMap>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <limits>

using namespace flightimage;

// QCOMPARE finds this overload by argument-dependent lookup, so it has to stay in FlightRecord's
// namespace, the global one; otherwise a mismatch prints no values. QCOMPARE frees the returned
// buffer.
char *toString(const FlightRecord &r)
{
    // arg() fills the lowest-numbered marker left, so the chain must follow the numbers:
    // energyOrPwmOut is the eleventh call and fills %11. The label "e" appears twice, first for
    // energyOrPwmOut and last for auxE.
    return QTest::toString(QStringLiteral("{i %1 fn %2 t %3 alt %4 a %5 b %6 v %7 c %8 auxC %9 pwm %10 "
                                          "e %11 d %12 e %13}")
                               .arg(r.index).arg(r.flightNumber).arg(r.timeMillis).arg(r.altitude)
                               .arg(r.auxA).arg(r.auxB).arg(r.voltage).arg(r.current).arg(r.auxC)
                               .arg(r.pwmIn).arg(r.energyOrPwmOut).arg(r.auxD).arg(r.auxE));
}

// These macros specialise a Qt template and so must stand at global scope, outside the unnamed
// namespace. The data tables use FlightMetadataVariant and DecodedFlight as column types.
Q_DECLARE_METATYPE(FlightRecord)
Q_DECLARE_METATYPE(FlightMetadataVariant)
Q_DECLARE_METATYPE(DecodedFlight)

namespace {

// The sample expected from a block's full part. The initialiser goes by position, and FlightRecord
// has energyOrPwmOut before auxD and auxE while Full has it last; a change in FlightRecord's order
// must be followed here.
FlightRecord recordOf(const Full &f)
{
    return FlightRecord{f.index, f.flightNumber, f.timeMillis, f.altitude, f.auxA, f.auxB,
                        f.voltage, f.current, f.auxC, f.pwmIn, f.energyOrPwmOut, f.auxD, f.auxE};
}

// Takes at most twelve values and pads with 0x00. The third value lands at byte 54 of the slot (52
// + 2), where 0x00 marks the flight deleted, so a list with fewer than three values makes a
// deleted flight too.
QByteArray serialBytes(std::initializer_list<int> bytes)
{
    QByteArray b(12, '\0');
    int i = 0;
    for (int v : bytes)
        b[i++] = char(v);
    return b;
}

// Blocks of flight `number` with consecutive indexes, one full sample each.
QList<QByteArray> plainBlocks(qint16 number, int count, quint16 firstIndex = 0)
{
    QList<QByteArray> blocks;
    for (int i = 0; i < count; ++i) {
        Full f;
        f.flightNumber = number;
        f.index = quint16(firstIndex + i);
        // Starts at 10000, which is also Slot's default takeOffMillis, and steps by 100 ms: block
        // 3 is at 10300, or 300 ms after take-off.
        f.timeMillis = 10000 + 100 * i;
        blocks.append(packBlock(f));
    }
    return blocks;
}

} // namespace

// Qt Test runs each private slot as a test and, where a slot of the same name with `_data` exists,
// once for each row that one adds. The class has no fields, so tests share nothing and can run
// alone or in another order.
class TestFlightDataDecoder : public QObject {
    Q_OBJECT

private slots:
    void slotFields();
    void variantByFirmware_data();
    void variantByFirmware();
    void serial_data();
    void serial();
    void slotScan();
    void truncatedImage_data();
    void truncatedImage();
    void dataVersion_data();
    void dataVersion();

    void fullAndDeltaSamples();
    void flightEnd_data();
    void flightEnd();
    void blocksCrossPages();
    void pageOffsetBeyondImage();

    void blob_data();
    void blob();
    void blobIgnoresPageOffset();

    void flightDataMap();
    void eventTimes_data();
    void eventTimes();
    void flightDataMapVersion200();
    void flightDataMapAsBuiltPerValue_data();
    void flightDataMapAsBuiltPerValue();
    void flightDataMapsThatDiffer();
    void flightDataMapOfLoggerJson_data();
    void flightDataMapOfLoggerJson();
    void csvRow();

    void flightsCsv_data();
    void flightsCsv();
};

// Gives several unsigned fields a value with the top bit set, so that a signed read would show:
// 0x80000001 would come out as -2147483647. f5jHeight is the signed one and must keep its -25.
void TestFlightDataDecoder::slotFields()
{
    Slot s;
    s.fltNum = 0xFFFFFFFE; // unsigned fields stay positive
    s.fwVer = 0xFFFE;
    s.dataVer = 300;
    s.pageOffset = 0x80000001;
    s.takeOffMillis = 0xF0000000;
    s.f5jHeight = -25;
    s.f5jMillis = 41000;
    s.throttleShutMillis = 31000;
    s.landingMillis = 0xFFFFFFFF;
    s.landingPressure = 0x90000000;
    s.takeoffLocalSecs = 0xC0000000;
    s.motorShakeMillis = 0x80000007;
    s.takeoffLocalMillisecs = 999;
    s.flightMins = 255;
    s.flightSecs = 42;
    // Twelve characters fill the field with no terminator, so the reader must stop at the field's
    // width. The third one, '-', also keeps byte 54 from being the deleted marker.
    s.serial = QByteArray("SN-000000001");
    const DecodedFlightFile file = DecodedFlightFile::fromBytes(Image().slot(0, s).bytes());
    QCOMPARE(file.flights.size(), 1);
    const FlightMetadata &m = file.flights.first();
    QCOMPARE(m.fltNum, 0xFFFFFFFELL);
    QCOMPARE(m.fwVer, 0xFFFELL);
    QCOMPARE(m.dataVer, 300);
    QCOMPARE(m.pageOffset, 0x80000001LL);
    QCOMPARE(m.takeOffMillis, 0xF0000000LL);
    QCOMPARE(m.f5jHeight, -25);
    QCOMPARE(m.f5jMillis, 41000);
    QCOMPARE(m.throttleShutMillis, 31000);
    QCOMPARE(m.landingMillis, 0xFFFFFFFFLL);
    QCOMPARE(m.landingPressure, 0x90000000LL);
    QCOMPARE(m.takeoffLocalSecs, 0xC0000000LL);
    QCOMPARE(m.motorShakeMillis, 0x80000007LL);
    QCOMPARE(m.takeoffLocalMillisecs, 999);
    QCOMPARE(m.flightMins, 255);
    QCOMPARE(m.flightSecs, 42);
    QCOMPARE(m.serialNumber, QStringLiteral("SN-000000001"));
    QVERIFY(!m.isDeleted);
}

// 5000 and 4999 pin the lower edge of the range that has task numbers. At the upper end 6010 is
// still inside it and 7000 is outside.
void TestFlightDataDecoder::variantByFirmware_data()
{
    QTest::addColumn<int>("fwVer");
    QTest::addColumn<FlightMetadataVariant>("variant");
    QTest::newRow("5123") << 5123 << FlightMetadataVariant::multipleFlightRecords;
    QTest::newRow("6010") << 6010 << FlightMetadataVariant::multipleFlightRecords;
    QTest::newRow("5000") << 5000 << FlightMetadataVariant::multipleFlightRecords;
    QTest::newRow("4999") << 4999 << FlightMetadataVariant::defaultVariant;
    QTest::newRow("7000") << 7000 << FlightMetadataVariant::defaultVariant;
    QTest::newRow("0") << 0 << FlightMetadataVariant::defaultVariant;
}

void TestFlightDataDecoder::variantByFirmware()
{
    QFETCH(int, fwVer);
    QFETCH(FlightMetadataVariant, variant);
    Slot s;
    s.fwVer = quint16(fwVer);
    // Stored low byte first as 11 A2 F3 F4. With task numbers the rest time is the low 16 bits,
    // 0xA211, followed by compNum 0xF3 and taskNum 0xF4; otherwise the rest time is the whole
    // 32-bit value, which must stay positive.
    s.bytes44 = 0xF4F3A211;
    // value(0) gives a default FlightMetadata when no flight is listed, so the comparisons below
    // fail in the usual way instead of indexing an empty list.
    const FlightMetadata m = DecodedFlightFile::fromBytes(Image().slot(0, s).bytes()).flights.value(0);
    QCOMPARE(m.variant, variant);
    if (variant == FlightMetadataVariant::multipleFlightRecords) {
        QCOMPARE(m.restMillis, 0xA211);
        QCOMPARE(m.compNum, std::optional<qint64>(0xF3));
        QCOMPARE(m.taskNum, std::optional<qint64>(0xF4));
    } else {
        QCOMPARE(m.restMillis, 0xF4F3A211LL);
        QVERIFY(!m.compNum.has_value());
        QVERIFY(!m.taskNum.has_value());
    }
}

// The reader keeps 0x20 to 0x7E, skips other bytes and stops at 0x00 or 0xFF. In these rows the
// third byte is not 0x00, because that would move the slot to the deleted flights and break the
// count in serial().
void TestFlightDataDecoder::serial_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("serial");
    QTest::newRow("control byte skipped, ends at 00")
        << serialBytes({0x41, 0x42, 0x07, 0x43, 0x00, 0x44}) << QStringLiteral("ABC");
    QTest::newRow("ends at FF") << serialBytes({0x41, 0x42, 0x43, 0xFF, 0x44, 0x45}) << QStringLiteral("ABC");
    QTest::newRow("twelve characters") << QByteArray("AV-1234567_Z") << QStringLiteral("AV-1234567_Z");
    // 0x80, 0x7F and the pair C3 A9 are dropped one byte at a time, with no UTF-8 decoding; the
    // space and '~' are the two ends of the range kept.
    QTest::newRow("high bytes skipped")
        << serialBytes({0x80, 0x41, 0x7F, 0x42, 0x43, 0xC3, 0xA9, 0x20, 0x7E}) << QStringLiteral("ABC ~");
    // The 0xFF ends the text at once, yet the flight is still listed with an empty serial number.
    QTest::newRow("empty") << serialBytes({0xFF, 0x41, 0x41}) << QString();
}

void TestFlightDataDecoder::serial()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, serial);
    Slot s;
    s.serial = bytes;
    const DecodedFlightFile file = DecodedFlightFile::fromBytes(Image().slot(0, s).bytes());
    QCOMPARE(file.flights.size(), 1);
    QCOMPARE(file.flights.first().serialNumber, serial);
}

// Checks which list a slot ends up in. An empty slot is in neither, then the marker at byte 54
// sends it to the deleted flights whatever its version, and only then must the version be a
// supported one.
void TestFlightDataDecoder::slotScan()
{
    auto slot = [](quint32 number, quint16 dataVer, bool deleted = false) {
        Slot s;
        s.fltNum = number;
        s.dataVer = dataVer;
        if (deleted)
            s.serial = serialBytes({0x41, 0x42, 0x00, 0x43});
        return s;
    };
    // Version 0xFFFF is not supported, but the deleted marker counts first, so flight 7 is still
    // listed as deleted.
    Slot deletedOtherVersion = slot(7, 0xFFFF, true);
    Slot deletedMarkerOnly = slot(8, 300);
    deletedMarkerOnly.serial = serialBytes({0x00, 0x41, 0x00}); // byte 54 decides, not the text
    Slot emptyWithMarker = slot(0xFFFFFFFF, 300, true); // an empty slot is skipped before the marker counts
    // Slot 1 is left at 0xFF and must not end the scan. Slot 3 has version 100 and no marker, so
    // flight 4 is in neither list. Slot 255 is the last one, from byte 16320 up to the start of
    // the pages at 16384.
    const QByteArray image = Image()
                                 .slot(0, slot(1, 300))
                                 .slot(2, slot(3, 300, true))
                                 .slot(3, slot(4, 100))
                                 .slot(4, slot(5, 200))
                                 .slot(5, deletedOtherVersion)
                                 .slot(6, deletedMarkerOnly)
                                 .slot(7, emptyWithMarker)
                                 .slot(255, slot(9, 300))
                                 .bytes();
    const DecodedFlightFile file = DecodedFlightFile::fromBytes(image);
    QList<qint64> valid, gone;
    for (const FlightMetadata &m : file.flights)
        valid.append(m.fltNum);
    for (const FlightMetadata &m : file.deletedFlights) {
        QVERIFY(m.isDeleted);
        gone.append(m.fltNum);
    }
    // Both lists keep the order of the slots.
    QCOMPARE(valid, (QList<qint64>{1, 5, 9}));
    QCOMPARE(gone, (QList<qint64>{3, 7, 8}));
    // The marker byte is also a terminator for the text, so the 'C' after it is not read.
    QCOMPARE(file.deletedFlights.first().serialNumber, QStringLiteral("AB"));
    QCOMPARE(file.deletedFlights.at(1).dataVer, 0xFFFF);
    // The image is shared with the caller, not copied.
    QCOMPARE(file.bytes.constData(), image.constData());
}

// Only whole slots count: 2 * 64 + 63 = 191 bytes hold two. The last row leaves 31 bytes of the
// first block, one short of the 32 that a full sample takes, so the flights are listed but have no
// samples.
void TestFlightDataDecoder::truncatedImage_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<int>("flights");
    QTest::newRow("empty") << qsizetype(0) << 0;
    QTest::newRow("63 bytes") << qsizetype(63) << 0;
    QTest::newRow("64 bytes: slot 0") << qsizetype(64) << 1;
    QTest::newRow("slot 2 cut short") << qsizetype(2 * 64 + 63) << 2;
    QTest::newRow("metadata area, no pages") << qsizetype(0x4000) << 3;
    QTest::newRow("first page cut after 31 bytes") << qsizetype(0x4000 + 31) << 3;
}

void TestFlightDataDecoder::truncatedImage()
{
    QFETCH(qsizetype, size);
    QFETCH(int, flights);
    Slot s;
    // The three slots are the same flight with the same page. Equal numbers are not merged, so the
    // expected count is simply the number of whole slots.
    QByteArray image =
        Image(1).slot(0, s).slot(1, s).slot(2, s).blocks(0, plainBlocks(1, 4)).bytes().left(size);
    const DecodedFlightFile file = DecodedFlightFile::fromBytes(image);
    QCOMPARE(file.flights.size(), flights);
    QVERIFY(file.deletedFlights.isEmpty());
    for (const FlightMetadata &m : file.flights)
        QVERIFY(file.decodeFlight(m).records.isEmpty());
}

// The supported versions are exact values, not a range: 250 lies between them and 301 just above,
// and neither is listed.
void TestFlightDataDecoder::dataVersion_data()
{
    QTest::addColumn<int>("dataVer");
    QTest::addColumn<bool>("listed");
    QTest::newRow("200") << 200 << true;
    QTest::newRow("300") << 300 << true;
    QTest::newRow("100") << 100 << false;
    QTest::newRow("250") << 250 << false;
    QTest::newRow("301") << 301 << false;
    QTest::newRow("FFFF") << 0xFFFF << false;
}

void TestFlightDataDecoder::dataVersion()
{
    QFETCH(int, dataVer);
    QFETCH(bool, listed);
    Slot s;
    s.dataVer = quint16(dataVer);
    const DecodedFlightFile file =
        DecodedFlightFile::fromBytes(Image(1).slot(0, s).blocks(0, plainBlocks(1, 3)).bytes());
    QCOMPARE(file.flights.size(), listed ? 1 : 0);
    QVERIFY(file.deletedFlights.isEmpty());
    // decodeFlight of a slot of another version gives its metadata and no samples,
    // even with the flight's blocks in place at its page.
    s.dataVer = 300;
    // Packed again with version 300 because an unsupported version would leave no metadata to pass
    // on. The version under test is then set in the copy `m`, which reaches decodeFlight without
    // the check made while listing.
    const DecodedFlightFile decodable =
        DecodedFlightFile::fromBytes(Image(1).slot(0, s).blocks(0, plainBlocks(1, 3)).bytes());
    FlightMetadata m = decodable.flights.value(0);
    QCOMPARE(m.fltNum, 1);
    m.dataVer = dataVer;
    const DecodedFlight flight = decodable.decodeFlight(m);
    // The metadata comes back as it was passed in, with the changed version, not as the image has
    // it.
    QCOMPARE(flight.metadata, m);
    QCOMPARE(flight.records.size(), listed ? 3 : 0);
}

// In a delta, time, altitude, auxA, voltage, current and auxC are added to the sample before it,
// the index goes up by one, and pwmIn and energyOrPwmOut replace the old value. auxB, auxD and
// auxE stay those of the block's full sample.
void TestFlightDataDecoder::fullAndDeltaSamples()
{
    Full a;
    // Starting values sit at or near the ends of their 16 or 32 bits, so that a few steps carry
    // the sums past them.
    a.index = 40000; // u16 fields above 0x7FFF stay positive
    a.flightNumber = 1;
    a.timeMillis = 0xFFFFFF00;
    a.altitude = 32767;
    a.auxA = -32768;
    a.auxB = 0xDEADBEEF;
    a.voltage = -126;
    a.current = -5;
    a.auxC = 65535;
    a.pwmIn = 0xF000;
    a.auxD = 200;
    a.auxE = -3;
    a.energyOrPwmOut = 0x8001;
    // Sums are 64-bit: nothing wraps at the field widths.
    const QList<Delta> deltas = {
        {250, 100, -128, -1, 127, 1, 1500, 800},
        {255 - 1, -128, 5, -2, -128, 127, 1600, 0xFFFF},
        {1, 1, 1, 1, 1, -128, 0x8000, 2},
    };
    // Its index falls from 40003 to 500 and its time goes back, and neither ends the flight; the
    // decoder takes both from the block.
    Full b = a;
    b.index = 500; // the next block's own index counts again from its field
    b.timeMillis = 20;
    Full c = a;
    c.index = 0;
    // The stop byte ends the block's deltas even when a valid one follows it.
    QByteArray stopped = packBlock(c, deltas);
    // Byte 42 is the time step of the second delta (32 + 10), so this block gives its full sample
    // and one delta, though the third delta's bytes are intact.
    stopped[42] = char(0xFF);
    const QByteArray image =
        Image(1).slot(0, Slot()).blocks(0, {packBlock(a, deltas), packBlock(b), stopped}).bytes();
    const DecodedFlightFile file = DecodedFlightFile::fromBytes(image);
    const QList<FlightRecord> records = file.decodeFlight(file.flights.value(0)).records;

    QList<FlightRecord> expected;
    FlightRecord r = recordOf(a);
    expected.append(r);
    // Altitude is 32767 + 100 = 32867, beyond a signed 16-bit value, and auxC is 65535 + 1 =
    // 65536, beyond an unsigned one.
    r = {40001, 1, 0xFFFFFF00LL + 250, 32867, -32896, 0xDEADBEEF, -127, 122, 65536, 1500, 800, 200, -3};
    expected.append(r);
    // Adds to the sample before, not to the full one: 32867 - 128 = 32739 for altitude and 250 +
    // 254 = 504 for time, which takes the clock past 32 bits. A step of 254 is the largest
    // possible, since 255 is the stop byte.
    r = {40002, 1, 0xFFFFFF00LL + 504, 32739, -32891, 0xDEADBEEF, -129, -6, 65663, 1600, 0xFFFF, 200, -3};
    expected.append(r);
    r = {40003, 1, 0xFFFFFF00LL + 505, 32740, -32890, 0xDEADBEEF, -128, -5, 65535, 0x8000, 2, 200, -3};
    expected.append(r);
    expected.append(recordOf(b));
    expected.append(recordOf(c));
    r = recordOf(c);
    r.index = 1;
    r.timeMillis += 250;
    r.altitude += 100;
    r.auxA -= 128;
    r.voltage -= 1;
    r.current += 127;
    r.auxC += 1;
    r.pwmIn = 1500;
    r.energyOrPwmOut = 800;
    expected.append(r);

    // A failed QCOMPARE returns from the test, so the loop never indexes past a shorter list.
    QCOMPARE(records.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        QCOMPARE(records.at(i), expected.at(i));
}

void TestFlightDataDecoder::flightEnd_data()
{
    QTest::addColumn<quint32>("fltNum");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("samples");

    Slot s;
    s.fltNum = 3;
    // Puts the end block between two good blocks and two more of the same flight with indexes 2
    // and 3. A decoder that skipped the end block instead of stopping would give more than two
    // samples. It reads `s` by reference when called, so `s` must still be flight 3.
    auto withEnd = [&](const QByteArray &endBlock) {
        QList<QByteArray> blocks = plainBlocks(3, 2);
        blocks.append(endBlock);
        blocks.append(plainBlocks(3, 2, 2)); // never reached
        return Image(1).slot(0, s).blocks(0, blocks).bytes();
    };
    Full other;
    other.flightNumber = 4;
    QTest::newRow("another flight number") << 3u << withEnd(packBlock(other)) << 2;
    // The flight number matches here, so the index alone ends the flight.
    Full endIndex;
    endIndex.flightNumber = 3;
    endIndex.index = 0xFFFF;
    QTest::newRow("index FFFF") << 3u << withEnd(packBlock(endIndex)) << 2;
    Full minusOne;
    minusOne.flightNumber = -1;
    QTest::newRow("flight number -1") << 3u << withEnd(packBlock(minusOne)) << 2;
    QTest::newRow("erased flash") << 3u << withEnd(QByteArray(64, char(0xFF))) << 2;

    // A flight number above 16 bits matches its blocks by the low 16 bits.
    Slot wide;
    wide.fltNum = 0x10003;
    QTest::newRow("low 16 bits match")
        << wide.fltNum << Image(1).slot(0, wide).blocks(0, plainBlocks(3, 2)).bytes() << 2;
    // Blocks hold the number as a signed 16-bit value.
    Slot high;
    // 40000 is 0x9C40, which reads as -25536 in signed 16 bits (40000 - 65536).
    high.fltNum = 40000;
    QTest::newRow("number above 32767")
        << high.fltNum << Image(1).slot(0, high).blocks(0, plainBlocks(qint16(-25536), 2)).bytes() << 2;
    // Low 16 bits 0xFFFF: its blocks carry -1, so there are never samples.
    Slot ffff;
    ffff.fltNum = 0x2FFFF;
    QTest::newRow("low 16 bits FFFF")
        << ffff.fltNum << Image(1).slot(0, ffff).blocks(0, plainBlocks(-1, 2)).bytes() << 0;

    Full last;
    last.flightNumber = 3;
    last.index = 2;
    const QList<Delta> three = {{}, {}, {}};
    QList<QByteArray> tail = plainBlocks(3, 2);
    tail.append(packBlock(last, three));
    // Image() starts without pages and grows only as far as the blocks need, so it ends at the
    // last byte of the third block, with no erased flash after it.
    const QByteArray full = Image().slot(0, s).blocks(0, tail).bytes();
    const qsizetype lastBlock = 0x4000 + 2 * 64;
    QTest::newRow("image ends after the blocks") << 3u << full << 2 + 4;
    QTest::newRow("last block has 32 bytes") << 3u << full.left(lastBlock + 32) << 2 + 1;
    // The deltas start at bytes 32, 42 and 52 of the block and take ten bytes each. With 41 bytes
    // the first delta lacks one and is dropped, with 42 it is whole; at 61 the third is one byte
    // short, leaving the full sample and two deltas.
    QTest::newRow("last block has 41 bytes") << 3u << full.left(lastBlock + 41) << 2 + 1;
    QTest::newRow("last block has 42 bytes") << 3u << full.left(lastBlock + 42) << 2 + 2;
    QTest::newRow("last block has 61 bytes") << 3u << full.left(lastBlock + 61) << 2 + 3;
    QTest::newRow("last block has 31 bytes") << 3u << full.left(lastBlock + 31) << 2;
}

void TestFlightDataDecoder::flightEnd()
{
    QFETCH(quint32, fltNum);
    QFETCH(QByteArray, image);
    QFETCH(int, samples);
    const DecodedFlightFile file = DecodedFlightFile::fromBytes(image);
    QCOMPARE(file.flights.size(), 1);
    QCOMPARE(file.flights.first().fltNum, qint64(fltNum));
    const QList<FlightRecord> records = file.decodeFlight(file.flights.first()).records;
    QCOMPARE(records.size(), samples);
    for (qsizetype i = 0; i < records.size(); ++i) {
        // The blocks were packed with running indexes, so a skipped or repeated sample shows here
        // even when the count is right.
        QCOMPARE(records.at(i).index, qint64(i));
        QCOMPARE(records.at(i).flightNumber, qint64(qint16(quint16(fltNum)))); // signed 16 bits
    }
}

// A page holds 64 blocks, so the first flight runs 10 blocks into page 1, where the erased rest of
// the page ends it. The second starts at page 2 and runs 36 blocks into page 3, up to index 99.
void TestFlightDataDecoder::blocksCrossPages()
{
    Slot first;
    first.fltNum = 1;
    first.pageOffset = 0;
    Slot second;
    second.fltNum = 2;
    second.pageOffset = 2;
    const QByteArray image = Image(4)
                                 .slot(0, first)
                                 .slot(1, second)
                                 .blocks(0, plainBlocks(1, 64 + 10))
                                 .blocks(2, plainBlocks(2, 100))
                                 .bytes();
    const DecodedFlightFile file = DecodedFlightFile::fromBytes(image);
    QCOMPARE(file.flights.size(), 2);
    QCOMPARE(file.decodeFlight(file.flights[0]).records.size(), 74);
    const QList<FlightRecord> records = file.decodeFlight(file.flights[1]).records;
    QCOMPARE(records.size(), 100);
    QCOMPARE(records.last().index, 99);
    QCOMPARE(records.last().flightNumber, 2);
}

void TestFlightDataDecoder::pageOffsetBeyondImage()
{
    // Page offsets far past the image (4096 x 0xFFFFFFFF needs more than 32 bits).
    const QByteArray image = Image(1).blocks(0, plainBlocks(1, 3)).bytes();
    const DecodedFlightFile file = DecodedFlightFile::fromBytes(image);
    // Filled in by hand because a slot's page offset is an unsigned 32-bit field and could not
    // hold -1 or the largest qint64.
    FlightMetadata m;
    m.fltNum = 1;
    m.dataVer = 300;
    // Page 1 starts exactly where this one-page image ends. For the last value, 4096 times the
    // page does not fit in 64 bits either.
    for (qint64 page : {qint64(1), qint64(0x100000), qint64(0xFFFFFFFF), qint64(-1),
                        std::numeric_limits<qint64>::max()}) {
        m.pageOffset = page;
        QVERIFY2(file.decodeFlight(m).records.isEmpty(), qPrintable(QString::number(page)));
    }
    // The same metadata with page 0 finds its three samples, which shows that the offset alone
    // emptied the results above.
    m.pageOffset = 0;
    QCOMPARE(file.decodeFlight(m).records.size(), 3);
}

// The rows also fix which failure is reported when several apply: length first, then an empty
// slot's flight number, then the deleted marker, then the version.
void TestFlightDataDecoder::blob_data()
{
    QTest::addColumn<QByteArray>("blob");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("samples");

    Slot s;
    QTest::newRow("63 bytes") << packSlot(s).left(63) << QStringLiteral("Telemetría BLE: blob demasiado corto") << 0;
    QTest::newRow("empty") << QByteArray() << QStringLiteral("Telemetría BLE: blob demasiado corto") << 0;
    QTest::newRow("64 bytes") << packSlot(s) << QString() << 0;
    QTest::newRow("three blocks") << packBlob(s, plainBlocks(1, 3)) << QString() << 3;
    // 64 bytes of slot, two whole blocks and 32 bytes of the third, which is just enough for its
    // full sample.
    QTest::newRow("block cut to 32 bytes") << packBlob(s, plainBlocks(1, 3)).left(64 + 2 * 64 + 32) << QString() << 3;
    Slot deleted = s;
    deleted.serial = serialBytes({0x41, 0x42, 0x00});
    QTest::newRow("deleted") << packBlob(deleted, plainBlocks(1, 3))
                             << QStringLiteral("Telemetría BLE: el vuelo está borrado") << 0;
    // Both deleted and of an unsupported version: the message is the one for deleted flights.
    Slot deleted250 = deleted;
    deleted250.dataVer = 250;
    QTest::newRow("deleted, version 250") << packBlob(deleted250, {})
                                          << QStringLiteral("Telemetría BLE: el vuelo está borrado") << 0;
    Slot v250 = s;
    v250.dataVer = 250;
    QTest::newRow("version 250") << packBlob(v250, plainBlocks(1, 3))
                                 << QStringLiteral("Telemetría BLE: formato de vuelo no soportado (data_ver)") << 0;
    Slot empty = s;
    empty.fltNum = 0xFFFFFFFF;
    QTest::newRow("flight number FFFFFFFF") << packBlob(empty, {})
                                            << QStringLiteral("Telemetría BLE: formato de vuelo no soportado (data_ver)") << 0;
    // Number 0xFFFFFFFF outranks the marker, so the message is the one for the format, although
    // version 300 itself is supported.
    Slot emptyDeleted = empty;
    emptyDeleted.serial = serialBytes({0x41, 0x42, 0x00});
    QTest::newRow("flight number FFFFFFFF, deleted marker")
        << packBlob(emptyDeleted, plainBlocks(1, 3))
        << QStringLiteral("Telemetría BLE: formato de vuelo no soportado (data_ver)") << 0;
}

void TestFlightDataDecoder::blob()
{
    QFETCH(QByteArray, blob);
    QFETCH(QString, error);
    QFETCH(int, samples);
    // Fails in both directions: a blob decoded where an error was expected stops at QVERIFY2, and
    // a throw where none was expected compares its message with the empty string.
    try {
        const DecodedFlight flight = DecodedFlightFile::decodeSingleFlightBlob(blob);
        QVERIFY2(error.isEmpty(), "expected a failure");
        QCOMPARE(flight.records.size(), samples);
        QCOMPARE(flight.metadata.fltNum, 1);
    } catch (const FormatException &e) {
        QCOMPARE(e.message(), error);
        QCOMPARE(e.toString(), QStringLiteral("FormatException: ") + error);
    }
}

// In an image, offset 37 would mean byte 0x4000 + 37 * 4096. In a blob the blocks start right
// after the slot at byte 64, and the metadata returned has the offset set to 0.
void TestFlightDataDecoder::blobIgnoresPageOffset()
{
    Slot s;
    s.pageOffset = 37;
    const DecodedFlight flight = DecodedFlightFile::decodeSingleFlightBlob(packBlob(s, plainBlocks(1, 5)));
    QCOMPARE(flight.records.size(), 5);
    QCOMPARE(flight.records.first().timeMillis, 10000);
    QCOMPARE(flight.metadata.pageOffset, 0);
}

// Event times become relative to take-off, so 40000 - 10000 gives 30000 for F5J_millis. A version
// 300 row is index, time, altitude, pwmIn, energyOrPwmOut, current and voltage.
void TestFlightDataDecoder::flightDataMap()
{
    Slot s;
    s.fltNum = 42;
    s.fwVer = 4105;
    s.dataVer = 300;
    s.takeOffMillis = 10000;
    s.f5jHeight = -12;
    s.f5jMillis = 40000;
    s.throttleShutMillis = 30000;
    s.landingMillis = 370000;
    s.landingPressure = 0xFFFFFFF0;
    s.takeoffLocalSecs = 1700000000;
    s.flightMins = 6;
    s.flightSecs = 255;
    Full before;
    before.flightNumber = 42;
    before.index = 0;
    before.timeMillis = 9000; // before take-off: negative time
    before.altitude = -3;
    before.pwmIn = 1010;
    before.energyOrPwmOut = 5;
    before.current = 15;
    before.voltage = 118;
    Full after = before;
    after.index = 1;
    after.timeMillis = 10500;
    // The delta follows the sample at 10500, so the third row is at 10600 - 10000 = 600, with
    // altitude -3 + 2 = -1, current 15 + 3 = 18 and voltage 118 - 1 = 117.
    const DecodedFlight flight = DecodedFlightFile::decodeSingleFlightBlob(
        packBlob(s, {packBlock(before), packBlock(after, {{100, 2, 0, -1, 3, 0, 1200, 6}})}));
    const QJsonObject map = flight.toFlightDataJson().toJsonObject();

    const QJsonObject expected{
        {"FLTnum", 42},
        {"data_ver", 300},
        {"Firm_ver", 4105},
        {"fw_ver", 4105},
        {"F5J_millis", 30000},
        {"F5J_height", -12},
        {"throttle_shut_millis", 20000},
        {"landing_millis", 360000},
        {"landing_pressure", qint64(0xFFFFFFF0)},
        {"take_off_millis", 10000},
        {"flight_mins", 6},
        {"flight_secs", 255},
        {"takeoff_localsecs", 1700000000},
        {"serialnumber", "AV12345"},
        {"records", QJsonArray{QJsonArray{0, -1000, -3, 1010, 5, 15, 118},
                               QJsonArray{1, 500, -3, 1010, 5, 15, 118},
                               QJsonArray{2, 600, -1, 1200, 6, 18, 117}}},
    };
    QCOMPARE(map, expected);
    QVERIFY(map.value("FLTnum").isDouble());
    // 4294967280 is above the range of a signed 32-bit integer; toInteger() checks that it arrives
    // whole and positive.
    QCOMPARE(map.value("landing_pressure").toInteger(), qint64(0xFFFFFFF0));
}

// An event counts only if it is neither 0 nor 0xFFFFFFFF, take-off is known and the event is not
// earlier than it; otherwise the map holds -1. An event at take-off itself is a valid 0.
void TestFlightDataDecoder::eventTimes_data()
{
    QTest::addColumn<quint32>("takeOff");
    QTest::addColumn<quint32>("event");
    QTest::addColumn<qint64>("relative");
    QTest::newRow("after take-off") << 5000u << 65000u << qint64(60000);
    QTest::newRow("at take-off") << 5000u << 5000u << qint64(0);
    QTest::newRow("before take-off") << 5000u << 4000u << qint64(-1);
    QTest::newRow("none: 0") << 5000u << 0u << qint64(-1);
    QTest::newRow("none: FFFFFFFF") << 5000u << 0xFFFFFFFFu << qint64(-1);
    QTest::newRow("no take-off time") << 0u << 65000u << qint64(-1);
    // The largest event that is not the "none" value: 0xFFFFFFFE - 0xF0000000 = 0x0FFFFFFE, with
    // both clocks above the signed 32-bit range.
    QTest::newRow("large clock") << 0xF0000000u << 0xFFFFFFFEu << qint64(0x0FFFFFFE);
}

void TestFlightDataDecoder::eventTimes()
{
    QFETCH(quint32, takeOff);
    QFETCH(quint32, event);
    QFETCH(qint64, relative);
    Slot s;
    s.takeOffMillis = takeOff;
    // The same event goes into the three fields, since one rule applies to F5J, throttle and
    // landing times.
    s.f5jMillis = event;
    s.throttleShutMillis = event;
    s.landingMillis = event;
    Full sample;
    sample.timeMillis = 65000;
    const QJsonObject map =
        DecodedFlightFile::decodeSingleFlightBlob(packBlob(s, {packBlock(sample)})).toFlightDataJson().toJsonObject();
    QCOMPARE(map.value("F5J_millis").toInteger(), relative);
    QCOMPARE(map.value("throttle_shut_millis").toInteger(), relative);
    QCOMPARE(map.value("landing_millis").toInteger(), relative);
    QCOMPARE(map.value("take_off_millis").toInteger(), qint64(takeOff));
    // Sample times are never clamped; with no take-off time they stay absolute.
    QCOMPARE(map.value("records").toArray().at(0).toArray().at(1).toInteger(), 65000 - qint64(takeOff));
}

// Version 200 rows have five columns, without current and voltage, and the last is energyOrPwmOut
// times ten: 1500 becomes 15000. The delta adds 50 ms to 2000 and 1 to altitude 55.
void TestFlightDataDecoder::flightDataMapVersion200()
{
    Slot s;
    s.dataVer = 200;
    Full f;
    f.index = 7;
    f.timeMillis = 12000;
    f.altitude = 55;
    f.pwmIn = 1400;
    f.energyOrPwmOut = 1500;
    const QJsonObject map =
        DecodedFlightFile::decodeSingleFlightBlob(packBlob(s, {packBlock(f, {{50, 1, 0, 0, 0, 0, 1410, 1600}})}))
            .toFlightDataJson()
            .toJsonObject();
    QCOMPARE(map.value("data_ver").toInteger(), 200);
    QCOMPARE(map.value("records").toArray(),
             (QJsonArray{QJsonArray{7, 2000, 55, 1400, 15000}, QJsonArray{8, 2050, 56, 1410, 16000}}));
}

void TestFlightDataDecoder::flightDataMapAsBuiltPerValue_data()
{
    QTest::addColumn<DecodedFlight>("flight");
    DecodedFlight empty;
    empty.metadata.dataVer = 300;
    QTest::newRow("no samples") << empty;

    Slot s;
    s.fltNum = 9;
    Full f;
    f.flightNumber = 9;
    f.timeMillis = 9000;
    f.altitude = -40;
    f.energyOrPwmOut = 0xFFFF;
    // Steps at or near the ends of their fields, so numbers of many lengths and both signs are
    // written. With version 200 the last column reaches 65535 * 10 = 655350.
    const Delta d{255 - 1, -128, 0, 127, -128, 0, 0xFFFF, 0xFFFF};
    QList<QByteArray> blocks;
    for (int b = 0; b < 300; ++b) {
        f.index = quint16(b * 4);
        // Raised before packing, so the first block is at 9400, or -600 after the default take-off
        // at 10000, and rows cross from negative to positive times.
        f.timeMillis += 400;
        // Blocks 0, 7, 14 and so on hold two samples, the others four, so the 43 short blocks and
        // 257 full ones make 1114 rows, with gaps in the index.
        blocks.append(packBlock(f, b % 7 ? QList<Delta>{d, d, d} : QList<Delta>{d}));
    }
    QTest::newRow("data_ver 300") << DecodedFlightFile::decodeSingleFlightBlob(packBlob(s, blocks));
    s.dataVer = 200;
    QTest::newRow("data_ver 200") << DecodedFlightFile::decodeSingleFlightBlob(packBlob(s, blocks));
    s.takeOffMillis = 0;
    QTest::newRow("no take-off time") << DecodedFlightFile::decodeSingleFlightBlob(packBlob(s, blocks));

    // Values no image gives, but a DecodedFlight can hold: beyond a double's
    // integers and at the ends of 64 bits.
    DecodedFlight wide;
    wide.metadata.dataVer = 300;
    wide.metadata.takeOffMillis = 1;
    // Quotes must be escaped in the JSON text, and the last letter takes more than one byte in
    // UTF-8.
    wide.metadata.serialNumber = QString::fromUtf8("AV \"1\" é");
    FlightRecord r;
    // 2^53 + 1 is the first positive integer a double cannot hold, so a detour through double
    // would change it.
    r.index = (qint64(1) << 53) + 1;
    // Take-off is 1, so the relative time is exactly the smallest qint64. With the bare minimum
    // here the subtraction would overflow.
    r.timeMillis = std::numeric_limits<qint64>::min() + 1;
    r.altitude = std::numeric_limits<qint64>::max();
    r.pwmIn = -0;
    r.energyOrPwmOut = qint64(0xFFFFFFFF) * 3;
    r.current = -1;
    r.voltage = (qint64(1) << 62) + 3;
    wide.records = {r, r};
    QTest::newRow("wide values") << wide;
    // A version other than 300 gets the five-column row with the last value times ten: 12884901885
    // becomes 128849018850.
    wide.metadata.dataVer = 250;
    QTest::newRow("other data_ver: 5 columns") << wide;
}

// Requires every way of reading the map to agree with the one built per value: as a JSON object,
// as text, row by row and by key.
void TestFlightDataDecoder::flightDataMapAsBuiltPerValue()
{
    QFETCH(DecodedFlight, flight);
    const FlightDataMap decoded = flight.toFlightDataJson();
    const QJsonObject map = decoded.toJsonObject();
    const QJsonObject expected = flightmap::perValueMap(flight);
    QCOMPARE(map, expected);
    // CBOR tells integers from doubles, which QJsonValue's == does not.
    QCOMPARE(QCborMap::fromJsonObject(map), QCborMap::fromJsonObject(expected));
    // The page gets the same text, written from the samples.
    const QByteArray text = QJsonDocument(expected).toJson(QJsonDocument::Compact);
    QCOMPARE(decoded.toCompactJson(), text);
    // The text is also written straight into a QString between a prefix and a suffix, and must
    // equal joining the three parts.
    QCOMPARE(decoded.toCompactJsonString(QLatin1StringView("f("), QLatin1StringView(");")),
             QStringLiteral("f(") + QString::fromUtf8(text) + QStringLiteral(");"));
    QCOMPARE(compactJson(map), text);

    // Rows read one by one are the rows of the JSON, and a past-the-end column is undefined.
    const QJsonArray rows = expected.value("records").toArray();
    QCOMPARE(decoded.recordsType(), QJsonValue::Array);
    QCOMPARE(decoded.recordCount(), rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const FlightDataRow row = decoded.record(i);
        const QJsonArray want = rows.at(i).toArray();
        QVERIFY(row.isList());
        QCOMPARE(row.size(), want.size());
        for (qsizetype c = 0; c <= want.size(); ++c)
            QCOMPARE(QCborValue::fromJsonValue(row.at(c)), QCborValue::fromJsonValue(want.at(c)));
    }
    // Looks keys up through both kinds of string view. "records" has to come back as the full JSON
    // array, although this map was made from samples.
    QCOMPARE(decoded.value(QStringView(u"records")), expected.value("records"));
    QCOMPARE(decoded.value(QLatin1StringView("serialnumber")), expected.value("serialnumber"));

    // The same map, however it was built.
    QVERIFY(decoded == FlightDataMap(expected));
    // Equality is tried with the JSON-built map on either side, then between two maps made from
    // samples.
    QVERIFY(FlightDataMap(expected) == decoded);
    QVERIFY(decoded == flight.toFlightDataJson());
}

void TestFlightDataDecoder::flightDataMapsThatDiffer()
{
    DecodedFlight flight;
    flight.metadata.dataVer = 300;
    flight.metadata.takeOffMillis = 1000;
    FlightRecord r;
    r.timeMillis = 1500;
    flight.records = {r, r};
    const FlightDataMap map = flight.toFlightDataJson();

    // The lists are shared until written to; changing other.records gives `other` its own copy,
    // and `flight` stays as the baseline for the next case.
    DecodedFlight other = flight;
    other.records[1].altitude = 1;
    QVERIFY(map != other.toFlightDataJson());
    other = flight;
    // The samples are unchanged, but their relative time becomes 1500 - 900 = 600 instead of 500.
    other.metadata.takeOffMillis = 900; // every time moves
    QVERIFY(map != other.toFlightDataJson());
    other = flight;
    other.metadata.dataVer = 200; // five columns
    QVERIFY(map != other.toFlightDataJson());
    other = flight;
    other.records.removeLast();
    QVERIFY(map != other.toFlightDataJson());
    // The shorter flight again, now as a JSON-built map, so that comparing a map of samples with
    // one of JSON must also notice the missing row.
    QVERIFY(map != FlightDataMap(other.toFlightDataJson().toJsonObject()));
    // What the rows leave out does not count.
    other = flight;
    // auxA is in no column of the rows, so the two maps are equal although the samples differ.
    other.records[0].auxA = 5;
    QVERIFY(map == other.toFlightDataJson());
}

void TestFlightDataDecoder::flightDataMapOfLoggerJson_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<int>("type");
    QTest::addColumn<QList<int>>("sizes"); // -1: not a list

    QTest::newRow("no records") << QJsonObject{{"FLTnum", 3}} << int(QJsonValue::Undefined) << QList<int>{};
    QTest::newRow("records not a list") << QJsonObject{{"records", "x"}} << int(QJsonValue::String) << QList<int>{};
    // Three kinds of entry: a list of mixed values, a number and an empty list. The number still
    // counts as a record but is not a list (-1), unlike the empty list, whose size is 0.
    QTest::newRow("mixed entries") << QJsonObject{{"records", QJsonArray{QJsonArray{1, 2.5, "a"}, 7, QJsonArray{}}}}
                                   << int(QJsonValue::Array) << QList<int>{3, -1, 0};
}

// A map built from plain JSON keeps what it was given, even records that are missing or not a
// list. recordCount() is 0 for those, while recordsType() tells the two cases apart.
void TestFlightDataDecoder::flightDataMapOfLoggerJson()
{
    QFETCH(QJsonObject, json);
    QFETCH(int, type);
    QFETCH(QList<int>, sizes);
    const FlightDataMap map(json);
    QCOMPARE(int(map.recordsType()), type);
    QCOMPARE(map.recordCount(), sizes.size());
    const QJsonArray rows = json.value("records").toArray();
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const FlightDataRow row = map.record(i);
        QCOMPARE(row.isList(), sizes[i] >= 0);
        // An entry that is not a list reports size 0, so a loop over its columns does nothing.
        QCOMPARE(row.size(), qMax(0, sizes[i]));
        for (qsizetype c = 0; c < row.size(); ++c)
            QCOMPARE(row.at(c), rows.at(i).toArray().at(c));
    }
    QCOMPARE(map.toJsonObject(), json);
    QCOMPARE(map.toCompactJson(), QJsonDocument(json).toJson(QJsonDocument::Compact));
}

void TestFlightDataDecoder::csvRow()
{
    Slot s;
    s.fltNum = 12;
    s.fwVer = 5123;
    s.takeOffMillis = 5000;
    s.f5jHeight = -40;
    s.throttleShutMillis = 4000; // before take-off: still absolute, no -1 rule
    s.takeoffLocalSecs = 0xF0000000;
    s.flightMins = 255;
    s.flightSecs = 9;
    // With firmware 5123 the low 16 bits are the rest time, which the row leaves out, then compNum
    // 0x02 and taskNum 0x03.
    s.bytes44 = 0x0302FFFF;
    const FlightMetadata multi = DecodedFlightFile::fromBytes(Image().slot(0, s).bytes()).flights.value(0);
    // Values are text, and times are absolute. 0xF0000000 must read 4026531840, not a negative
    // number, and stands under both spellings of its key.
    const FlightListRow expected{
        {"FLTnum", "12"},
        {"Firm_ver", "5123"},
        {"fw_ver", "5123"},
        {"take_off_millis", "5000"},
        {"F5J_height", "-40"},
        {"throttle_shut_millis", "4000"},
        {"takeoff_localsecs", "4026531840"},
        {"take_off_localsecs", "4026531840"},
        {"flight_mins", "255"},
        {"flight_secs", "9"},
        {"comp_num", "2"},
        {"task_num", "3"},
    };
    QCOMPARE(multi.toCsvRow(), expected);

    s.fwVer = 4105;
    const FlightMetadata plain = DecodedFlightFile::fromBytes(Image().slot(0, s).bytes()).flights.value(0);
    // Firmware 4105 has no task numbers, and the row then lacks the two keys instead of holding
    // empty text.
    FlightListRow withoutTask = expected;
    withoutTask.remove("comp_num");
    withoutTask.remove("task_num");
    withoutTask["Firm_ver"] = withoutTask["fw_ver"] = "4105";
    QCOMPARE(plain.toCsvRow(), withoutTask);
}

using Rows = QList<FlightListRow>;

void TestFlightDataDecoder::flightsCsv_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Rows>("rows");

    // The result shared by the rows whose text differs only in line ends, white space or parts
    // that the parser drops.
    const Rows two{{{"FLTnum", "1"}, {"fw_ver", "5010"}}, {{"FLTnum", "2"}, {"fw_ver", "5011"}}};
    QTest::newRow("empty") << QString() << Rows{};
    QTest::newRow("header only") << QStringLiteral("FLTnum;fw_ver\n") << Rows{};
    QTest::newRow("LF") << QStringLiteral("FLTnum;fw_ver\n1;5010\n2;5011\n") << two;
    QTest::newRow("CRLF") << QStringLiteral("FLTnum;fw_ver\r\n1;5010\r\n2;5011\r\n") << two;
    QTest::newRow("white space") << QStringLiteral("\n  FLTnum ; fw_ver\t\r\n 1 ;5010 \r\n2;  5011\n\n\n") << two;
    // A line with one cell is dropped, as is the blank one, and the last line counts without a
    // line end.
    QTest::newRow("single cell line skipped") << QStringLiteral("FLTnum;fw_ver\n1;5010\n3\n\n2;5011") << two;
    QTest::newRow("FLTnum -1 dropped") << QStringLiteral("FLTnum;fw_ver\n1;5010\n-1;5010\n2;5011") << two;
    QTest::newRow("empty FLTnum kept")
        << QStringLiteral("FLTnum;fw_ver\n;5010") << Rows{{{"FLTnum", ""}, {"fw_ver", "5010"}}};
    // Without the column there is no FLTnum at all and the line is dropped, whereas the row above
    // has the column with an empty cell and is kept.
    QTest::newRow("no FLTnum column") << QStringLiteral("num;fw_ver\n1;5010") << Rows{};
    // The unnamed column still takes up its cell: "x" is discarded and 5010 stays under fw_ver.
    QTest::newRow("empty name ignored")
        << QStringLiteral("FLTnum;;fw_ver\n1;x;5010\n2;y;5011") << two;
    // A name without a cell gives no key, so flight_secs is missing rather than empty.
    QTest::newRow("fewer cells than names")
        << QStringLiteral("FLTnum;fw_ver;flight_mins;flight_secs\n1;5010;4")
        << Rows{{{"FLTnum", "1"}, {"fw_ver", "5010"}, {"flight_mins", "4"}}};
    QTest::newRow("more cells than names")
        << QStringLiteral("FLTnum;fw_ver\n1;5010;extra;more\n2;5011;") << two;
    QTest::newRow("later equal name wins")
        << QStringLiteral("FLTnum;fw_ver;fw_ver\n1;4000;5010") << Rows{{{"FLTnum", "1"}, {"fw_ver", "5010"}}};
    QTest::newRow("unknown columns kept")
        << QStringLiteral("FLTnum;odd col\n1;ü ok")
        << Rows{{{"FLTnum", "1"}, {"odd col", QStringLiteral("ü ok")}}};
}

void TestFlightDataDecoder::flightsCsv()
{
    QFETCH(QString, text);
    QFETCH(Rows, rows);
    Rows parsed;
    {
        // The inner block ends the capture right after the parse, so `parsed` is declared outside
        // it. No line may be logged, not even for text whose lines are dropped.
        const LogCapture log;
        parsed = parseAllFlightsCsv(text);
        QVERIFY(log.lines().isEmpty());
    }
    QCOMPARE(parsed, rows);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc include has to follow,
// because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestFlightDataDecoder)
#include "tst_flight_data_decoder.moc"
