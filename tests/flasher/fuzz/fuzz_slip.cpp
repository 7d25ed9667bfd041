// SLIP on the serial line to a board's bootloader: frames do not depend on
// how the bytes arrive, a frame encoded and decoded comes back, a bad escape
// fails with the SLIP failure only, and a reply frame reads within its bytes.

#include "flasher/protocol/commands.h"
#include "flasher/protocol/slip.h"
#include "support/fuzz_support.h"

namespace {

// The frames of the bytes fed in pieces; none when a bad escape stopped them.
std::optional<QList<QByteArray>> framesOf(const QByteArray &bytes, quint32 seed)
{
    SlipDecoder decoder;
    QList<QByteArray> frames;
    try {
        for (qsizetype at = 0; at < bytes.size();) {
            const qsizetype n = seed == 0 ? bytes.size() : qsizetype((seed = seed * 1103515245u + 12345u) >> 27) + 1;
            frames += decoder.feed(bytes.mid(at, n));
            at += n;
        }
    } catch (const SlipException &) {
        return std::nullopt;
    }
    for (const QByteArray &f : frames)
        require(!f.isEmpty(), "no empty frames");
    return frames;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const auto whole = framesOf(bytes, 0);
    require(framesOf(bytes, data[0] | 1u) == whole, "frames do not depend on the pieces");
    if (whole) {
        for (const QByteArray &frame : *whole) {
            if (const auto response = EspResponse::tryParse(frame)) {
                require(frame.size() >= 8 && quint8(frame.at(0)) == 0x01, "a reply frame starts with 1");
                require(response->data.size() <= frame.size() - 8, "reply data within the frame");
                require(response->value == readLe32(frame, 4), "reply value");
            } else {
                require(frame.size() < 8 || quint8(frame.at(0)) != 0x01, "a reply frame parses");
            }
        }
    }

    // Any payload, encoded and read back, and behind noise.
    if (!bytes.isEmpty()) {
        const QByteArray encoded = Slip::encode(bytes);
        require(framesOf(encoded, 0) == QList<QByteArray>{bytes}, "encode round trip");
        require(framesOf(QByteArray("noise\xdb") + encoded + encoded, data[0] | 1u) == QList<QByteArray>{bytes, bytes},
                "noise before the first end is dropped");
    }
    return 0;
}
