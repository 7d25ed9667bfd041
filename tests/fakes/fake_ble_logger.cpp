/*
 * Plays the logger's end of the Bluetooth channel: writes come in, are put together into requests,
 * answered, and sent back as timed notifications. onWrite() feeds onRequest(), which picks a reply
 * for deliver() and send(). An accepted "ota_begin" switches the channel to raw image data until
 * the announced size has arrived, and only then are writes read as requests again. Fault knobs act
 * at two points: silence and holding when a request is answered, cuts, copies and link loss when
 * the bytes are sent.
 */
#include "fakes/fake_ble_logger.h"

#include "services/ble/ble_types.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

FakeBleLogger::FakeBleLogger(Clock &clock, QString address, QString name)
    : name(std::move(name)), m_clock(clock), m_address(std::move(address))
{
}

QByteArray FakeBleLogger::manufacturerData() const
{
    // The literal is split because 'A' is a hex digit and would be read as part of the \xFF
    // escape. Version numbers take one byte each: with the defaults the data is FF FF 41 56 01 05
    // 22, then the name.
    QByteArray data("\xFF\xFF" "AV", 4);
    data.append(static_cast<char>(fwMajor));
    data.append(static_cast<char>(fwType));
    data.append(static_cast<char>(fwMinor));
    data.append(name.toUtf8());
    return data;
}

QStringList FakeBleLogger::characteristics() const
{
    QStringList list;
    for (const QString &uuid : {BleUuids::keepalive, BleUuids::command, BleUuids::reply}) {
        if (!missingCharacteristics.contains(uuid))
            list.append(uuid);
    }
    return list;
}

QMap<QString, QStringList> FakeBleLogger::services() const
{
    QMap<QString, QStringList> map;
    // This service sorts before kServiceUuid in the map, so a caller has to look for the right key
    // and cannot just take the first.
    map.insert(QStringLiteral("00001801-0000-1000-8000-00805f9b34fb"), {});
    map.insert(kServiceUuid, characteristics());
    return map;
}

QStringList FakeBleLogger::commands() const
{
    QStringList list;
    // A request that is not JSON, or has no "cmd", gives an empty string, so indexes here match
    // those in requests.
    for (const QByteArray &r : requests)
        list.append(QJsonDocument::fromJson(r).object().value(QStringLiteral("cmd")).toString());
    return list;
}

QByteArray FakeBleLogger::escape(const QByteArray &bytes)
{
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 32 + 2);
    for (char b : bytes) {
        // 02 becomes 7D 22, 03 becomes 7D 23 and 7D becomes 7D 5D. No raw 02 or 03 is left, so the
        // frame marks stay unique on the wire.
        if (b == 0x02 || b == 0x03 || b == 0x7D) {
            out.append('\x7D');
            out.append(static_cast<char>(b ^ 0x20));
        } else {
            out.append(b);
        }
    }
    return out;
}

void FakeBleLogger::onWrite(const QByteArray &bytes)
{
    writes.append(bytes);
    writeTimes.append(m_clock.elapsedMs());
    // Must come before the frame logic: image bytes may contain 02 or 03 and would otherwise be
    // taken for frame marks.
    if (m_otaData) {
        onOtaData(bytes);
        return;
    }
    // Outside a frame, a write that does not start with 02 is one complete request, with no
    // joining across writes.
    if (!m_inFrame && !bytes.isEmpty() && bytes.at(0) != 0x02) {
        onRequest(bytes);
        return;
    }
    // Frame state lives in members, so one frame may span several writes. A new 02 drops what was
    // collected and starts over, and bytes outside a frame are ignored.
    for (char b : bytes) {
        if (b == 0x02) {
            m_inFrame = true;
            m_frame.clear();
        } else if (b == 0x03 && m_inFrame) {
            m_inFrame = false;
            onRequest(m_frame);
        } else if (m_inFrame) {
            m_frame.append(b);
        }
    }
}

void FakeBleLogger::onRequest(const QByteArray &payload)
{
    // Recorded before the silence checks, so unanswered requests are still seen by the test.
    requests.append(payload);
    const QJsonObject request = QJsonDocument::fromJson(payload).object();
    const QString cmd = request.value(QStringLiteral("cmd")).toString();
    if (silent)
        return;
    // A swallowed request has no effect besides being recorded: a silenced "ota_begin", for
    // example, does not start the data phase. While silent is set, this counter does not go down.
    if (silentRequests > 0) {
        --silentRequests;
        return;
    }
    Reply reply;
    // The first match wins. A handler replaces everything below, including the upload bookkeeping.
    // An unknown flight number falls through to the reply tables and then to the error reply.
    if (handler)
        reply = handler(request, payload);
    else if (cmd == QLatin1String("ota_begin"))
        reply = otaBegin(payload, request);
    else if (cmd == QLatin1String("ota_end"))
        reply = otaEnd();
    else if (cmd == QLatin1String("flight_telemetry") && m_flights.contains(request.value(QStringLiteral("id")).toInt())) {
        const QByteArray blob = m_flights.value(request.value(QStringLiteral("id")).toInt());
        if (request.value(QStringLiteral("fmt")).toString() == QLatin1String("bin"))
            reply = Reply::ofText(base64Override.isNull() ? blob.toBase64() : base64Override);
        else
            reply = Reply::ofBinary(blob);
    } else if (m_binary.contains(cmd))
        reply = Reply::ofBinary(m_binary.value(cmd));
    else if (m_text.contains(cmd))
        reply = Reply::ofText(m_text.value(cmd));
    else
        reply = Reply::ofText(QByteArrayLiteral("{\"ok\":false,\"err\":\"unknown cmd\"}"));

    // The reply is computed now and only its sending waits, so side effects such as entering the
    // data phase have already happened.
    if (heldCommands.contains(cmd)) {
        m_held.append(reply);
        return;
    }
    deliver(reply);
}

void FakeBleLogger::releaseHeld()
{
    if (!m_held.isEmpty())
        deliver(m_held.takeFirst());
}

void FakeBleLogger::deliver(const Reply &reply)
{
    switch (reply.kind) {
    case Reply::none:
        return;
    case Reply::text:
        sendText(reply.bytes);
        break;
    case Reply::binary:
        // Binary replies are framed whatever their length; text is sent without stuffing.
        send(escape(reply.bytes), true);
        break;
    }
}

void FakeBleLogger::sendText(const QByteArray &text)
{
    // A notification carries the MTU less 3 bytes of header. With an MTU of 247 the slice is 244:
    // a text of 244 bytes goes out plain, one of 245 is framed.
    const int slice = std::clamp(mtu - 3, 20, 512);
    send(text, frameShortReplies || text.size() > slice);
}

FakeBleLogger::Reply FakeBleLogger::otaBegin(const QByteArray &payload, const QJsonObject &request)
{
    ota.beginKeys.clear();
    // Parsed a second time because QJsonObject does not keep the wire order of the keys. The last
    // argument turns exceptions off, so bad JSON just leaves beginKeys empty.
    const auto ordered = nlohmann::ordered_json::parse(payload.toStdString(), nullptr, false);
    if (ordered.is_object()) {
        for (const auto &item : ordered.items())
            ota.beginKeys.append(QString::fromStdString(item.key()));
    }
    ota.size = request.value(QStringLiteral("size")).toInteger(-1);
    ota.md5 = request.value(QStringLiteral("md5")).toString();
    ota.target = request.value(QStringLiteral("target")).toString();
    ota.image.clear();
    ota.acksSent = 0;
    ota.ended = false;
    ota.md5Matched = false;
    // A scripted reply leaves the data phase off: the writes that follow are still treated as
    // requests.
    if (ota.beginReply)
        return Reply::ofText(*ota.beginReply);
    static const QRegularExpression md5Form(QStringLiteral("^[0-9a-f]{32}$"));
    const QStringList expected{QStringLiteral("cmd"), QStringLiteral("target"), QStringLiteral("size"),
                               QStringLiteral("md5")};
    // The key order is part of the check, and the MD5 must be 32 lowercase hex digits. A missing
    // size was read as -1 and fails here.
    if (ota.beginKeys != expected || ota.size <= 0 || !md5Form.match(ota.md5).hasMatch()
        || (ota.target != QLatin1String("fw") && ota.target != QLatin1String("ui")))
        return Reply::ofText(QByteArrayLiteral("{\"ok\":false,\"err\":\"bad ota_begin\"}"));
    // An absent or non-numeric chunk gives 0 and falls back to 4096. The reply still carries
    // chunkJson exactly as written.
    const qint64 asked = qint64(ota.chunkJson.toDouble());
    m_otaChunk = asked > 0 ? asked : 4096;
    m_otaData = true;
    QByteArray reply("{\"ok\":true");
    if (!ota.chunkJson.isEmpty())
        reply += ",\"chunk\":" + ota.chunkJson;
    return Reply::ofText(reply + "}");
}

FakeBleLogger::Reply FakeBleLogger::otaEnd()
{
    ota.ended = true;
    // Computed before a scripted reply is returned, so md5Matched tells the truth about the image
    // either way.
    ota.md5Matched = QCryptographicHash::hash(ota.image, QCryptographicHash::Md5).toHex() == ota.md5.toLatin1();
    if (ota.endReply)
        return Reply::ofText(*ota.endReply);
    if (!ota.md5Matched || ota.image.size() != ota.size)
        return Reply::ofText(QByteArrayLiteral("{\"ok\":false,\"err\":\"md5 mismatch\"}"));
    return Reply::ofText(ota.restart ? QByteArrayLiteral("{\"ok\":true,\"restart\":true}")
                                     : QByteArrayLiteral("{\"ok\":true}"));
}

void FakeBleLogger::onOtaData(const QByteArray &bytes)
{
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    // Only noted: the bytes still go into the image, as they arrived during the data phase.
    if (doc.isObject() && doc.object().contains(QStringLiteral("cmd")))
        ota.requestsInsideImage.append(bytes);
    const qint64 before = ota.image.size();
    ota.image.append(bytes);
    const qint64 now = ota.image.size();
    // The write that reaches the announced size gets no ack, even if it completes a block.
    if (now >= ota.size) {
        m_otaData = false; // the rest is "ota_end"
        return;
    }
    // Acks when a write crosses a block boundary. With 244-byte writes and 4096-byte blocks, the
    // 17th write moves the total from 3904 to 4148, so the quotient goes from 0 to 1 and the ack
    // says 4148.
    if (now / m_otaChunk == before / m_otaChunk)
        return; // block not complete yet
    const QByteArray ack = QByteArrayLiteral("{\"ota_ack\":") + QByteArray::number(now) + "}";
    switch (ota.ack) {
    case AckMode::framed:
        send(ack, true);
        break;
    case AckMode::unframed:
        send(ack, false);
        break;
    case AckMode::wrong:
        send(QByteArrayLiteral("{\"status\":\"busy\"}"), false);
        break;
    case AckMode::never:
        // Returns before the counter, so acksSent counts what was sent, wrong acks included.
        return;
    }
    ++ota.acksSent;
}

void FakeBleLogger::send(const QByteArray &payload, bool framed)
{
    QByteArray wire;
    if (framed) {
        wire.reserve(payload.size() + 2);
        wire.append('\x02').append(payload).append('\x03');
    } else {
        wire = payload;
    }
    // Cuts count wire bytes with the frame mark included: a limit of 10 on a framed reply lets
    // through 02 and 9 payload bytes, and no 03.
    if (stallAfterBytes)
        wire.truncate(*stallAfterBytes);
    bool loseLink = false;
    if (linkLossReplies > 0) {
        --linkLossReplies;
        wire.truncate(linkLossAfterBytes);
        loseLink = true;
    }
    const int size = notificationSize > 0 ? notificationSize : std::clamp(mtu - 3, 20, 512);
    const int copies = duplicateReplies ? 2 : 1;
    // The offset runs on across pieces and copies. With delay 100, gap 20 and 600 wire bytes in
    // slices of 244, the pieces leave at 100, 120 and 140, and a link drop would follow at 160.
    qint64 at = replyDelayMs;
    for (int copy = 0; copy < copies; ++copy) {
        for (qsizetype offset = 0; offset < wire.size(); offset += size) {
            QByteArray piece = wire.mid(offset, size);
            // The timers are kept in the member list so that cancelPendingReplies() can drop them.
            // notify is checked when the timer fires, not when it is set.
            m_timers.push_back(m_clock.singleShot(Clock::Duration(at), [this, piece] {
                if (notify)
                    notify(piece);
            }));
            at += notificationGapMs;
        }
    }
    if (loseLink) {
        m_timers.push_back(m_clock.singleShot(Clock::Duration(at), [this] {
            if (dropLink)
                dropLink();
        }));
    }
    // Keep the list short: fired single-shots are inactive.
    std::erase_if(m_timers, [](const Timer &t) { return !t || !t->isActive(); });
}
