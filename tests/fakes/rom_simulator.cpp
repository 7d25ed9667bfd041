/*
 * Plays an ESP chip at the far end of a serial line, as ROM loader, stub or running application.
 * Host bytes go through receive(), which undoes the SLIP framing, to handleFrame() and
 * handleCommand(), which act on registers, RAM segments and flash sectors; answer() queues the
 * reply in m_out with an arrival time for each byte, and takeArrived() hands over what is due.
 * Line changes from setLines() decide about reset and boot mode. Time comes only from the callers,
 * so calls need to come in time order. Breaches of the protocol are collected as violations, often
 * along with an error answer.
 */
#include "fakes/rom_simulator.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <cmath>

using namespace std::chrono_literals;

namespace {

constexpr quint8 kEnd = 0xC0;
constexpr quint8 kEsc = 0xDB;

// Opcodes as the published protocol numbers them.
enum Op : quint8 {
    FlashBegin = 0x02,
    FlashData = 0x03,
    FlashEnd = 0x04,
    MemBegin = 0x05,
    MemEnd = 0x06,
    MemData = 0x07,
    Sync = 0x08,
    WriteReg = 0x09,
    ReadReg = 0x0A,
    SpiSetParams = 0x0B,
    SpiAttach = 0x0D,
    ReadFlashSlow = 0x0E,
    ChangeBaud = 0x0F,
    FlashMd5 = 0x13,
    SecurityInfo = 0x14,
    ReadFlash = 0xD2,
};

// Error codes of the published protocol.
constexpr quint8 kInvalidMessage = 0x05;
constexpr quint8 kFailedToAct = 0x06;
constexpr quint8 kBadChecksum = 0x07;
constexpr quint8 kFlashWriteError = 0x08;

constexpr quint32 kSectorSize = 0x1000;

// Gives 0 for a word that does not lie wholly inside data, so FLASH_DATA and MEM_DATA can read
// their fields before they check the size.
quint32 word(const QByteArray &data, int index)
{
    const qsizetype at = qsizetype(index) * 4;
    if (at + 4 > data.size())
        return 0;
    return qFromLittleEndian<quint32>(data.constData() + at);
}

QByteArray words(std::initializer_list<quint32> values)
{
    QByteArray out;
    for (quint32 v : values) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    }
    return out;
}

// The sum starts at 0xEF, not 0: the bytes 01 02 give 0xEF ^ 0x01 ^ 0x02 = 0xEC, and an empty
// block gives 0xEF.
quint8 xorSum(const QByteArray &bytes)
{
    quint8 sum = 0xEF;
    for (char c : bytes)
        sum ^= quint8(c);
    return sum;
}

// The payload C0 01 DB becomes C0 DB DC 01 DB DD C0, so an unescaped 0xC0 marks nothing but a
// frame border. badEscape puts the invalid pair DB 00 before the middle byte; an empty payload has
// no such byte and stays intact.
QByteArray slipWrap(const QByteArray &payload, bool badEscape)
{
    QByteArray out(1, char(kEnd));
    for (qsizetype i = 0; i < payload.size(); ++i) {
        if (badEscape && i == payload.size() / 2) {
            out.append(char(kEsc));
            out.append(char(0x00));
        }
        const quint8 b = quint8(payload.at(i));
        if (b == kEnd)
            out.append("\xDB\xDC", 2);
        else if (b == kEsc)
            out.append("\xDB\xDD", 2);
        else
            out.append(char(b));
    }
    out.append(char(kEnd));
    return out;
}

// Allows one percent of the faster rate, as a UART tolerates small errors: against 115200 the
// limit is 1152, so 114100 matches and 114000 does not.
bool ratesMatch(int a, int b)
{
    return std::abs(a - b) <= std::max(a, b) / 100;
}

struct StubImage {
    quint32 entry = 0, textStart = 0, dataStart = 0;
    QByteArray text, data;
};

// Only a file that cannot be opened gives nullopt. Missing or malformed JSON fields turn into 0
// and empty segments, which startStubIfGood() then compares like any other image.
std::optional<StubImage> loadStub(const QString &file)
{
    QFile f(QStringLiteral(ALTROVA_STUB_JSON_DIR "/") + file);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    StubImage s;
    s.entry = quint32(o.value(QStringLiteral("entry")).toDouble());
    s.textStart = quint32(o.value(QStringLiteral("text_start")).toDouble());
    s.dataStart = quint32(o.value(QStringLiteral("data_start")).toDouble());
    s.text = QByteArray::fromBase64(o.value(QStringLiteral("text")).toString().toLatin1());
    s.data = QByteArray::fromBase64(o.value(QStringLiteral("data")).toString().toLatin1());
    return s;
}

const char kRomBootNoise[] = "ets Jun  8 2016 00:22:57\r\n\r\nrst:0x1 (POWERON_RESET),boot:0x3 "
                             "(DOWNLOAD_BOOT(UART0/UART1/SDIO_REI_REO_V2))\r\nwaiting for download\r\n";
const char kAppBootNoise[] = "ets Jun  8 2016 00:22:57\r\n\r\nrst:0x1 (POWERON_RESET),boot:0x13 "
                             "(SPI_FAST_FLASH_BOOT)\r\nI (29) boot: application starting\r\n";

} // namespace

RomPersonality RomPersonality::esp32(double romCrystalHz)
{
    RomPersonality p;
    p.name = QStringLiteral("ESP32");
    p.magic = 0x00F01D83;
    p.romStatusBytes = 4;
    p.romFlashBeginLength = 16;
    p.stubFile = QStringLiteral("esp32.json");
    p.spiBase = 0x3FF42000;
    p.spiW0Offset = 0x80;
    p.spiUsrOffset = 0x1C;
    p.spiUsr2Offset = 0x24;
    p.spiMisoDlenOffset = 0x2C;
    // eFuse word 4's low byte and the ROM's calibration register give the
    // crystal the ROM believes in: cal * 15625 * ck / 40.
    const quint32 ck = 40;
    // With ck at 40 the formula shrinks to the crystal divided by 15625: 40 MHz gives 2560 and 26
    // MHz gives 1664. CHANGE_BAUDRATE reads both registers back and undoes the shift by 7.
    const quint32 cal = quint32(std::llround(romCrystalHz * 40.0 / (15625.0 * ck)));
    p.registers[0x3FF5A010] = ck;
    p.registers[0x3FF5F06C] = cal << 7;
    p.registers[0x3FF5A004] = 0x33445566; // MAC, last four bytes
    p.registers[0x3FF5A008] = 0x00001122; // MAC, first two bytes
    p.registers[0x3FF40014] = (5u << 20) | 347; // UART divider at 40 MHz, fraction in bits 20-23
    return p;
}

RomPersonality RomPersonality::esp32s3()
{
    RomPersonality p;
    p.name = QStringLiteral("ESP32-S3");
    p.magic = 0x00000009;
    p.chipId = 9;
    p.romFlashBeginLength = 20;
    p.stubFile = QStringLiteral("esp32s3.json");
    p.spiBase = 0x60002000;
    p.spiW0Offset = 0x58;
    p.jedecId = 0x1840C8; // 16 MB
    p.flashSize = 16 * 1024 * 1024;
    p.romReadsFlashSlow = false;
    p.registers[0x60000014] = 347; // UART divider at 40 MHz
    p.registers[0x60007044] = 0x33445566;
    p.registers[0x60007048] = 0x00001122;
    return p;
}

RomPersonality RomPersonality::esp32c3()
{
    RomPersonality p;
    p.name = QStringLiteral("ESP32-C3");
    p.magic = 0x1B31506F;
    p.chipId = 5;
    p.romFlashBeginLength = 20;
    p.stubFile = QStringLiteral("esp32c3.json");
    p.spiBase = 0x60002000;
    p.spiW0Offset = 0x58;
    p.romReadsFlashSlow = false;
    p.registers[0x60000014] = 347;
    p.registers[0x60008844] = 0x33445566;
    p.registers[0x60008848] = 0x00001122;
    return p;
}

RomPersonality RomPersonality::esp8266()
{
    RomPersonality p;
    p.name = QStringLiteral("ESP8266");
    p.magic = 0xFFF0C101;
    p.romStatusBytes = 2;
    p.romChangesBaud = false;
    p.stubFile = QStringLiteral("esp8266.json");
    return p;
}

RomSimulator::RomSimulator(RomPersonality personality) : RomSimulator(std::move(personality), Knobs())
{
}

RomSimulator::RomSimulator(RomPersonality personality, Knobs knobs)
    : m_personality(std::move(personality)), m_knobs(std::move(knobs))
{
}

// Ten bit times in nanoseconds, for a start bit, eight data bits and a stop bit: 86805 at 115200
// baud. Without pacing it is 0, and all bytes of an answer arrive at once.
RomSimulator::Duration RomSimulator::byteTime(int baud) const
{
    if (!m_knobs.paced || baud <= 0)
        return Duration(0);
    return Duration(10'000'000'000LL / baud);
}

// ---- lines ------------------------------------------------------------------

void RomSimulator::setLines(bool dtr, bool rts, Duration at)
{
    m_lineChanges.append({at, dtr, rts});
    // A pending change that has stood for 1 ms is committed before the new one replaces it; a
    // younger one is overwritten and the chip never sees it. With RTS on at 0 ms and DTR on at 0.4
    // ms, the chip sees only both lines on, which is no reset.
    settleLines(at);
    m_pendingDtr = dtr;
    m_pendingRts = rts;
    m_pendingSince = at;
}

void RomSimulator::settleLines(Duration now)
{
    // Changes less than 1 ms apart reach the chip as one step.
    if (m_pendingSince && now - *m_pendingSince >= 1ms)
        commitLines();
}

// Commits a pending change whatever its age, for a caller that will not let the 1 ms pass.
void RomSimulator::releaseLines()
{
    if (m_pendingSince)
        commitLines();
}

void RomSimulator::commitLines()
{
    // The change counts from the moment it was made, not from the later call that noticed it.
    // Callers must have checked that one is pending.
    const Duration at = *m_pendingSince;
    m_pendingSince.reset();
    // Usual auto-reset circuit: EN is low only for RTS on with DTR off, IO0
    // only for DTR on with RTS off.
    const bool enBefore = !(m_rts && !m_dtr);
    const bool enAfter = !(m_pendingRts && !m_pendingDtr);
    // IO0 counts only at the moment EN rises. RTS on with DTR off holds the chip in reset; going
    // on to DTR on with RTS off raises EN while IO0 is low, which boots the ROM. Turning both
    // lines off instead boots the application.
    const bool io0Low = m_pendingDtr && !m_pendingRts;
    m_dtr = m_pendingDtr;
    m_rts = m_pendingRts;
    if (enBefore && !enAfter) {
        m_mode = Mode::held;
        m_events.append(QStringLiteral("reset"));
        // A reset cuts off what the chip was still sending. Bytes that had arrived by then stay
        // for the host, and m_txFree moves back so that the boot output does not wait for the
        // discarded ones.
        while (!m_out.empty() && m_out.back().at > at)
            m_out.pop_back();
        m_txFree = at;
    } else if (!enBefore && enAfter) {
        boot(io0Low, at);
    }
}

// Starts the chip afresh at 115200 baud with no half-read frame, upload or flash session. The
// flash sectors are kept, as a reset does not erase flash. Clearing m_syncsSeen and m_silenced
// makes the lost SYNCs count anew after each boot and ends a silence set off by an earlier
// command.
void RomSimulator::boot(bool rom, Duration at)
{
    m_mode = rom ? Mode::rom : Mode::application;
    m_chipBaud = 115200;
    m_rxFrame.clear();
    m_rxInFrame = m_rxEscaping = false;
    m_spiAttached = false;
    m_flashActive = false;
    m_segments.clear();
    m_memNextSeq = 0;
    m_syncsSeen = 0;
    m_silenced = false;
    if (rom)
        ++m_romBoots;
    else
        ++m_appBoots;
    m_events.append(rom ? QStringLiteral("boot rom") : QStringLiteral("boot application"));
    emitRaw(QByteArray(rom ? kRomBootNoise : kAppBootNoise), at + 2ms);
}

// ---- output -----------------------------------------------------------------

void RomSimulator::emitRaw(const QByteArray &bytes, Duration at)
{
    const Duration step = byteTime(m_chipBaud);
    // Starting no earlier than m_txFree keeps m_out sorted by time, which is why readers look only
    // at its front. Two bytes sent at 0 on a free line at 115200 baud arrive at 86805 and 173610
    // ns. Each byte also keeps the rate it was sent at, so a later rate change does not affect
    // bytes already queued.
    Duration t = std::max(at, m_txFree);
    for (char c : bytes) {
        t += step;
        m_out.push_back({t, c, m_chipBaud});
    }
    m_txFree = t;
}

void RomSimulator::emitFrame(const QByteArray &payload, Duration at)
{
    emitRaw(slipWrap(payload, false), at);
}

int RomSimulator::statusBytes() const
{
    return m_mode == Mode::stub ? 2 : m_personality.romStatusBytes;
}

void RomSimulator::answer(quint8 opcode, quint32 value, const QByteArray &payload, quint8 error, Duration at)
{
    if (m_knobs.silent || m_silenced || m_knobs.unanswered == opcode)
        return;
    // The handler is not told, so it goes on as after a success and its state changes stay. An
    // error that the handler chose itself keeps its own code.
    if (m_knobs.failOpcode == opcode && error == 0)
        error = kFailedToAct;
    // The delay counts from the moment the line is free, so it is added in full even behind other
    // output.
    if (m_knobs.slowOpcode == opcode)
        at = std::max(at, m_txFree) + m_knobs.slowBy;
    QByteArray data = payload;
    // The status follows the payload: a failure flag, the error code, then zeros up to the length
    // of the current mode. A ROM with four status bytes ends a bad checksum with 01 07 00 00, the
    // stub with 01 07.
    data.append(char(error ? 1 : 0));
    data.append(char(error));
    for (int i = 2; i < statusBytes(); ++i)
        data.append(char(0));

    QByteArray frame;
    frame.append(char(0x01));
    frame.append(char(opcode));
    char size[2];
    qToLittleEndian(quint16(data.size()), size);
    frame.append(size, 2);
    frame.append(words({value}));
    frame.append(data);

    if (!m_answeredOnce && !m_knobs.noiseBeforeFirstAnswer.isEmpty())
        emitRaw(m_knobs.noiseBeforeFirstAnswer, at);
    m_answeredOnce = true;
    if (m_knobs.foreignFrameBefore == opcode && !m_knobUsed.value(1)) {
        m_knobUsed[1] = true;
        QByteArray foreign = frame;
        // The copy must carry an opcode other than the one the host waits for, so ReadReg itself
        // is swapped for WriteReg. It is sent once and does not enter the transcript.
        foreign[1] = char(opcode == ReadReg ? WriteReg : ReadReg);
        emitFrame(foreign, at);
    }
    bool bad = false;
    if (m_knobs.badEscapeIn == opcode && !m_knobUsed.value(2)) {
        m_knobUsed[2] = true;
        bad = true;
    }
    emitRaw(slipWrap(frame, bad), at);
    // Stamped with the time at which the last byte has left, while requests carry the time at
    // which they were received.
    m_transcript.append({m_txFree, false, m_mode, opcode, data, 0});
}

QByteArray RomSimulator::takeArrived(Duration now, int hostBaud)
{
    settleLines(now);
    QByteArray bytes;
    while (!m_out.empty() && m_out.front().at <= now) {
        // Rates are compared here, when the byte is read, so the host must have switched its own
        // rate by then. The reference into the queue is used before pop_front() ends its life.
        const OutByte &b = m_out.front();
        // A receiver at another rate sees garbage, never a frame byte.
        bytes.append(ratesMatch(b.baud, hostBaud) ? b.byte : char(0xF0));
        m_out.pop_front();
    }
    return bytes;
}

void RomSimulator::dropArrived(Duration now)
{
    settleLines(now);
    while (!m_out.empty() && m_out.front().at <= now)
        m_out.pop_front();
}

// A waiting host must wake for a pending line change too, because committing it may boot the chip
// and create output. The result can lie before now when arrived bytes have not been taken yet.
std::optional<RomSimulator::Duration> RomSimulator::nextEvent(Duration now)
{
    settleLines(now);
    std::optional<Duration> next;
    if (m_pendingSince)
        next = *m_pendingSince + 1ms;
    if (!m_out.empty() && (!next || m_out.front().at < *next))
        next = m_out.front().at;
    return next;
}

// ---- input ------------------------------------------------------------------

void RomSimulator::receive(const QByteArray &bytes, Duration at, int hostBaud)
{
    settleLines(at);
    // A chip held in reset loses the bytes for good; they are not kept for the next boot.
    if (m_mode == Mode::held)
        return;
    // Decided once per call, so a rate change carried out by a frame in these bytes applies from
    // the next call on. Garbled bytes become 0xF0, which can neither open nor close a frame.
    const bool garbled = !ratesMatch(hostBaud, m_chipBaud);
    if (garbled)
        m_events.append(QStringLiteral("host at %1 baud, chip at %2").arg(hostBaud).arg(m_chipBaud));
    for (char c : bytes) {
        const quint8 b = garbled ? 0xF0 : quint8(c);
        if (!m_rxInFrame) {
            if (b == kEnd) {
                m_rxInFrame = true;
                m_rxFrame.clear();
            }
            continue;
        }
        if (m_rxEscaping) {
            m_rxEscaping = false;
            if (b == 0xDC) {
                m_rxFrame.append(char(kEnd));
            } else if (b == 0xDD) {
                m_rxFrame.append(char(kEsc));
            } else {
                violation(QStringLiteral("bad escape from the host"));
                // The rest of the broken frame is skipped up to its closing 0xC0. That byte then
                // opens an empty frame, and the next request is read normally.
                m_rxInFrame = false;
            }
            continue;
        }
        if (b == kEsc) {
            m_rxEscaping = true;
        } else if (b == kEnd) {
            // The closing 0xC0 leaves m_rxInFrame set and so may open the next frame as well; in
            // C0 .. C0 C0 .. C0 the two in the middle enclose an empty frame, which is dropped
            // here.
            if (!m_rxFrame.isEmpty())
                handleFrame(m_rxFrame, at);
            m_rxFrame.clear();
        } else {
            m_rxFrame.append(char(b));
        }
    }
}

void RomSimulator::violation(const QString &text)
{
    m_violations.append(text);
}

void RomSimulator::handleFrame(const QByteArray &frame, Duration at)
{
    // receive() tests for held only at its start, but a MEM_END earlier in the same bytes can put
    // the chip into that mode.
    if (m_mode == Mode::application || m_mode == Mode::held)
        return; // an application ignores the bootloader protocol
    if (frame.size() < 8 || quint8(frame.at(0)) != 0x00) {
        // The host's acknowledgements of READ_FLASH are bare words.
        if (m_mode == Mode::stub && frame.size() == 4)
            m_readFlashAcks.append(word(frame, 0));
        else
            violation(QStringLiteral("frame that is no request (%1 bytes)").arg(frame.size()));
        return;
    }
    const quint8 opcode = quint8(frame.at(1));
    const quint16 length = qFromLittleEndian<quint16>(frame.constData() + 2);
    const quint32 checksum = word(frame.mid(4, 4), 0);
    const QByteArray data = frame.mid(8);
    // Recorded before any check, so requests() also shows the ones that are refused below.
    m_transcript.append({at, true, m_mode, opcode, data, checksum});
    if (length != data.size()) {
        violation(QStringLiteral("opcode 0x%1: length field %2, data %3").arg(opcode, 2, 16, QLatin1Char('0')).arg(length).arg(data.size()));
        answer(opcode, 0, {}, kInvalidMessage, at);
        return;
    }
    // The command is still carried out; its answer and all later ones are withheld until the next
    // boot.
    if (m_knobs.silentFrom == opcode)
        m_silenced = true;
    handleCommand(opcode, data, checksum, at);
}

// Reads without side effects, unlike readRegister(), which counts down the busy polls. Written
// values win over the personality's presets, except for the magic value, which a write cannot
// change; unknown addresses read as 0.
quint32 RomSimulator::peekRegister(quint32 address) const
{
    if (address == 0x40001000)
        return m_personality.magic;
    if (m_writtenRegs.contains(address))
        return m_writtenRegs.value(address);
    return m_personality.registers.value(address, 0);
}

quint32 RomSimulator::readRegister(quint32 address)
{
    // The SPI user command stays busy for a few polls, then W0 holds the JEDEC id.
    if (m_personality.spiBase && address == m_personality.spiBase && m_spiBusyLeft > 0) {
        // With two busy polls, the first and the second read both return the busy bit and the
        // third returns it cleared. The result is in W0 from the second read on.
        if (--m_spiBusyLeft == 0) {
            m_writtenRegs[m_personality.spiBase + m_personality.spiW0Offset] = m_spiResult;
            m_writtenRegs[address] &= ~0x40000u;
        }
        return peekRegister(address) | 0x40000u;
    }
    return peekRegister(address);
}

void RomSimulator::writeRegister(quint32 address, quint32 value)
{
    m_writtenRegs[address] = value;
    // A user command on the SPI controller: RDID answers with the JEDEC id.
    if (m_personality.spiBase && address == m_personality.spiBase && (value & 0x40000)) {
        // Only RDID as the flash understands it gets the id: command and
        // data-in phases, opcode 0x9F in 8 bits, 24 bits read.
        const quint32 b = m_personality.spiBase;
        // Both length fields hold the bit count minus one: the 7 at the top of 0x7000009F means 8
        // command bits, and 23 means 24 data bits.
        const bool rdid = (peekRegister(b + m_personality.spiUsrOffset) & 0x90000000u) == 0x90000000u
            && peekRegister(b + m_personality.spiUsr2Offset) == 0x7000009Fu
            && peekRegister(b + m_personality.spiMisoDlenOffset) == 23;
        if (!rdid)
            violation(QStringLiteral("SPI user command that is not a 24-bit RDID"));
        // The ROM leaves the flash's pins alone until SPI_ATTACH; the stub attaches by itself.
        const bool attached = m_mode == Mode::stub || m_spiAttached;
        if (!attached)
            violation(QStringLiteral("SPI user command before SPI_ATTACH"));
        // A malformed or premature command still goes through its busy phase and then leaves 0 in
        // W0, so the host reads an empty id instead of waiting for ever.
        m_spiResult = rdid && attached ? m_personality.jedecId : 0;
        m_spiBusyLeft = m_knobs.spiBusyPolls;
        if (m_spiBusyLeft <= 0) {
            m_writtenRegs[m_personality.spiBase + m_personality.spiW0Offset] = m_spiResult;
            m_writtenRegs[address] = value & ~0x40000u;
        }
    }
}

void RomSimulator::handleCommand(quint8 opcode, const QByteArray &data, quint32 checksum, Duration at)
{
    const bool stub = m_mode == Mode::stub;
    auto ok = [&](const QByteArray &payload = {}, quint32 value = 0) { answer(opcode, value, payload, 0, at); };
    // A reason is given only where the host broke the protocol. Refusals without one, such as an
    // opcode this chip lacks, are legitimate probes and leave no violation.
    auto fail = [&](quint8 error, const QString &why = {}) {
        if (!why.isEmpty())
            violation(why);
        answer(opcode, 0, {}, error, at);
    };
    // Sends the error answer itself when no length fits, so the caller must return without
    // answering again.
    auto needLength = [&](std::initializer_list<int> lengths) {
        for (int l : lengths) {
            if (data.size() == l)
                return true;
        }
        fail(kInvalidMessage, QStringLiteral("opcode 0x%1 with %2 data bytes").arg(opcode, 2, 16, QLatin1Char('0')).arg(data.size()));
        return false;
    };

    switch (opcode) {
    case Sync: {
        QByteArray expected = QByteArray::fromHex("07071220");
        expected.append(32, char(0x55));
        if (data != expected) {
            fail(kInvalidMessage, QStringLiteral("SYNC with a wrong pattern"));
            return;
        }
        // With two lost SYNCs the first and the second get no answer and the third does. SYNCs
        // with a wrong pattern are refused above and do not count.
        if (m_syncsSeen++ < m_knobs.lostSyncs)
            return;
        // The ROM answers every SYNC eight times with a non-zero value word,
        // the stub once with 0.
        for (int i = 0; i < (stub ? 1 : 8); ++i)
            ok({}, stub ? 0 : 0x20120707);
        return;
    }
    case ReadReg:
        if (needLength({4}))
            ok({}, readRegister(word(data, 0)));
        return;
    case WriteReg:
        if (!needLength({16}))
            return;
        for (qsizetype i = 0; i < data.size(); i += 16) {
            const quint32 address = word(data, int(i / 4)), value = word(data, int(i / 4) + 1),
                          mask = word(data, int(i / 4) + 2);
            // Bits outside the mask keep their old value: 0xFF00 with value 0x0012 and mask 0x00FF
            // becomes 0xFF12. The old value comes from peekRegister() so that a write does not use
            // up a busy poll. The fourth word of the request is ignored.
            writeRegister(address, (peekRegister(address) & ~mask) | (value & mask));
        }
        ok();
        return;
    case SecurityInfo:
        if (!m_personality.chipId) {
            fail(kInvalidMessage);
            return;
        }
        // flags, flash_crypt_cnt, key_purposes[7], chip_id, api_version
        {
            // The fields add up to 4 + 8 + 8 = 20 bytes. Cutting the payload to 12 removes exactly
            // chip_id and api_version.
            QByteArray payload = words({0});
            payload.append(8, char(0));
            payload.append(words({*m_personality.chipId, 1}));
            if (m_knobs.securityInfoBytes >= 0)
                payload.truncate(m_knobs.securityInfoBytes);
            ok(payload);
        }
        return;
    case SpiAttach:
        if (stub ? needLength({4, 8}) : needLength({8})) {
            m_spiAttached = true;
            ok();
        }
        return;
    case SpiSetParams:
        if (needLength({24}))
            ok();
        return;
    case ChangeBaud: {
        if (!stub && !m_personality.romChangesBaud) {
            fail(kInvalidMessage);
            return;
        }
        if (!needLength({8}))
            return;
        const quint32 requested = word(data, 0), old = word(data, 1);
        // The stub takes the rate literally, while the ESP32 ROM branch scales it by the crystal
        // error. If the ROM believes in 26 MHz, a request for 299520 gives 299520 * 40 / 26 =
        // 460800 baud.
        int effective = int(requested);
        if (stub) {
            if (old != quint32(m_chipBaud))
                violation(QStringLiteral("CHANGE_BAUDRATE to the stub names %1 as the old rate, not %2").arg(old).arg(m_chipBaud));
        } else {
            if (old != 0)
                violation(QStringLiteral("CHANGE_BAUDRATE to the ROM with an old rate of %1").arg(old));
            // The ESP32 ROM counts the rate in units of the crystal it believes in.
            const quint32 cal = (peekRegister(0x3FF5F06C) >> 7) & 0x1FFFFFF;
            const quint32 ck = peekRegister(0x3FF5A010) & 0xFF;
            if (m_personality.name == QLatin1String("ESP32") && cal && ck) {
                const double romCrystal = double(cal) * 15625.0 * ck / 40.0;
                effective = int(std::llround(double(requested) * 40'000'000.0 / romCrystal));
            }
        }
        // emitRaw() stamps bytes with the current m_chipBaud, so the answer has to be queued
        // before the rate changes, or the host could not read it.
        ok(); // at the old rate
        m_chipBaud = effective;
        m_events.append(QStringLiteral("chip at %1 baud").arg(effective));
        // The line glitches while the UART switches; a host that listens at
        // once catches it.
        if (m_knobs.baudSwitchGlitch)
            emitRaw(QByteArray("\xC0\xDB", 2), m_txFree + 10ms);
        return;
    }
    case FlashBegin: {
        if (stub ? !needLength({16, 20}) : !needLength({m_personality.romFlashBeginLength}))
            return;
        if (!stub && !m_spiAttached) {
            fail(kFailedToAct, QStringLiteral("FLASH_BEGIN before SPI_ATTACH"));
            return;
        }
        const quint32 eraseSize = word(data, 0), blocks = word(data, 1), blockSize = word(data, 2),
                      offset = word(data, 3);
        if (blockSize == 0 || blockSize > (stub ? 0x4000u : 0x400u)) {
            fail(kInvalidMessage, QStringLiteral("FLASH_BEGIN block size 0x%1").arg(blockSize, 0, 16));
            return;
        }
        // Only the rounded-up block count passes: 0x900 bytes in blocks of 0x400 need 3, since 2
        // cover just 0x800 and with 4 the last would be unused. The products are formed in 64 bits
        // because blocks * blockSize can exceed 32.
        if (quint64(blocks) * blockSize < eraseSize || (blocks > 0 && quint64(blocks - 1) * blockSize >= eraseSize)) {
            fail(kInvalidMessage, QStringLiteral("FLASH_BEGIN %1 blocks for %2 bytes").arg(blocks).arg(eraseSize));
            return;
        }
        // Erasing works on whole sectors: 0x1000 bytes at 0x1800 clear the sectors 0x1000 and
        // 0x2000, including the part before the offset. A sector missing from the map reads as
        // 0xFF.
        for (quint32 s = offset / kSectorSize * kSectorSize; s < offset + eraseSize; s += kSectorSize)
            m_sectors.remove(s);
        m_flashActive = true;
        m_flashOffset = offset;
        m_flashBlocks = blocks;
        m_flashBlockSize = blockSize;
        m_flashNextSeq = 0;
        m_flashBeganAt = at;
        m_lastWriteDuration.reset();
        ok();
        return;
    }
    case FlashData: {
        if (!m_flashActive) {
            fail(kFailedToAct, QStringLiteral("FLASH_DATA without FLASH_BEGIN"));
            return;
        }
        const quint32 length = word(data, 0), seq = word(data, 1);
        const QByteArray block = data.mid(16);
        // Every block must have the full block size, the last one too, so the host has to pad it.
        // The data begins after a header of four words.
        if (data.size() < 16 || length != quint32(block.size()) || length != m_flashBlockSize) {
            fail(kInvalidMessage, QStringLiteral("FLASH_DATA seq %1: %2 bytes, header %3, block size %4").arg(seq).arg(block.size()).arg(length).arg(m_flashBlockSize));
            return;
        }
        // A block sent again (its answer was lost) is written again.
        const bool resent = m_flashNextSeq > 0 && seq == m_flashNextSeq - 1;
        // When block 3 is next, 3 and 2 are accepted. A repeated block neither advances the count
        // nor changes the flash if its bytes are the same, as writing only clears bits.
        if ((seq != m_flashNextSeq && !resent) || seq >= m_flashBlocks) {
            fail(kInvalidMessage, QStringLiteral("FLASH_DATA seq %1, expected %2").arg(seq).arg(m_flashNextSeq));
            return;
        }
        // The checksum covers the block alone, not its 16-byte header.
        if (checksum != xorSum(block)) {
            fail(kBadChecksum, QStringLiteral("FLASH_DATA seq %1 with a wrong checksum").arg(seq));
            return;
        }
        // Nothing is written and the expected number stays, so the host can send the same block
        // again and succeeds once the scripted failures are used up.
        if (int(seq) == m_knobs.failBlockSeq && m_blockFailures < m_knobs.failBlockTimes) {
            ++m_blockFailures;
            fail(kFlashWriteError);
            return;
        }
        writeFlash(m_flashOffset + seq * m_flashBlockSize, block);
        if (!resent)
            ++m_flashNextSeq;
        ok();
        // Set after ok(), so the block that reaches the limit is still answered: with a limit of
        // 3, blocks 0 to 2 get answers and then the chip falls silent.
        if (m_knobs.silentAfterBlocks >= 0 && m_flashNextSeq >= quint32(m_knobs.silentAfterBlocks))
            m_silenced = true;
        // m_txFree is now the end of the last answer, so the duration runs from the receipt of
        // FLASH_BEGIN to that byte.
        if (m_flashNextSeq == m_flashBlocks)
            m_lastWriteDuration = m_txFree - m_flashBeganAt;
        return;
    }
    case FlashMd5: {
        if (!needLength({16}))
            return;
        QByteArray digest = QCryptographicHash::hash(flash(word(data, 0), word(data, 1)), QCryptographicHash::Md5);
        if (m_knobs.wrongMd5)
            digest[0] = char(digest.at(0) ^ 0x01);
        // The stub sends the 16 raw digest bytes, the ROM 32 hex characters; a host that tells
        // them apart by length has to handle both.
        QByteArray shown = stub ? digest : (m_knobs.upperCaseMd5 ? digest.toHex().toUpper() : digest.toHex());
        if (m_knobs.md5Bytes >= 0)
            shown.truncate(m_knobs.md5Bytes);
        ok(shown);
        return;
    }
    case FlashEnd:
        if (!needLength({4}))
            return;
        m_flashActive = false;
        // The answer goes first, in the current mode and at the current rate. The boot starts at
        // m_txFree, so its output follows the answer instead of running into it.
        ok();
        if (word(data, 0) == 0) // 0 asks for a reboot into the application
            boot(false, m_txFree);
        return;
    case MemBegin: {
        if (!needLength({16}))
            return;
        const quint32 size = word(data, 0), blocks = word(data, 1), blockSize = word(data, 2), address = word(data, 3);
        // Unlike FLASH_BEGIN, only too few blocks are refused here; a count larger than needed
        // passes.
        if (blockSize == 0 || blockSize > 0x1800 || quint64(blocks) * blockSize < size) {
            fail(kInvalidMessage, QStringLiteral("MEM_BEGIN %1 bytes in %2 blocks of %3").arg(size).arg(blocks).arg(blockSize));
            return;
        }
        // Each MEM_BEGIN opens a further segment and MEM_DATA fills the last one. The order of the
        // segments matters when startStubIfGood() compares them.
        m_segments.append(Segment{address, QByteArray()});
        m_memBlocks = blocks;
        m_memBlockSize = blockSize;
        m_memNextSeq = 0;
        ok();
        return;
    }
    case MemData: {
        const quint32 length = word(data, 0), seq = word(data, 1);
        const QByteArray block = data.mid(16);
        if (m_segments.isEmpty() || data.size() < 16 || length != quint32(block.size()) || length > m_memBlockSize) {
            fail(kInvalidMessage, QStringLiteral("MEM_DATA seq %1 of %2 bytes, header %3").arg(seq).arg(block.size()).arg(length));
            return;
        }
        // RAM blocks must come strictly in turn. A repeated block is refused, because it would be
        // appended to the segment a second time.
        if (seq != m_memNextSeq || seq >= m_memBlocks) {
            fail(kInvalidMessage, QStringLiteral("MEM_DATA seq %1, expected %2").arg(seq).arg(m_memNextSeq));
            return;
        }
        if (checksum != xorSum(block)) {
            fail(kBadChecksum, QStringLiteral("MEM_DATA seq %1 with a wrong checksum").arg(seq));
            return;
        }
        if (seq + 1 < m_memBlocks && length != m_memBlockSize)
            violation(QStringLiteral("MEM_DATA seq %1 short before the last block").arg(seq));
        m_segments.last().bytes.append(block);
        ++m_memNextSeq;
        ok();
        return;
    }
    case MemEnd: {
        if (!needLength({8}))
            return;
        const quint32 noJump = word(data, 0), entry = word(data, 1);
        if (noJump) {
            ok();
            return;
        }
        // The early greeting has to leave before the answer to MEM_END, so startStubIfGood() sends
        // that answer itself, by then with the stub's two status bytes. If the stub is rejected in
        // this case, the host gets no answer at all.
        if (m_knobs.earlyGreeting)
            startStubIfGood(entry, at);
        else {
            ok();
            startStubIfGood(entry, m_txFree);
        }
        return;
    }
    case ReadFlashSlow: {
        if (stub || !m_personality.romReadsFlashSlow) {
            fail(kInvalidMessage);
            return;
        }
        if (!needLength({8}))
            return;
        const quint32 address = word(data, 0), size = word(data, 1);
        if (size > 64) {
            fail(kInvalidMessage, QStringLiteral("READ_FLASH_SLOW of %1 bytes").arg(size));
            return;
        }
        ok(m_knobs.readFlashSlowBytes >= 0 ? flash(address, size).left(m_knobs.readFlashSlowBytes) : flash(address, size));
        return;
    }
    case ReadFlash: {
        if (!stub) {
            fail(kInvalidMessage);
            return;
        }
        if (!needLength({16}))
            return;
        // At least 1, as a packet size of 0 would keep the loop below from advancing. 10000 bytes
        // in packets of 4096 go out as 4096, 4096 and 1808.
        const quint32 address = word(data, 0), size = word(data, 1), packet = std::max<quint32>(word(data, 2), 1);
        ok();
        // Packets and digest are bare frames without an answer header. They are all queued at
        // once, one behind the other, without waiting for the host's acknowledgements.
        const QByteArray bytes = flash(address, size);
        for (qsizetype off = 0; off < bytes.size(); off += packet)
            emitFrame(bytes.mid(off, packet), m_txFree);
        QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
        if (m_knobs.wrongMd5)
            digest[0] = char(digest.at(0) ^ 0x01);
        emitFrame(digest, m_txFree);
        return;
    }
    default:
        fail(kInvalidMessage);
        return;
    }
}

void RomSimulator::startStubIfGood(quint32 entry, Duration at)
{
    const std::optional<StubImage> image = loadStub(m_personality.stubFile);
    QList<Segment> expected;
    if (image) {
        expected.append({image->textStart, image->text});
        if (!image->data.isEmpty())
            expected.append({image->dataStart, image->data});
    }
    // The segments must match in number, order, address and content: text first, then data if
    // there is any. If the stub file could not be read, nothing matches.
    bool same = image && entry == image->entry && m_segments.size() == expected.size();
    for (qsizetype i = 0; same && i < expected.size(); ++i)
        same = m_segments.at(i).address == expected.at(i).address && m_segments.at(i).bytes == expected.at(i).bytes;
    m_segments.clear();
    if (!same) {
        violation(QStringLiteral("the uploaded stub is not the published image"));
        // The chip now ignores all input until the lines reset it.
        m_mode = Mode::held; // jumped into garbage
        return;
    }
    m_mode = Mode::stub;
    m_events.append(QStringLiteral("stub running"));
    if (!m_knobs.silent)
        emitFrame(m_knobs.greeting, at + m_knobs.greetingDelay);
    if (m_knobs.earlyGreeting)
        answer(MemEnd, 0, {}, 0, m_txFree);
}

// ---- flash ------------------------------------------------------------------

void RomSimulator::writeFlash(quint32 offset, const QByteArray &bytes)
{
    // Splits the bytes at sector borders: 0x400 bytes at 0xF00 put 0x100 into sector 0 and 0x300
    // into sector 0x1000.
    for (qsizetype i = 0; i < bytes.size();) {
        const quint32 address = offset + quint32(i);
        const quint32 sector = address / kSectorSize * kSectorSize;
        QByteArray &content = m_sectors[sector];
        // operator[] has just created an empty entry for an erased sector. It must hold 0xFF
        // throughout, since the loop below can only clear bits: 0xF0 written over 0x3C leaves
        // 0x30.
        if (content.isEmpty())
            content = QByteArray(kSectorSize, char(0xFF));
        const qsizetype within = address - sector;
        const qsizetype n = std::min<qsizetype>(kSectorSize - within, bytes.size() - i);
        // Flash bits only go from 1 to 0 without an erase.
        for (qsizetype k = 0; k < n; ++k)
            content[within + k] = char(quint8(content.at(within + k)) & quint8(bytes.at(i + k)));
        i += n;
    }
}

QByteArray RomSimulator::flash(quint32 offset, quint32 length) const
{
    // Starts out as erased flash and copies in only the sectors that exist; looking them up with
    // constFind() adds no entries to the map.
    QByteArray out(length, char(0xFF));
    for (quint32 i = 0; i < length;) {
        const quint32 address = offset + i;
        const quint32 sector = address / kSectorSize * kSectorSize;
        const quint32 within = address - sector;
        const quint32 n = std::min(kSectorSize - within, length - i);
        const auto it = m_sectors.constFind(sector);
        if (it != m_sectors.constEnd())
            std::copy_n(it->constData() + within, n, out.data() + i);
        i += n;
    }
    return out;
}

std::optional<RomSimulator::Duration> RomSimulator::lastWriteDuration() const
{
    return m_lastWriteDuration;
}

// Without an opcode all requests are returned, in the order received. Bare READ_FLASH
// acknowledgements and frames too short for a header are not among them.
QList<RomSimulator::Exchange> RomSimulator::requests(std::optional<quint8> opcode) const
{
    QList<Exchange> out;
    for (const auto &e : m_transcript) {
        if (e.fromHost && (!opcode || e.opcode == *opcode))
            out.append(e);
    }
    return out;
}

// Holds only answers that were really queued. Suppressed ones are absent, as are the stub's
// greeting and the data packets of READ_FLASH.
QList<RomSimulator::Exchange> RomSimulator::answers(std::optional<quint8> opcode) const
{
    QList<Exchange> out;
    for (const auto &e : m_transcript) {
        if (!e.fromHost && (!opcode || e.opcode == *opcode))
            out.append(e);
    }
    return out;
}
