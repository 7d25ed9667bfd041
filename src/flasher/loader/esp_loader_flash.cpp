/*
 * Writes an image to flash in blocks of one size and compares the MD5 computed by the chip with
 * the local one. writeFlash() sets the order: attach the flash if no stub runs, set the
 * parameters, flashBegin(), one flashBlock() per block, flashMd5() and at last flashFinish().
 * m_stubRunning picks the block size, the time-outs and the digest format, so it must stay the
 * same from flashBegin() to the end. changeBaud() is independent of that sequence and moves the
 * chip to a new rate before the host's port.
 */
#include "flasher/loader/esp_loader.h"

#include <QCryptographicHash>

#include <cmath>

using namespace std::chrono_literals;

namespace {

constexpr quint32 kEsp32RomCalRegister = 0x3FF5F06C;
constexpr qint64 kDefaultFlashSize = 0x400000;

bool isClassicEsp32(const ChipDefinition &chip)
{
    return chip.name == QLatin1String("ESP32");
}

} // namespace

QString EspLoader::md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

EspLoader::Milliseconds EspLoader::timeoutPerMb(qint64 length, int secondsPerMb)
{
    // A megabyte counts as 1,000,000 bytes here. At 30 seconds per megabyte, 2,000,000 bytes give
    // 60000 ms, while 50,000 bytes give 1500 ms and are raised to the 3000 ms minimum.
    const qint64 ms = std::llround(double(secondsPerMb) * (double(length) / 1'000'000.0) * 1000.0);
    return ms < 3000 ? Milliseconds(3000) : Milliseconds(ms);
}

void EspLoader::writeFlash(const ChipDefinition &chip, const QByteArray &image, quint32 offset,
                           std::optional<qint64> flashSize, const ProgressCallback &onProgress)
{
    if (!chip.spiRegisters)
        throw LoaderException(QStringLiteral("Este chip no soporta escritura de flash aún."));
    // Set before the first command, because statusOf() and the fifth word in flashBegin() depend
    // on the chip.
    m_chip = &chip;
    log(QStringLiteral("Preparando escritura de %1 bytes en 0x%2...").arg(image.size()).arg(offset, 0, 16));
    if (!m_stubRunning)
        attachFlash(chip);
    // Without a given size the flash is taken to hold 0x400000 bytes, which is 4 MiB.
    flashSetParameters(flashSize.value_or(kDefaultFlashSize));
    const int blocks = flashBegin(image.size(), offset);
    const qsizetype blockSize = writeBlockSize();
    log(QStringLiteral("Flash borrada. Escribiendo %1 bloques de %2 bytes...").arg(blocks).arg(blockSize));
    for (int i = 0; i < blocks; ++i) {
        const qsizetype start = qsizetype(i) * blockSize;
        const qsizetype end = std::min(start + blockSize, image.size());
        // Each block is sent at full size, and the tail of the last one keeps 0xFF, the value of
        // erased flash. A 1000-byte image in 1024-byte ROM blocks gives one block with 24 filler
        // bytes. The MD5 below covers image.size() bytes only, so the filler does not disturb the
        // comparison.
        QByteArray block(blockSize, char(0xFF));
        std::copy(image.constBegin() + start, image.constBegin() + end, block.begin());
        m_transport.checkStopped();
        flashBlock(block, i);
        if (onProgress)
            onProgress(end, image.size());
    }
    log(QStringLiteral("Verificando MD5..."));
    const QString device = flashMd5(offset, image.size());
    const QString local = md5Hex(image);
    if (device.compare(local, Qt::CaseInsensitive) != 0) {
        throw LoaderException(QStringLiteral("MD5 no coincide: dispositivo=") + device + QStringLiteral(", local=")
                              + local + QStringLiteral("."));
    }
    log(QStringLiteral("MD5 verificado: ") + local);
    try {
        flashFinish();
    } catch (const LoaderException &error) {
        // The image is written and verified; a chip that reboots without
        // answering FLASH_END has still done the job.
        if (!error.isNoResponse())
            throw;
        log(QStringLiteral("FLASH_END sin respuesta; la escritura ya está verificada."));
    }
}

int EspLoader::flashBegin(qint64 length, quint32 offset)
{
    const quint32 blockSize = writeBlockSize();
    // Rounds up: 2500 bytes in blocks of 1024 give (2500 + 1023) / 1024 = 3 blocks. A length of
    // zero gives no blocks.
    const quint32 blocks = quint32((length + blockSize - 1) / blockSize);
    QByteArray data = le32Words({quint32(length), blocks, blockSize, offset});
    // The stub and the ROMs of the newer chips take a fifth word (not encrypted);
    // the classic ESP32's ROM wants 16 bytes.
    const bool fifthWord = m_stubRunning || (m_chip && !isClassicEsp32(*m_chip) && !knownEsp8266());
    if (fifthWord)
        appendLe32(data, 0);
    // The answer comes only after the erase, so the ROM's wait grows with the length: 1,000,000
    // bytes allow 30 seconds. The stub gets a fixed 10 seconds.
    const Milliseconds timeout = m_stubRunning ? Milliseconds(10000) : timeoutPerMb(length, 30);
    checkedCommand(EspCommand::flashBegin, data, 0, timeout);
    return int(blocks);
}

void EspLoader::flashBlock(const QByteArray &block, int sequence)
{
    // Four header words precede the block: its size, its sequence number and two zeros. The
    // checksum covers the block alone, without this header.
    QByteArray data = le32Words({quint32(block.size()), quint32(sequence), 0, 0});
    data.append(block);
    const quint32 checksum = EspProtocol::checksum(block);
    QString lastFailure;
    // The same packet with the same sequence number is sent up to three times. An error status is
    // thrown inside the try, so it leads to a new attempt just as a missing answer does.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        try {
            const EspResponse response = command(EspCommand::flashData, data, checksum);
            const Status status = statusOf(response);
            if (status.failed)
                throw LoaderException(QStringLiteral("FLASH_DATA seq %1 error %2.").arg(sequence).arg(status.error));
            return;
        } catch (const FlasherStopped &) {
            throw;
        } catch (const std::exception &error) {
            lastFailure = flasherFailureText(error);
        }
    }
    throw LoaderException(QStringLiteral("FLASH_DATA seq %1 falló tras 3 intentos: ").arg(sequence) + lastFailure);
}

void EspLoader::flashFinish()
{
    checkedCommand(EspCommand::flashEnd, le32Words({0}));
}

QString EspLoader::flashMd5(quint32 offset, qint64 length)
{
    const EspResponse response = checkedCommand(EspCommand::spiFlashMd5, le32Words({offset, quint32(length), 0, 0}),
                                                0, timeoutPerMb(length, 8));
    // The stub answers with 16 raw digest bytes, the ROM with 32 hexadecimal characters. Both end
    // up as 32 characters of text, and left() cuts off the status bytes that follow the digest.
    const qsizetype needed = m_stubRunning ? 16 : 32;
    if (response.data.size() < needed)
        throw LoaderException(QStringLiteral("Respuesta MD5 corta (%1).").arg(response.data.size()));
    if (m_stubRunning)
        return QString::fromLatin1(response.data.left(16).toHex());
    return QString::fromLatin1(response.data.left(32));
}

void EspLoader::flashSetParameters(qint64 totalSize)
{
    checkedCommand(EspCommand::spiSetParams, le32Words({0, quint32(totalSize), 0x10000, 0x1000, 0x100, 0xFFFF}));
}

void EspLoader::attachFlash(const ChipDefinition &chip)
{
    // Zero stays in place for all chips but the classic ESP32, the only one whose pin numbers are
    // looked up in eFuse.
    quint32 config = 0;
    if (isClassicEsp32(chip) && chip.efuseBase) {
        config = esp32SpiPadConfig();
        if (config != 0)
            log(QStringLiteral("Adjuntando flash con pines SPI de eFuse (0x%1).").arg(config, 0, 16));
    }
    flashSpiAttach(config);
}

void EspLoader::flashSpiAttach(quint32 config)
{
    checkedCommand(EspCommand::spiAttach, le32Words({config, 0}));
}

quint32 EspLoader::esp32SpiPadConfig()
{
    const quint32 word5 = readReg(0x3FF5A014);
    const quint32 word3 = readReg(0x3FF5A00C);
    // Each pin number takes five bits in the eFuse words but gets a six-bit field in the result.
    // With clk 6, q 7, d 8, cs 11 and hd 9 the packed value is 0x092C81C6. If all five are zero,
    // no custom pins are set and the result is 0.
    const quint32 clk = word5 & 0x1F;
    const quint32 q = (word5 >> 5) & 0x1F;
    const quint32 d = (word5 >> 10) & 0x1F;
    const quint32 cs = (word5 >> 15) & 0x1F;
    const quint32 hd = (word3 >> 4) & 0x1F;
    if (clk == 0 && q == 0 && d == 0 && cs == 0 && hd == 0)
        return 0;
    return clk | (q << 6) | (d << 12) | (cs << 18) | (hd << 24);
}

double EspLoader::esp32RomCalCrystalFreq(const ChipDefinition &chip)
{
    if (!chip.efuseBase)
        return 0;
    // Shifting by 7 keeps the 25-bit count held in the upper part of the register. The result is
    // in hertz: a count of 1280 with an eFuse byte of 80 gives 1280 * 15625 * 80 / 40 =
    // 40,000,000.
    const quint32 cal = (readReg(kEsp32RomCalRegister) >> 7) & 0x1FFFFFF;
    const quint32 ck = readEfuse(*chip.efuseBase, 4) & 0xFF;
    return double(cal) * 15625.0 * double(ck) / 40.0;
}

void EspLoader::changeBaud(const ChipDefinition &chip, int rate)
{
    quint32 chipRate = quint32(rate);
    // Only the classic ESP32's ROM counts its baud from a misjudged crystal;
    // the stub measures its own clock.
    if (isClassicEsp32(chip) && !m_stubRunning) {
        const double crystal = esp32RomCalCrystalFreq(chip);
        // An estimate above 33 MHz is taken for a 40 MHz crystal, a lower one for 26 MHz, and the
        // requested rate is scaled by the deviation. An estimate of 41 MHz turns 460800 into
        // 460800 * 41 / 40 = 472320, which the ROM's own miscount brings back to 460800 on the
        // wire.
        const double base = crystal > 33'000'000.0 ? 40'000'000.0 : 26'000'000.0;
        chipRate = quint32(crystal * double(rate) / base);
    }
    log(QStringLiteral("Cambiando velocidad a %1 baudios...").arg(rate));
    // The stub is told the rate in use now; the ROM gets zero in this word.
    const quint32 oldRate = m_stubRunning ? quint32(m_transport.baudRate()) : 0;
    // The command and its answer still travel at the old rate, so the host's port may change only
    // afterwards. In the reverse order the chip could not read the command.
    command(EspCommand::changeBaudrate, le32Words({chipRate, oldRate}));
    m_transport.setBaudRate(rate);
    // Let the chip settle on the new rate, then drop what it sent meanwhile.
    m_transport.busySleep(50ms);
    m_transport.flushInput();
    log(QStringLiteral("Velocidad cambiada a %1 baudios.").arg(rate));
}
