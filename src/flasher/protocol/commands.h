#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Bootloader commands; the value is the opcode on the wire.
enum class EspCommand : quint8 {
    flashBegin = 0x02,
    flashData = 0x03,
    flashEnd = 0x04,
    memBegin = 0x05,
    memEnd = 0x06,
    memData = 0x07,
    sync = 0x08,
    writeReg = 0x09,
    readReg = 0x0A,
    spiSetParams = 0x0B,
    spiAttach = 0x0D,
    readFlashSlow = 0x0E,
    changeBaudrate = 0x0F,
    spiFlashMd5 = 0x13,
    getSecurityInfo = 0x14,
    readFlash = 0xD2, // flasher stub only
};

constexpr quint8 opcodeOf(EspCommand command) { return static_cast<quint8>(command); }
// The bare value name ("sync", "flashBegin").
QString commandValueName(EspCommand command);
// "EspCommand." + the value name.
QString commandText(EspCommand command);
// The name failure texts use ("SYNC", "FLASH_BEGIN").
QString protocolName(EspCommand command);

// Little-endian words, as every field of the protocol is.
void appendLe32(QByteArray &out, quint32 value);
quint32 readLe32(const QByteArray &bytes, qsizetype offset);
QByteArray le32Words(std::initializer_list<quint32> words);

// Direction 0, opcode, data length, checksum word, data.
QByteArray buildCommandPacket(EspCommand command, const QByteArray &data = {}, quint32 checksum = 0);

struct EspResponse {
    quint8 opcode = 0;
    quint32 value = 0;
    // From offset 8 up to 8 + size, or to the frame's end when it is shorter.
    QByteArray data;

    // None unless the frame has 8 bytes or more and begins with 0x01.
    static std::optional<EspResponse> tryParse(const QByteArray &frame);
};

namespace EspProtocol {
// 0xEF XORed with every byte.
quint8 checksum(const QByteArray &bytes);
} // namespace EspProtocol
