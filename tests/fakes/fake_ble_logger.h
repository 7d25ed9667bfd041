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

    void onWrite(const QByteArray &bytes);
    void cancelPendingReplies() { m_timers.clear(); }

private:
    void onRequest(const QByteArray &payload);
    void send(const QByteArray &wire, bool framed);

    Clock &m_clock;
    QString m_address;
    QMap<QString, QByteArray> m_text;
    QMap<QString, QByteArray> m_binary;
    bool m_inFrame = false;
    QByteArray m_frame;
    std::vector<Timer> m_timers;
};
