/*
 * Rebuilds replies from Bluetooth notifications that may cut them anywhere. The buffer and the
 * in-frame flag live on between calls to feed, so notifications have to be fed in order of
 * arrival: 0x02 "ab" and then "c" 0x03 give one frame "abc" on the second call.
 */
#include "services/ble/ble_reply_deframer.h"

#include <QJsonDocument>
#include <QStringDecoder>

namespace {

// Bytes after the first '}' are ignored, so {"ok":true} with a line end passes. A nested object is
// cut at its inner '}', fails to parse and gives nullopt.
std::optional<QByteArray> flatJsonObject(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.at(0) != '{')
        return std::nullopt;
    const qsizetype end = bytes.indexOf('}');
    if (end < 0)
        return std::nullopt;
    const QByteArray slice = bytes.left(end + 1);
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)strict.decode(slice);
    if (strict.hasError())
        return std::nullopt;
    QJsonParseError error;
    QJsonDocument::fromJson(slice, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return slice;
}

} // namespace

BleReplyDeframer::Output BleReplyDeframer::feed(const QByteArray &notification)
{
    Output out;
    const char *data = notification.constData();
    const qsizetype size = notification.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char b = data[i];
        if (b == 0x02) {
            m_buffer.clear();
            m_inFrame = true;
        } else if (b == 0x03) {
            // An end byte with no open frame is noise or the tail of a dropped frame.
            if (!m_inFrame)
                continue;
            m_inFrame = false;
            out.frames.append(std::exchange(m_buffer, QByteArray()));
        } else if (m_inFrame) {
            // The run of payload bytes up to the next delimiter in one go.
            qsizetype j = i;
            while (j < size && data[j] != 0x02 && data[j] != 0x03)
                ++j;
            // Checked before appending, so the buffer does not grow past the limit; a payload of
            // exactly kMaxFrameBytes still fits.
            if (m_buffer.size() + (j - i) > kMaxFrameBytes) {
                // The rest of it, up to its end byte, falls outside any frame.
                reset();
                out.overflowed = true;
            } else {
                m_buffer.append(data + i, j - i);
            }
            // The loop's own increment then lands on j, so the delimiter is handled in the next
            // round.
            i = j - 1;
        }
    }
    // After an overflow no frame is open either, and without the second test a piece of the
    // dropped payload could pass for an unframed reply.
    if (!m_inFrame && !out.overflowed)
        out.unframed = flatJsonObject(notification);
    return out;
}

void BleReplyDeframer::reset()
{
    m_buffer.clear();
    m_inFrame = false;
}
