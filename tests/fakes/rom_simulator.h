#pragma once

#include "fakes/manual_flasher_clock.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <chrono>
#include <deque>
#include <optional>

// What tells one simulated chip from another.
struct RomPersonality {
    QString name;
    quint32 magic = 0;                  // value of the chip-detect register 0x40001000
    std::optional<quint32> chipId;      // none: the ROM rejects GET_SECURITY_INFO
    int romStatusBytes = 4;             // 4 on the ESP32 family, 2 on the ESP8266
    int romFlashBeginLength = 16;       // 20 on ROMs that take the encryption word
    bool romChangesBaud = true;         // the ESP8266 ROM has no CHANGE_BAUDRATE
    QString stubFile;                   // the published stub image this chip runs
    quint32 spiBase = 0;                // SPI controller (0: none simulated)
    quint32 spiW0Offset = 0;
    quint32 spiUsrOffset = 0x18;        // newer chips; the classic ESP32 has 0x1C, 0x24, 0x2C
    quint32 spiUsr2Offset = 0x20;
    quint32 spiMisoDlenOffset = 0x28;
    quint32 jedecId = 0x1640EF;         // 4 MB, vendor 0xEF
    quint32 flashSize = 4 * 1024 * 1024;
    bool romReadsFlashSlow = true;      // the S3 and C3 ROMs refuse READ_FLASH_SLOW
    QMap<quint32, quint32> registers;   // everything else READ_REG may ask for

    static RomPersonality esp32(double romCrystalHz = 40'000'000.0);
    static RomPersonality esp32s3();
    static RomPersonality esp32c3();
    static RomPersonality esp8266();
};

// A chip behind the usual auto-reset circuit, speaking the published serial
// bootloader protocol (ROM loader, and the flasher stub once it is uploaded).
// Written from the chip maker's protocol description, with its own SLIP code,
// so that it checks the client rather than mirroring it. Time comes from its
// manual clock; output bytes carry the time they reach the host.
class RomSimulator {
public:
    using Duration = FlasherClock::Duration;

    enum class Mode { held, application, rom, stub };

    struct Knobs {
        int lostSyncs = 0;                      // the first SYNC requests get no answer
        int splitChunk = 0;                     // > 0: the host reads at most this many bytes at once
        std::optional<quint8> badEscapeIn;      // the first answer to this opcode carries DB 00
        std::optional<quint8> foreignFrameBefore; // the first answer to this opcode follows another answer
        int failBlockSeq = -1;                  // FLASH_DATA of this sequence fails ...
        int failBlockTimes = 0;                 // ... this many times
        bool wrongMd5 = false;
        std::optional<quint8> silentFrom;       // from this opcode on, nothing is answered
        bool silent = false;                    // nothing is ever answered
        std::optional<quint8> unanswered;       // this opcode is acted on but never answered
        bool upperCaseMd5 = false;              // the ROM writes its digest in capitals
        bool baudSwitchGlitch = true;           // C0 DB on the line 10 ms after a rate change
        bool earlyGreeting = false;             // the stub greets before MEM_END is answered
        QByteArray greeting = "OHAI";
        QByteArray noiseBeforeFirstAnswer;      // bytes outside frames before the first answer
        bool paced = false;                     // 10 bits per byte each way at the line's rate
        qsizetype hostTxBuffer = 4096;          // system output buffer of the host (paced mode)
        bool openFails = false;
        int spiBusyPolls = 1;                   // reads of the SPI command register that still show it busy
        bool wallClockSilence = false;          // once silent, a read that finds nothing waits its time-out for real
        int silentAfterBlocks = -1;             // >= 0: silent once this many FLASH_DATA blocks are written
        std::optional<quint8> failOpcode;       // answers to this opcode report failure 0x06, results kept
        int securityInfoBytes = -1;             // >= 0: GET_SECURITY_INFO results cut to this many bytes
        int md5Bytes = -1;                      // >= 0: the SPI_FLASH_MD5 digest cut to this many bytes
        int readFlashSlowBytes = -1;            // >= 0: READ_FLASH_SLOW answers this many bytes only
        std::optional<quint8> slowOpcode;       // answers to this opcode leave slowBy later (an erase, a digest)
        Duration slowBy{0};
        Duration greetingDelay{0};              // the stub greets this long after it starts
    };

    struct Exchange {
        Duration at{0};
        bool fromHost = true;
        Mode mode = Mode::rom;
        quint8 opcode = 0;
        QByteArray data;   // request data, or answer data with its status bytes
        quint32 checksum = 0;
    };

    struct LineChange {
        Duration at{0};
        bool dtr = false;
        bool rts = false;
    };

    static inline const QString portName = QStringLiteral("/dev/ttySIM0");

    explicit RomSimulator(RomPersonality personality);
    RomSimulator(RomPersonality personality, Knobs knobs);

    ManualFlasherClock &clock() { return m_clock; }
    const ManualFlasherClock &clock() const { return m_clock; }
    Knobs &knobs() { return m_knobs; }
    const RomPersonality &personality() const { return m_personality; }
    Mode mode() const { return m_mode; }
    int chipBaud() const { return m_chipBaud; }
    bool isSilent() const { return m_knobs.silent || m_silenced; }

    // Host side, as the simulated port sees it.
    void setLines(bool dtr, bool rts, Duration at);
    void receive(const QByteArray &bytes, Duration at, int hostBaud);
    QByteArray takeArrived(Duration now, int hostBaud);
    void dropArrived(Duration now);
    // The host let go of the port: the last line change reaches the chip.
    void releaseLines();
    std::optional<Duration> nextEvent(Duration now);
    Duration byteTime(int baud) const;

    // What happened.
    const QList<Exchange> &transcript() const { return m_transcript; }
    QList<Exchange> requests(std::optional<quint8> opcode = std::nullopt) const;
    QList<Exchange> answers(std::optional<quint8> opcode = std::nullopt) const;
    const QList<LineChange> &lineChanges() const { return m_lineChanges; }
    const QStringList &events() const { return m_events; }
    // Protocol rules the host broke (wrong lengths, order, checksums, rate).
    const QStringList &violations() const { return m_violations; }
    int romBoots() const { return m_romBoots; }
    int applicationBoots() const { return m_appBoots; }

    // A register as the chip holds it, without side effects.
    quint32 peekRegister(quint32 address) const;

    // The words the host acknowledged READ_FLASH data with.
    const QList<quint32> &readFlashAcks() const { return m_readFlashAcks; }

    // The flash as written so far; unwritten bytes read 0xFF.
    QByteArray flash(quint32 offset, quint32 length) const;
    void writeFlash(quint32 offset, const QByteArray &bytes);
    // From the FLASH_BEGIN request to the answer of its last block.
    std::optional<Duration> lastWriteDuration() const;

private:
    struct Segment {
        quint32 address = 0;
        QByteArray bytes;
    };
    struct OutByte {
        Duration at;
        char byte;
        int baud;
    };

    void settleLines(Duration now);
    void commitLines();
    void boot(bool rom, Duration at);
    void emitRaw(const QByteArray &bytes, Duration at);
    void emitFrame(const QByteArray &payload, Duration at);
    void answer(quint8 opcode, quint32 value, const QByteArray &payload, quint8 error, Duration at);
    void handleFrame(const QByteArray &frame, Duration at);
    void handleCommand(quint8 opcode, const QByteArray &data, quint32 checksum, Duration at);
    void violation(const QString &text);
    int statusBytes() const;
    quint32 readRegister(quint32 address);
    void writeRegister(quint32 address, quint32 value);
    void startStubIfGood(quint32 entry, Duration at);

    RomPersonality m_personality;
    Knobs m_knobs;
    ManualFlasherClock m_clock;

    Mode m_mode = Mode::application;
    int m_chipBaud = 115200;
    // Line state: committed (what the chip sees) and the step in progress.
    bool m_dtr = false, m_rts = false;
    bool m_pendingDtr = false, m_pendingRts = false;
    std::optional<Duration> m_pendingSince;

    // Receiver: own SLIP state.
    QByteArray m_rxFrame;
    bool m_rxInFrame = false;
    bool m_rxEscaping = false;

    std::deque<OutByte> m_out;
    Duration m_txFree{0};

    int m_syncsSeen = 0;
    bool m_answeredOnce = false;
    bool m_silenced = false;
    bool m_spiAttached = false;
    QMap<quint32, quint32> m_writtenRegs;
    QMap<quint8, bool> m_knobUsed;
    int m_spiBusyLeft = 0;
    quint32 m_spiResult = 0; // what W0 holds once the user command is done
    QList<quint32> m_readFlashAcks;

    // Flash write in progress.
    bool m_flashActive = false;
    quint32 m_flashOffset = 0, m_flashBlocks = 0, m_flashBlockSize = 0, m_flashNextSeq = 0;
    int m_blockFailures = 0;
    Duration m_flashBeganAt{0};
    std::optional<Duration> m_lastWriteDuration;

    // RAM upload in progress.
    QList<Segment> m_segments;
    quint32 m_memBlocks = 0, m_memBlockSize = 0, m_memNextSeq = 0;

    QMap<quint32, QByteArray> m_sectors; // 4 KiB sectors of flash that are not erased

    QList<Exchange> m_transcript;
    QList<LineChange> m_lineChanges;
    QStringList m_events;
    QStringList m_violations;
    int m_romBoots = 0;
    int m_appBoots = 0;
};
