#pragma once

#include "utils/async/clock.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// A logger's Bluetooth side: its advertisement, its three characteristics and
// its command channel. It assembles requests (plain or 0x02/0x03 framed),
// answers them as the logger does and sends the reply as notifications, with
// knobs for the faults a real link shows.
class FakeBleLogger {
public:
    static inline const QString kServiceUuid = QStringLiteral("4fafc201-1fb5-459e-8fcc-c5c9c331914b");

    // What the logger answers to one request.
    struct Reply {
        enum Kind { none, text, binary };
        Kind kind = none;
        QByteArray bytes; // text as UTF-8, or the unescaped binary payload
        static Reply ofText(const QByteArray &t) { return {text, t}; }
        static Reply ofBinary(const QByteArray &b) { return {binary, b}; }
        static Reply silence() { return {}; }
    };
    using Handler = std::function<Reply(const QJsonObject &request, const QByteArray &raw)>;

    FakeBleLogger(Clock &clock, QString address, QString name = QStringLiteral("Altrova"));

    // --- advertisement ---
    QString address() const { return m_address; }
    QString localName = QStringLiteral("N/A");
    QString rssiText = QStringLiteral("-60");
    int fwMajor = 1, fwType = 5, fwMinor = 34;
    QString name;
    // FF FF 'A' 'V' major type minor name...
    QByteArray manufacturerData() const;

    // --- GATT ---
    int mtu = 247;
    QStringList missingCharacteristics; // left out of the service
    QStringList characteristics() const;
    QMap<QString, QStringList> services() const; // service -> characteristics

    // --- replies ---
    // Answer for one "cmd"; the handler (if set) wins over the table.
    void setTextReply(const QString &cmd, const QByteArray &text) { m_text[cmd] = text; }
    void setBinaryReply(const QString &cmd, const QByteArray &bytes) { m_binary[cmd] = bytes; }
    Handler handler;

    // Knobs.
    bool frameShortReplies = false; // frame even replies that fit one notification
    int notificationSize = 0;       // 0: the slice size of the MTU
    qint64 notificationGapMs = 0;   // clock time between notifications
    qint64 replyDelayMs = 0;        // clock time before the first notification
    int silentRequests = 0;         // this many requests get no reply at all
    bool silent = false;            // no request gets a reply
    std::optional<qint64> stallAfterBytes; // the reply stops after this many wire bytes
    bool duplicateReplies = false;  // every reply is sent twice
    // The next `linkLossReplies` replies stop after `linkLossAfterBytes` wire
    // bytes and the radio link drops.
    int linkLossReplies = 0;
    qint64 linkLossAfterBytes = 0;

    // "flight_telemetry" of this flight number: "cobs" as stuffed binary,
    // "bin" as Base64 text (framed when long).
    void setFlightBlob(int id, const QByteArray &blob) { m_flights[id] = blob; }

    // Gate: the replies to these commands wait for releaseHeld(), oldest first.
    QStringList heldCommands;
    int heldReplies() const { return int(m_held.size()); }
    void releaseHeld();
    QByteArray base64Override; // when set, the "bin" reply text instead

    // --- firmware upload ---
    enum class AckMode { framed, unframed, never, wrong };
    struct Ota {
        QByteArray chunkJson = "4096"; // the reply's "chunk" as written; empty: key absent
        AckMode ack = AckMode::unframed;
        bool restart = false;
        std::optional<QByteArray> beginReply; // replaces the computed reply to "ota_begin"
        std::optional<QByteArray> endReply;   // replaces the computed reply to "ota_end"
        // What it saw.
        QStringList beginKeys; // keys of "ota_begin" in wire order
        qint64 size = 0;
        QString md5;
        QString target;
        QByteArray image;
        int acksSent = 0;
        bool md5Matched = false;
        bool ended = false;
        QList<QByteArray> requestsInsideImage; // JSON requests written into the image stream
    } ota;
    bool inOtaData() const { return m_otaData; }

    // --- what it saw ---
    QList<QByteArray> writes;   // every write, as it arrived
    QList<qint64> writeTimes;   // clock ms of each write
    QList<QByteArray> requests; // assembled request payloads
    QStringList commands() const;
    int keepaliveReads = 0;

    // Byte stuffing of binary replies: 02, 03 and 7D go out as 7D, byte ^ 0x20.
    static QByteArray escape(const QByteArray &bytes);

    // Wired by the central: sends one notification of the reply characteristic.
    std::function<void(const QByteArray &)> notify;
    // Wired by the central: the radio link drops.
    std::function<void()> dropLink;

    void onWrite(const QByteArray &bytes);
    void cancelPendingReplies() { m_timers.clear(); }

private:
    void onRequest(const QByteArray &payload);
    void deliver(const Reply &reply);
    void send(const QByteArray &wire, bool framed);
    void sendText(const QByteArray &text);
    Reply otaBegin(const QByteArray &payload, const QJsonObject &request);
    Reply otaEnd();
    void onOtaData(const QByteArray &bytes);

    Clock &m_clock;
    QString m_address;
    QMap<QString, QByteArray> m_text;
    QMap<QString, QByteArray> m_binary;
    QMap<int, QByteArray> m_flights;
    QList<Reply> m_held;
    bool m_otaData = false;
    qint64 m_otaChunk = 4096;
    bool m_inFrame = false;
    QByteArray m_frame;
    std::vector<Timer> m_timers;
};
