#pragma once

#include "flasher/flasher_exception.h"

#include <QByteArray>
#include <QList>

class SlipException : public FlasherException {
public:
    using FlasherException::FlasherException;
    QString typeName() const override { return QStringLiteral("SlipException"); }
};

namespace Slip {
inline constexpr char end = char(0xC0);
inline constexpr char esc = char(0xDB);
inline constexpr char escEnd = char(0xDC);
inline constexpr char escEsc = char(0xDD);

// END, the payload with END and ESC escaped, END.
QByteArray encode(const QByteArray &payload);
} // namespace Slip

// Collects frames from a byte stream. Bytes before the first END are noise and
// dropped; the END that closes one frame also opens the next.
class SlipDecoder {
public:
    // The frames these bytes completed, oldest first. A partial frame stays for
    // the next call. A bad escape throws at once; the frames completed earlier
    // in the same call are then lost with it.
    QList<QByteArray> feed(const QByteArray &bytes);
    void reset();

    bool inFrame() const { return m_inFrame; }
    bool escaping() const { return m_escaping; }
    const QByteArray &buffer() const { return m_buffer; }

private:
    QByteArray m_buffer;
    bool m_escaping = false;
    bool m_inFrame = false;
};
