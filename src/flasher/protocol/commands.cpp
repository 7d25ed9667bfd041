/*
 * Translates between EspCommand values and their names, and between command fields and the bytes
 * of the protocol. The name functions share one table, searched by namesOf(). Outgoing packets are
 * built from an eight-byte header plus data, and incoming frames are split by the mirrored layout
 * in tryParse(). SLIP framing is not added or removed here: both sides work on the bare payload.
 */
#include "flasher/protocol/commands.h"

#include <QtEndian>

namespace {

struct CommandNames {
    EspCommand command;
    const char *value;
    const char *protocol;
};

// Each enumerator of EspCommand needs a row here, because namesOf() has no fallback.
constexpr CommandNames kNames[] = {
    {EspCommand::flashBegin, "flashBegin", "FLASH_BEGIN"},
    {EspCommand::flashData, "flashData", "FLASH_DATA"},
    {EspCommand::flashEnd, "flashEnd", "FLASH_END"},
    {EspCommand::memBegin, "memBegin", "MEM_BEGIN"},
    {EspCommand::memEnd, "memEnd", "MEM_END"},
    {EspCommand::memData, "memData", "MEM_DATA"},
    {EspCommand::sync, "sync", "SYNC"},
    {EspCommand::writeReg, "writeReg", "WRITE_REG"},
    {EspCommand::readReg, "readReg", "READ_REG"},
    {EspCommand::spiSetParams, "spiSetParams", "SPI_SET_PARAMS"},
    {EspCommand::spiAttach, "spiAttach", "SPI_ATTACH"},
    {EspCommand::readFlashSlow, "readFlashSlow", "READ_FLASH_SLOW"},
    {EspCommand::changeBaudrate, "changeBaudrate", "CHANGE_BAUDRATE"},
    {EspCommand::spiFlashMd5, "spiFlashMd5", "SPI_FLASH_MD5"},
    {EspCommand::getSecurityInfo, "getSecurityInfo", "GET_SECURITY_INFO"},
    {EspCommand::readFlash, "readFlash", "READ_FLASH"},
};

const CommandNames &namesOf(EspCommand command)
{
    for (const auto &names : kNames) {
        if (names.command == command)
            return names;
    }
    // Reaching this point is undefined behaviour, so a raw byte cast to EspCommand must not be
    // passed in unless it is one of the listed commands.
    Q_UNREACHABLE();
}

} // namespace

QString commandValueName(EspCommand command)
{
    return QString::fromLatin1(namesOf(command).value);
}

QString commandText(EspCommand command)
{
    return QStringLiteral("EspCommand.") + commandValueName(command);
}

QString protocolName(EspCommand command)
{
    return QString::fromLatin1(namesOf(command).protocol);
}

// The bytes go out lowest first whatever the machine's own order: 0x12345678 is appended as 78 56
// 34 12.
void appendLe32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

quint32 readLe32(const QByteArray &bytes, qsizetype offset)
{
    // A word that does not fit wholly inside gives 0, which a caller cannot tell from a stored 0.
    // With 8 bytes, offset 4 is the last that reads.
    if (offset < 0 || offset + 4 > bytes.size())
        return 0;
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

QByteArray le32Words(std::initializer_list<quint32> words)
{
    QByteArray out;
    out.reserve(qsizetype(words.size()) * 4);
    for (const quint32 word : words)
        appendLe32(out, word);
    return out;
}

// The length counts the data alone, not the header. For sync with data AA BB and checksum 0 the
// packet is 00 08 02 00 00 00 00 00 AA BB.
QByteArray buildCommandPacket(EspCommand command, const QByteArray &data, quint32 checksum)
{
    QByteArray packet;
    packet.reserve(8 + data.size());
    packet.append(char(0x00));
    packet.append(char(opcodeOf(command)));
    char length[2];
    qToLittleEndian(quint16(data.size()), length);
    packet.append(length, 2);
    appendLe32(packet, checksum);
    packet.append(data);
    return packet;
}

std::optional<EspResponse> EspResponse::tryParse(const QByteArray &frame)
{
    // Eight bytes cover the whole header, so the fixed-offset reads below stay inside the frame.
    if (frame.size() < 8 || quint8(frame.at(0)) != 0x01)
        return std::nullopt;
    EspResponse response;
    response.opcode = quint8(frame.at(1));
    const quint16 size = qFromLittleEndian<quint16>(frame.constData() + 2);
    response.value = readLe32(frame, 4);
    // mid() stops at the frame's end: a size of 10 in a 12-byte frame gives 4 bytes, and the parse
    // still succeeds.
    response.data = frame.mid(8, size);
    return response;
}

namespace EspProtocol {

// Empty input gives 0xEF itself; the single byte 0x01 gives 0xEE.
quint8 checksum(const QByteArray &bytes)
{
    quint8 sum = 0xEF;
    for (const char byte : bytes)
        sum ^= quint8(byte);
    return sum;
}

} // namespace EspProtocol
