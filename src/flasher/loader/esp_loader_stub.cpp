/*
 * Loads the stub into the chip's RAM and starts it. runStub() uploads the text segment and a
 * non-empty data segment, has memFinish() request the jump, and then waits for the "OHAI"
 * greeting. m_stubRunning turns true only after that greeting, because from then on statusOf()
 * expects two status bytes and flash writes use the larger block size.
 */
#include "flasher/loader/esp_loader.h"

using namespace std::chrono_literals;

namespace {

bool isGreeting(const QByteArray &frame)
{
    // Only the start of the frame counts, so a longer frame that begins with these four letters is
    // accepted too.
    return frame.size() >= 4 && frame.startsWith("OHAI");
}

} // namespace

void EspLoader::runStub(const StubFlasher &stub)
{
    runStub(stub.entry, stub.textStart, stub.text, stub.dataStart, stub.data);
}

void EspLoader::runStub(quint32 entry, quint32 textStart, const QByteArray &text, quint32 dataStart,
                        const QByteArray &data)
{
    log(QStringLiteral("Subiendo stub flasher (%1+%2 bytes)...").arg(text.size()).arg(data.size()));
    uploadSegment(text, textStart);
    if (!data.isEmpty())
        uploadSegment(data, dataStart);
    log(QStringLiteral("Arrancando stub flasher..."));
    memFinish(entry);
    // This may be the greeting that memFinish() met early and put back, or one that arrives only
    // now.
    const std::optional<QByteArray> frame = m_transport.readFrame(3000ms);
    if (!frame)
        throw LoaderException(QStringLiteral("El stub no respondió (sin \"OHAI\")."));
    if (!isGreeting(*frame)) {
        // Shows at most eight bytes, one character for each, so that a binary answer can appear in
        // the message as well.
        QString shown;
        for (const char byte : frame->left(8))
            shown.append(QChar(char16_t(quint8(byte))));
        throw LoaderException(QStringLiteral("Respuesta inesperada del stub: ") + shown);
    }
    m_stubRunning = true;
    log(QStringLiteral("Stub flasher en ejecución."));
}

void EspLoader::uploadSegment(const QByteArray &bytes, quint32 address)
{
    const qsizetype length = bytes.size();
    // Rounds up: 10000 bytes in blocks of 6144 give two blocks, of 6144 and 3856 bytes. Unlike
    // flash blocks, the last one is sent at its true length.
    const quint32 blocks = quint32((length + ramBlockSize - 1) / ramBlockSize);
    memBegin(quint32(length), blocks, address);
    for (quint32 i = 0; i < blocks; ++i) {
        const qsizetype start = qsizetype(i) * ramBlockSize;
        m_transport.checkStopped();
        memBlock(bytes.mid(start, std::min<qsizetype>(ramBlockSize, length - start)), int(i));
    }
}

void EspLoader::memBegin(quint32 size, quint32 blocks, quint32 address)
{
    checkedCommand(EspCommand::memBegin, le32Words({size, blocks, ramBlockSize, address}));
}

void EspLoader::memBlock(const QByteArray &bytes, int sequence)
{
    QByteArray data = le32Words({quint32(bytes.size()), quint32(sequence), 0, 0});
    data.append(bytes);
    // The checksum leaves out the four header words. There is no second attempt as in
    // flashBlock(): the first failure ends the upload.
    const EspResponse response = command(EspCommand::memData, data, EspProtocol::checksum(bytes));
    const Status status = statusOf(response);
    if (status.failed)
        throw LoaderException(QStringLiteral("MEM_DATA seq %1 falló (código %2).").arg(sequence).arg(status.error));
}

void EspLoader::memFinish(quint32 entry)
{
    // The chip may jump to the stub without answering, and the stub's greeting
    // may beat the answer: a greeting read here goes back to the head of the
    // frame list for runStub.
    std::optional<QByteArray> greeting;
    try {
        // The first word is 1 only when there is no entry address. The packet is written directly
        // because command() would skip the greeting as a foreign frame and lose it.
        m_transport.writeCommand(buildCommandPacket(EspCommand::memEnd, le32Words({entry == 0 ? 1u : 0u, entry})));
        for (int read = 0; read < 5; ++read) {
            const std::optional<QByteArray> frame = m_transport.readFrame(500ms);
            if (!frame)
                break;
            if (!greeting && isGreeting(*frame)) {
                greeting = frame;
                // Reading goes on after the greeting, so that a late answer to MEM_END is consumed
                // here and not left for the next command.
                continue;
            }
            const std::optional<EspResponse> response = EspResponse::tryParse(*frame);
            if (response && response->opcode == opcodeOf(EspCommand::memEnd))
                break;
        }
    } catch (const FlasherStopped &) {
        throw;
    } catch (const std::exception &) {
        // Whatever happened, the greeting decides.
    }
    if (greeting)
        m_transport.pushFrontFrame(*greeting);
}
