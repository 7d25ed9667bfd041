/*
 * Carries the request and answer exchange with the chip: command() writes a packet and reads
 * frames until one answers the same opcode, and register access and chip detection are built on
 * it. connect() has to come first, since it resets the chip into the bootloader and repeats sync()
 * until one succeeds; detectChip() then fills m_chip. Both m_chip and m_stubRunning decide where
 * statusOf() looks for the status bytes, so they affect how later answers are judged. Failures
 * leave as exceptions, and a FlasherStopped is passed on instead of being counted as a failed
 * attempt.
 */
#include "flasher/loader/esp_loader.h"

using namespace std::chrono_literals;

EspLoader::EspLoader(SerialTransport &transport, LogCallback log) : m_transport(transport), m_log(std::move(log))
{
}

void EspLoader::log(const QString &text) const
{
    if (m_log)
        m_log(text);
}

// Counts back from the end of the data: a 20-byte ROM answer has its status at index 16 and its
// error at 17, while under the stub the same length is read at 18 and 19. Before detection m_chip
// is null, so four trailing bytes are assumed whenever there are that many. Data shorter than two
// bytes gives a default Status, which does not count as failed.
EspLoader::Status EspLoader::statusOf(const EspResponse &response) const
{
    const QByteArray &data = response.data;
    const qsizetype n = data.size();
    qsizetype at = -1;
    if (!m_stubRunning && !knownEsp8266() && n >= 4)
        at = n - 4;
    else if (n >= 2)
        at = n - 2;
    if (at < 0)
        return {};
    return Status{data.at(at) != 0, int(quint8(data.at(at + 1)))};
}

bool EspLoader::knownEsp8266() const
{
    return m_chip && m_chip->name == QLatin1String("ESP8266");
}

EspResponse EspLoader::command(EspCommand command, const QByteArray &data, quint32 checksum, Milliseconds timeout,
                               int maxReads)
{
    m_transport.writeCommand(buildCommandPacket(command, data, checksum));
    for (int read = 0; read < maxReads; ++read) {
        const std::optional<QByteArray> frame = m_transport.readFrame(timeout);
        if (!frame) {
            throw LoaderException(QStringLiteral("Sin respuesta al comando ") + commandValueName(command)
                                      + QStringLiteral("."),
                                  LoaderException::Kind::noResponse);
        }
        // A frame that does not parse or answers another opcode uses up one of the maxReads reads
        // but does not end the wait, so the whole call can last up to maxReads time-outs.
        std::optional<EspResponse> response = EspResponse::tryParse(*frame);
        if (response && response->opcode == opcodeOf(command))
            return std::move(*response);
    }
    throw LoaderException(QStringLiteral("La respuesta no coincide con ") + commandValueName(command)
                          + QStringLiteral("."));
}

EspResponse EspLoader::checkedCommand(EspCommand cmd, const QByteArray &data, quint32 checksum, Milliseconds timeout)
{
    EspResponse response = command(cmd, data, checksum, timeout);
    const Status status = statusOf(response);
    if (status.failed) {
        throw LoaderException(protocolName(cmd) + QStringLiteral(" falló (código ") + QString::number(status.error)
                              + QStringLiteral(")."));
    }
    return response;
}

void EspLoader::connect(int attempts)
{
    m_transport.flushInput();
    m_transport.resetToBootloader();
    QString lastFailure;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        try {
            m_transport.flushInput();
            m_transport.flushOutput();
            sync();
            log(QStringLiteral("Sincronizado con el bootloader (intento %1).").arg(attempt));
            return;
        } catch (const FlasherStopped &) {
            // Caught ahead of the general handler, so that a stop ends the attempts at once
            // instead of starting the next one.
            throw;
        } catch (const std::exception &error) {
            lastFailure = flasherFailureText(error);
            log(QStringLiteral("Intento de SYNC %1 fallido: ").arg(attempt) + lastFailure);
        }
    }
    throw LoaderException(QStringLiteral("No se pudo sincronizar con el chip: ") + lastFailure);
}

void EspLoader::sync()
{
    // The payload is 36 bytes: four fixed ones and 32 times 0x55, whose bits alternate. The short
    // time-out makes a silent chip fail quickly, and connect() then tries again.
    QByteArray data = QByteArray::fromHex("07071220");
    data.append(32, char(0x55));
    const EspResponse response = command(EspCommand::sync, data, 0, 100ms, 100);
    const Status status = statusOf(response);
    if (status.failed)
        throw LoaderException(QStringLiteral("SYNC devolvió error (código %1).").arg(status.error));
    // The ROM answers one SYNC several times; the rest are drained here.
    for (int i = 0; i < 7; ++i)
        m_transport.readFrame(100ms);
}

std::optional<quint32> EspLoader::getChipId()
{
    const EspResponse response = command(EspCommand::getSecurityInfo);
    // The id fills bytes 12 to 15, and at least two more bytes must follow it. A refused or
    // shorter answer gives no id, which sends detectChip() on to the magic value.
    if (statusOf(response).failed || response.data.size() < 18)
        return std::nullopt;
    return readLe32(response.data, 12);
}

const ChipDefinition &EspLoader::detectChip()
{
    try {
        if (const std::optional<quint32> id = getChipId()) {
            if (const ChipDefinition *chip = ChipCatalog::fromChipId(int(*id))) {
                log(QStringLiteral("Chip ID (GET_SECURITY_INFO): %1 → ").arg(*id) + chip->name);
                m_chip = chip;
                return *chip;
            }
            log(QStringLiteral("Chip ID %1 no reconocido; probando magic value...").arg(*id));
        }
    } catch (const FlasherStopped &) {
        throw;
    } catch (const std::exception &) {
        log(QStringLiteral("GET_SECURITY_INFO no soportado; usando magic value..."));
    }
    // Reached when the id was absent, not in the catalogue, or its command threw. The magic
    // register is then the last means of detection.
    m_transport.discardInput();
    const quint32 magic = readReg(ChipCatalog::chipDetectMagicReg);
    log(QStringLiteral("Magic value leído: 0x%1").arg(magic, 8, 16, QLatin1Char('0')));
    if (const ChipDefinition *chip = ChipCatalog::fromMagic(magic)) {
        m_chip = chip;
        return *chip;
    }
    throw LoaderException(QStringLiteral("Chip no reconocido (magic 0x%1, sin chip_id válido).").arg(magic, 0, 16));
}

quint32 EspLoader::readReg(quint32 address)
{
    // The register's content comes in the answer's value field, not in its data bytes.
    return command(EspCommand::readReg, le32Words({address}), 0, 3000ms).value;
}

void EspLoader::writeReg(quint32 address, quint32 value)
{
    checkedCommand(EspCommand::writeReg, le32Words({address, value, 0xFFFFFFFFu, 0}));
}

// Words are 32 bits wide, so word 4 lies at base + 16.
quint32 EspLoader::readEfuse(quint32 base, int word)
{
    return readReg(base + 4 * quint32(word));
}
