/*
 * Wraps payloads in SLIP framing and takes them out of a byte stream again. The decoder keeps its
 * state in members between calls to feed(), so a frame, or even an escape pair, may be split
 * across reads.
 */
#include "flasher/protocol/slip.h"

namespace Slip {

QByteArray encode(const QByteArray &payload)
{
    QByteArray out;
    // The reserve is only an estimate that leaves room for a few escapes; the array grows when
    // there are more.
    out.reserve(payload.size() + payload.size() / 64 + 2);
    out.append(end);
    // Payload C0 01 DB becomes C0 DB DC 01 DB DD C0, so a bare C0 appears only as a delimiter.
    for (const char byte : payload) {
        if (byte == end) {
            out.append(esc);
            out.append(escEnd);
        } else if (byte == esc) {
            out.append(esc);
            out.append(escEsc);
        } else {
            out.append(byte);
        }
    }
    out.append(end);
    return out;
}

} // namespace Slip

QList<QByteArray> SlipDecoder::feed(const QByteArray &bytes)
{
    QList<QByteArray> frames;
    for (const char byte : bytes) {
        if (!m_inFrame) {
            if (byte == Slip::end) {
                m_inFrame = true;
                m_buffer.clear();
                m_escaping = false;
            }
            continue;
        }
        if (m_escaping) {
            // Cleared before the byte is judged, so the escape is over even when the throw below
            // happens.
            m_escaping = false;
            if (byte == Slip::escEnd)
                m_buffer.append(Slip::end);
            else if (byte == Slip::escEsc)
                m_buffer.append(Slip::esc);
            else
                throw SlipException(QStringLiteral("Secuencia de escape SLIP inválida."));
            continue;
        }
        if (byte == Slip::esc) {
            m_escaping = true;
        } else if (byte == Slip::end) {
            // Back-to-back ENDs, one closing and one opening, produce no empty frame. m_inFrame
            // stays true, so the next byte already belongs to a new frame.
            if (!m_buffer.isEmpty()) {
                frames.append(m_buffer);
                m_buffer.clear();
            }
        } else {
            m_buffer.append(byte);
        }
    }
    return frames;
}

void SlipDecoder::reset()
{
    m_buffer.clear();
    m_escaping = false;
    m_inFrame = false;
}
