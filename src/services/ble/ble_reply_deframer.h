#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

// Puts the logger's replies together again from the notifications of the
// reply characteristic: 0x02 opens a frame (dropping what an open one
// collected), 0x03 closes it, other bytes inside a frame are its payload. A
// short reply may come unframed as one flat JSON object in one notification.
// Pure: bytes in, complete replies out.
class BleReplyDeframer {
public:
    // The largest reply is one flight, at most the logger's whole 4 MiB flash
    // once stuffed; four times that is well above it. A frame that grows past
    // this is dropped.
    static constexpr qsizetype kMaxFrameBytes = 16 * 1024 * 1024;

    struct Output {
        QList<QByteArray> frames; // payloads of the frames this notification closed, in order
        // The notification's unframed reply: it opens no frame, starts with '{'
        // and its bytes up to the first '}' are valid UTF-8 and JSON.
        std::optional<QByteArray> unframed;
        // An open frame grew past kMaxFrameBytes and was dropped.
        bool overflowed = false;
    };

    Output feed(const QByteArray &notification);
    void reset();

    bool inFrame() const { return m_inFrame; }
    // The payload of the frame still open (kept after a time-out until the next reset).
    const QByteArray &partial() const { return m_buffer; }

private:
    QByteArray m_buffer;
    bool m_inFrame = false;
};
