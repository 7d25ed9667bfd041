#pragma once

// Packs metadata slots and record blocks from field values, to build images
// and blobs for the decoder's tests, benchmark and fuzz seeds.

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <cstring>

namespace flightimage {

inline void putU8(QByteArray &b, qsizetype at, quint8 v) { b[at] = char(v); }
inline void putU16(QByteArray &b, qsizetype at, quint16 v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}
inline void putU32(QByteArray &b, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

struct Slot {
    quint32 fltNum = 1;
    quint16 fwVer = 4105;
    quint16 dataVer = 300;
    quint32 pageOffset = 0;
    quint32 takeOffMillis = 10000;
    qint32 f5jHeight = 1234;
    quint32 f5jMillis = 40000;
    quint32 throttleShutMillis = 30000;
    quint32 landingMillis = 370000;
    quint32 landingPressure = 101325;
    quint32 takeoffLocalSecs = 1700000000;
    quint32 motorShakeMillis = 9000;
    quint32 bytes44 = 0x44332211; // rest time, or rest + task + launch numbers
    quint16 takeoffLocalMillisecs = 250;
    quint8 flightMins = 6;
    quint8 flightSecs = 0;
    QByteArray serial = QByteArray("AV12345", 7); // padded with 0x00 to 12 bytes
};

inline QByteArray packSlot(const Slot &s)
{
    QByteArray b(64, '\0');
    putU32(b, 0, s.fltNum);
    putU16(b, 4, s.fwVer);
    putU16(b, 6, s.dataVer);
    putU32(b, 8, s.pageOffset);
    putU32(b, 12, s.takeOffMillis);
    putU32(b, 16, quint32(s.f5jHeight));
    putU32(b, 20, s.f5jMillis);
    putU32(b, 24, s.throttleShutMillis);
    putU32(b, 28, s.landingMillis);
    putU32(b, 32, s.landingPressure);
    putU32(b, 36, s.takeoffLocalSecs);
    putU32(b, 40, s.motorShakeMillis);
    putU32(b, 44, s.bytes44);
    putU16(b, 48, s.takeoffLocalMillisecs);
    putU8(b, 50, s.flightMins);
    putU8(b, 51, s.flightSecs);
    for (qsizetype i = 0; i < 12 && i < s.serial.size(); ++i)
        b[52 + i] = s.serial[i];
    return b;
}

struct Full {
    quint16 index = 0;
    qint16 flightNumber = 1;
    quint32 timeMillis = 10000;
    qint16 altitude = 0;
    qint16 auxA = 0;
    quint32 auxB = 0;
    qint16 voltage = 120;
    qint16 current = 0;
    quint16 auxC = 0;
    quint16 pwmIn = 1000;
    quint8 auxD = 0;
    qint8 auxE = 0;
    quint16 energyOrPwmOut = 0;
};

struct Delta {
    quint8 timeStep = 100;
    qint8 altitude = 0;
    qint8 auxA = 0;
    qint8 voltage = 0;
    qint8 current = 0;
    qint8 auxC = 0;
    quint16 pwmIn = 1000;
    quint16 energyOrPwmOut = 0;
};

// One 64-byte block; unused delta places start with the 0xFF stop byte, the
// reserved bytes hold 0xA5 so that reading them shows up in the values.
inline QByteArray packBlock(const Full &f, const QList<Delta> &deltas = {})
{
    QByteArray b(64, char(0xA5));
    putU16(b, 0, f.index);
    putU16(b, 2, quint16(f.flightNumber));
    putU32(b, 4, f.timeMillis);
    putU16(b, 8, quint16(f.altitude));
    putU16(b, 10, quint16(f.auxA));
    putU32(b, 12, f.auxB);
    putU16(b, 16, quint16(f.voltage));
    putU16(b, 18, quint16(f.current));
    putU16(b, 20, f.auxC);
    putU16(b, 22, f.pwmIn);
    putU8(b, 24, f.auxD);
    putU8(b, 25, quint8(f.auxE));
    putU16(b, 26, f.energyOrPwmOut);
    for (qsizetype j = 0; j < 3; ++j) {
        const qsizetype at = 32 + 10 * j;
        if (j >= deltas.size()) {
            putU8(b, at, 0xFF);
            continue;
        }
        const Delta &d = deltas[j];
        putU8(b, at, d.timeStep);
        putU8(b, at + 1, quint8(d.altitude));
        putU8(b, at + 2, quint8(d.auxA));
        putU8(b, at + 3, quint8(d.voltage));
        putU8(b, at + 4, quint8(d.current));
        putU8(b, at + 5, quint8(d.auxC));
        putU16(b, at + 6, d.pwmIn);
        putU16(b, at + 8, d.energyOrPwmOut);
    }
    return b;
}

// A flight-log image: the metadata area (all 0xFF: empty slots) and as many
// record pages as the blocks placed need.
class Image {
public:
    explicit Image(qsizetype pages = 0) : m_bytes(0x4000 + pages * 4096, char(0xFF)) {}

    Image &slot(int n, const Slot &s)
    {
        write(qsizetype(n) * 64, packSlot(s));
        return *this;
    }
    Image &rawSlot(int n, const QByteArray &bytes64)
    {
        write(qsizetype(n) * 64, bytes64);
        return *this;
    }
    // Blocks laid one after the other from the start of a page.
    Image &blocks(qsizetype page, const QList<QByteArray> &blocks)
    {
        qsizetype at = 0x4000 + page * 4096;
        for (const QByteArray &block : blocks) {
            write(at, block);
            at += block.size();
        }
        return *this;
    }
    QByteArray bytes() const { return m_bytes; }

private:
    void write(qsizetype at, const QByteArray &data)
    {
        if (m_bytes.size() < at + data.size())
            m_bytes.append(QByteArray(at + data.size() - m_bytes.size(), char(0xFF)));
        std::memcpy(m_bytes.data() + at, data.constData(), size_t(data.size()));
    }

    QByteArray m_bytes;
};

// A Bluetooth flight blob: the slot, then the blocks.
inline QByteArray packBlob(const Slot &s, const QList<QByteArray> &blocks)
{
    QByteArray b = packSlot(s);
    for (const QByteArray &block : blocks)
        b.append(block);
    return b;
}

} // namespace flightimage
