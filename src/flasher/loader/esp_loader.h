#pragma once

#include "flasher/chips/chip_definitions.h"
#include "flasher/flasher_exception.h"
#include "flasher/protocol/commands.h"
#include "flasher/stub/stub_flashers.h"
#include "flasher/transport/serial_transport.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class LoaderException : public FlasherException {
public:
    enum class Kind { general, noResponse };

    explicit LoaderException(QString message, Kind kind = Kind::general)
        : FlasherException(std::move(message)), m_kind(kind)
    {
    }
    QString typeName() const override { return QStringLiteral("LoaderException"); }
    // The chip did not answer within a read's time-out.
    bool isNoResponse() const { return m_kind == Kind::noResponse; }

private:
    Kind m_kind;
};

// Client of the ROM serial bootloader and of the flasher stub that replaces it.
// Lives for one worker request on a transport that someone else opened.
class EspLoader {
public:
    using LogCallback = std::function<void(const QString &)>;
    using ProgressCallback = std::function<void(qint64 written, qint64 total)>;
    using Milliseconds = std::chrono::milliseconds;

    static constexpr Milliseconds defaultTimeout{3000};
    static constexpr quint32 stubWriteBlockSize = 0x4000;
    static constexpr quint32 romWriteBlockSize = 0x400;
    static constexpr quint32 ramBlockSize = 0x1800;

    struct Status {
        bool failed = false;
        int error = 0;
    };

    explicit EspLoader(SerialTransport &transport, LogCallback log = {});

    SerialTransport &transport() const { return m_transport; }
    bool stubRunning() const { return m_stubRunning; }
    // The chip found by detectChip (or given to writeFlash); none before.
    const ChipDefinition *chip() const { return m_chip; }

    // Connection, detection, registers.
    void connect(int attempts = 5);
    void sync();
    const ChipDefinition &detectChip();
    std::optional<quint32> getChipId();
    quint32 readReg(quint32 address);
    void writeReg(quint32 address, quint32 value);
    quint32 readEfuse(quint32 base, int word);

    // Flash write with MD5 verification.
    void writeFlash(const ChipDefinition &chip, const QByteArray &image, quint32 offset,
                    std::optional<qint64> flashSize, const ProgressCallback &onProgress);
    int flashBegin(qint64 length, quint32 offset);
    void flashBlock(const QByteArray &block, int sequence);
    void flashFinish();
    QString flashMd5(quint32 offset, qint64 length);
    void flashSetParameters(qint64 totalSize);
    void attachFlash(const ChipDefinition &chip);
    void flashSpiAttach(quint32 config);
    void changeBaud(const ChipDefinition &chip, int rate);
    quint32 writeBlockSize() const { return m_stubRunning ? stubWriteBlockSize : romWriteBlockSize; }

    // Flasher stub upload.
    void runStub(quint32 entry, quint32 textStart, const QByteArray &text, quint32 dataStart, const QByteArray &data);
    void runStub(const StubFlasher &stub);
    void memBegin(quint32 size, quint32 blocks, quint32 address);
    void memBlock(const QByteArray &bytes, int sequence);
    void memFinish(quint32 entry);

    // Inspection: MAC, crystal, JEDEC id, the partition table area.
    QByteArray readMac(const ChipDefinition &chip);
    int getCrystalFreq(const ChipDefinition &chip);
    quint32 runSpiflashCommand(const SpiRegisters &spi);
    QByteArray readFlashFast(const ProgressCallback &onProgress);
    QByteArray readFlashSlow(const ProgressCallback &onProgress);

    // The six MAC bytes from the two readout words.
    static QByteArray macFromWords(quint32 low, quint32 high);
    // 26, 40 or 48 MHz from the estimate in MHz.
    static int crystalFromEstimate(double mhz);

    // Where the status bytes lie: ROM loaders of the ESP32 family send four
    // (status, error, two reserved), the ESP8266 ROM and the stub two.
    Status statusOf(const EspResponse &response) const;

    static QString md5Hex(const QByteArray &bytes);
    static Milliseconds timeoutPerMb(qint64 length, int secondsPerMb);

    // Sends one command and waits for its answer; the status is not judged.
    // Each read has the full time-out; frames answering something else are skipped.
    EspResponse command(EspCommand command, const QByteArray &data = {}, quint32 checksum = 0,
                        Milliseconds timeout = defaultTimeout, int maxReads = 100);

private:
    void log(const QString &text) const;
    // command() whose failed status ends it with "<NAME> falló (código N).".
    EspResponse checkedCommand(EspCommand command, const QByteArray &data = {}, quint32 checksum = 0,
                               Milliseconds timeout = defaultTimeout);
    bool knownEsp8266() const;
    quint32 esp32SpiPadConfig();
    double esp32RomCalCrystalFreq(const ChipDefinition &chip);
    void uploadSegment(const QByteArray &bytes, quint32 address);

    SerialTransport &m_transport;
    LogCallback m_log;
    bool m_stubRunning = false;
    const ChipDefinition *m_chip = nullptr;
};
