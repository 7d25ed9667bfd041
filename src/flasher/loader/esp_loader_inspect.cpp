/*
 * Reads what an inspection needs from a connected chip: the MAC, the crystal frequency, the
 * flash's JEDEC id and the partition table area. The first three go through readReg() and
 * writeReg(), and a chip without the MAC or clock divider data gives an empty array or 0. The
 * table area can come in two ways: readFlashFast() receives a stream that it acknowledges, while
 * readFlashSlow() asks for one small piece per command. Both return exactly
 * PartitionTable::areaLength bytes or throw.
 */
#include "flasher/loader/esp_loader.h"

#include "flasher/loader/partition_table.h"

using namespace std::chrono_literals;

namespace {

constexpr int kRdidOpcode = 0x9F;
constexpr quint32 kSpiUserStart = 0x40000; // bit 18 of the command register
constexpr int kSpiPolls = 10;
constexpr quint32 kFlashReadBlock = 4096;
constexpr quint32 kFlashReadInFlight = 64;
constexpr quint32 kSlowReadPiece = 64;

} // namespace

QByteArray EspLoader::macFromWords(quint32 low, quint32 high)
{
    // The two low bytes of the high word come first, then the low word from its top byte down.
    // With high 0x0000A1B2 and low 0xC3D4E5F6 the result is A1 B2 C3 D4 E5 F6; the upper half of
    // the high word is ignored.
    QByteArray mac;
    mac.append(char((high >> 8) & 0xFF));
    mac.append(char(high & 0xFF));
    for (int shift = 24; shift >= 0; shift -= 8)
        mac.append(char((low >> shift) & 0xFF));
    return mac;
}

int EspLoader::crystalFromEstimate(double mhz)
{
    // The limits themselves belong to the lower class: exactly 45 gives 40, and exactly 33 gives
    // 26.
    if (mhz > 45)
        return 48;
    if (mhz > 33)
        return 40;
    return 26;
}

QByteArray EspLoader::readMac(const ChipDefinition &chip)
{
    if (!chip.macReadout)
        return {};
    const MacReadout &readout = *chip.macReadout;
    const quint32 low = readReg(readout.base + 4 * quint32(readout.lowWord));
    const quint32 high = readReg(readout.base + 4 * quint32(readout.highWord));
    return macFromWords(low, high);
}

int EspLoader::getCrystalFreq(const ChipDefinition &chip)
{
    if (!chip.uartClkDivReg)
        return 0;
    // The divider times the baud rate gives the UART's clock. A divider of 347 at 115200 baud
    // gives about 39.97 MHz, which with an xtalDivider of 1 becomes 40. The host's rate stands in
    // for the chip's, so both must be running at the same one.
    const quint32 divider = readReg(*chip.uartClkDivReg) & 0xFFFFF;
    const double estimate = double(divider) * double(m_transport.baudRate()) / 1'000'000.0 / double(chip.xtalDivider);
    return crystalFromEstimate(estimate);
}

quint32 EspLoader::runSpiflashCommand(const SpiRegisters &spi)
{
    const quint32 b = spi.base;
    // The command overwrites these two registers, so their contents are kept and put back once the
    // result has been read.
    const quint32 savedUsr = readReg(b + spi.usr);
    const quint32 savedUsr2 = readReg(b + spi.usr2);
    // The length is written as bits minus one: 23 asks for 24 bits, the three bytes of a JEDEC id.
    writeReg(b + spi.misoDlen, 23);
    writeReg(b + spi.usr, 0x90000000);
    writeReg(b + spi.usr2, 0x70000000u | kRdidOpcode);
    writeReg(b + spi.w0, 0);
    writeReg(b, kSpiUserStart);
    // The start bit reads as zero once the transfer is over, and only then does w0 hold the id.
    // Each poll is a full serial round trip, so no extra delay is needed.
    for (int poll = 0; poll < kSpiPolls; ++poll) {
        if ((readReg(b) & kSpiUserStart) == 0) {
            const quint32 result = readReg(b + spi.w0);
            writeReg(b + spi.usr, savedUsr);
            writeReg(b + spi.usr2, savedUsr2);
            return result;
        }
    }
    throw LoaderException(QStringLiteral("El comando SPI no completó a tiempo."));
}

QByteArray EspLoader::readFlashFast(const ProgressCallback &onProgress)
{
    const qsizetype total = PartitionTable::areaLength;
    const EspResponse response = command(
        EspCommand::readFlash,
        le32Words({PartitionTable::flashOffset, quint32(total), kFlashReadBlock, kFlashReadInFlight}));
    const Status status = statusOf(response);
    if (status.failed)
        throw LoaderException(QStringLiteral("READ_FLASH falló (código %1).").arg(status.error));

    QByteArray data;
    while (data.size() < total) {
        m_transport.checkStopped();
        const std::optional<QByteArray> frame = m_transport.readFrame(5000ms);
        if (!frame)
            throw LoaderException(QStringLiteral("READ_FLASH: sin datos del stub."));
        // These frames carry raw flash bytes, not command answers, so they are appended unparsed.
        // The acknowledgement below holds the running total, not the size of the last frame.
        data.append(*frame);
        // The stub sends more only when told how much has arrived.
        m_transport.writeCommand(le32Words({quint32(data.size())}));
        if (onProgress)
            onProgress(data.size(), total);
    }
    const QByteArray received = data.left(total);
    // A frame with the 16 digest bytes follows the data. Reading it here also keeps it from
    // turning up among the answers to the next command.
    if (const std::optional<QByteArray> digest = m_transport.readFrame(3000ms); digest && digest->size() == 16) {
        const QString chipDigest = QString::fromLatin1(digest->toHex());
        const QString localDigest = md5Hex(received);
        if (chipDigest.compare(localDigest, Qt::CaseInsensitive) != 0) {
            throw LoaderException(QStringLiteral("MD5 de lectura no coincide: chip=") + chipDigest
                                  + QStringLiteral(", local=") + localDigest + QStringLiteral("."));
        }
    }
    return received;
}

QByteArray EspLoader::readFlashSlow(const ProgressCallback &onProgress)
{
    const qsizetype total = PartitionTable::areaLength;
    QByteArray data;
    while (data.size() < total) {
        m_transport.checkStopped();
        // The area of 3072 bytes takes 48 pieces of 64; the minimum matters only if its length
        // stops being a multiple of the piece size.
        const quint32 n = quint32(std::min<qsizetype>(kSlowReadPiece, total - data.size()));
        const EspResponse response =
            command(EspCommand::readFlashSlow, le32Words({PartitionTable::flashOffset + quint32(data.size()), n}));
        const Status status = statusOf(response);
        if (status.failed) {
            throw LoaderException(QStringLiteral("READ_FLASH_SLOW falló (código %1). Quizá la flash no está accesible.")
                                      .arg(status.error));
        }
        if (response.data.size() < qsizetype(n)) {
            throw LoaderException(
                QStringLiteral("Bloque corto: esperaba %1, recibí %2.").arg(n).arg(response.data.size()));
        }
        // The data also carries the status bytes at its end, so only the n bytes asked for are
        // kept. Appending more would shift the address of the next piece.
        data.append(response.data.left(n));
        if (onProgress)
            onProgress(data.size(), total);
    }
    return data;
}
