#include "fakes/fake_ble_logger.h"

#include "services/ble/ble_types.h"

#include <QJsonDocument>

FakeBleLogger::FakeBleLogger(Clock &clock, QString address, QString name)
    : name(std::move(name)), m_clock(clock), m_address(std::move(address))
{
}

QByteArray FakeBleLogger::manufacturerData() const
{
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
    map.insert(QStringLiteral("00001801-0000-1000-8000-00805f9b34fb"), {});
    map.insert(kServiceUuid, characteristics());
    return map;
}

QStringList FakeBleLogger::commands() const
{
    QStringList list;
    for (const QByteArray &r : requests)
        list.append(QJsonDocument::fromJson(r).object().value(QStringLiteral("cmd")).toString());
    return list;
}

QByteArray FakeBleLogger::escape(const QByteArray &bytes)
{
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 32 + 2);
    for (char b : bytes) {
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
    if (!m_inFrame && !bytes.isEmpty() && bytes.at(0) != 0x02) {
        onRequest(bytes);
        return;
    }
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
    requests.append(payload);
    const QJsonObject request = QJsonDocument::fromJson(payload).object();
    const QString cmd = request.value(QStringLiteral("cmd")).toString();
    if (silent)
        return;
    if (silentRequests > 0) {
        --silentRequests;
        return;
    }
    Reply reply;
    if (handler)
        reply = handler(request, payload);
    else if (m_binary.contains(cmd))
        reply = Reply::ofBinary(m_binary.value(cmd));
    else if (m_text.contains(cmd))
        reply = Reply::ofText(m_text.value(cmd));
    else
        reply = Reply::ofText(QByteArrayLiteral("{\"ok\":false,\"err\":\"unknown cmd\"}"));

    const int slice = std::clamp(mtu - 3, 20, 512);
    switch (reply.kind) {
    case Reply::none:
        return;
    case Reply::text:
        if (!frameShortReplies && reply.bytes.size() <= slice)
            send(reply.bytes, false);
        else
            send(reply.bytes, true);
        break;
    case Reply::binary:
        send(escape(reply.bytes), true);
        break;
    }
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
    if (stallAfterBytes)
        wire.truncate(*stallAfterBytes);
    const int size = notificationSize > 0 ? notificationSize : std::clamp(mtu - 3, 20, 512);
    const int copies = duplicateReplies ? 2 : 1;
    qint64 at = replyDelayMs;
    for (int copy = 0; copy < copies; ++copy) {
        for (qsizetype offset = 0; offset < wire.size(); offset += size) {
            QByteArray piece = wire.mid(offset, size);
            m_timers.push_back(m_clock.singleShot(Clock::Duration(at), [this, piece] {
                if (notify)
                    notify(piece);
            }));
            at += notificationGapMs;
        }
    }
    // Keep the list short: fired single-shots are inactive.
    std::erase_if(m_timers, [](const Timer &t) { return !t || !t->isActive(); });
}
