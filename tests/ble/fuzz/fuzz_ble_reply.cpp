// The logger's Bluetooth replies: the deframer (notifications in, frames out)
// reads the same frames however the bytes are cut into notifications, the
// de-stuffing undoes the logger's stuffing, and the reply readers fail only
// with the app's own failure types.

#include "services/ble/ble_command_channel.h"
#include "services/ble/ble_logger_commands.h"
#include "services/ble/ble_reply_deframer.h"
#include "support/fuzz_support.h"
#include "utils/failures.h"
#include "utils/http/form_encoding.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace {

// One deframer takes the whole list in order, so a frame opened in one notification can be closed
// by a later one. A fresh deframer per call keeps the two runs compared below independent of each
// other.
QList<QByteArray> framesOf(const QList<QByteArray> &notifications)
{
    BleReplyDeframer deframer;
    QList<QByteArray> frames;
    for (const QByteArray &n : notifications) {
        const BleReplyDeframer::Output out = deframer.feed(n);
        // The deframer gives up on a frame that outgrows its byte bound, so this holds only for
        // inputs smaller than that bound.
        require(!out.overflowed, "no overflow below the limit");
        for (const QByteArray &f : out.frames)
            require(!f.contains('\x02') && !f.contains('\x03'), "frames hold no delimiter");
        if (out.unframed) {
            // The object must be a prefix of this very notification: {"a":1}junk may yield
            // {"a":1}, but not text joined from two notifications.
            require(n.startsWith(*out.unframed) && out.unframed->endsWith('}'), "unframed is the notification's object");
            require(QJsonDocument::fromJson(*out.unframed).isObject(), "unframed is JSON");
            require(!deframer.inFrame(), "unframed only outside a frame");
        }
        frames += out.frames;
    }
    return frames;
}

// The inverse of the de-stuffing, kept apart from the code under test. The bytes 41 02 become 41
// 7D 22, and 7D itself becomes 7D 5D, so no delimiter is left in the output.
QByteArray stuffed(const QByteArray &bytes)
{
    QByteArray out;
    for (char b : bytes) {
        if (b == 0x02 || b == 0x03 || b == 0x7D) {
            out.append(char(0x7D));
            out.append(char(b ^ 0x20));
        } else {
            out.append(b);
        }
    }
    return out;
}

// Only the failure types caught here are accepted. Another exception leaves the function and ends
// the run, which is how a foreign failure type is noticed.
void checkReaders(const QString &reply)
{
    try {
        const QJsonObject object = BleLoggerCommands::parseObject(reply, QStringLiteral("cmd"));
        require(QJsonDocument::fromJson(reply.toUtf8()).isObject(), "an object from JSON");
        (void)object;
    } catch (const FormatException &) {
    }
    try {
        const QJsonObject object = BleLoggerCommands::okReply(reply, QStringLiteral("cmd"), QStringLiteral("failed"));
        require(BleLoggerCommands::isTrue(object, "ok"), "an ok reply says ok");
    } catch (const FormatException &) {
    } catch (const GeneralException &) {
    }
    static const QRegularExpression macId(QStringLiteral("^AV-[0-9A-F]{8}$"));
    const QString id = BleLoggerCommands::macIdFromSerial(reply);
    require(id.isEmpty() || macId.match(id).hasMatch(), "short id form");

    const QMap<QString, QString> last = BleLoggerCommands::parseLastFlight(reply);
    // Text with n ampersands has n + 1 pieces, and repeated keys merge: a=1&a=2 allows two entries
    // and yields one.
    require(last.size() <= reply.count(u'&') + 1, "one key per piece at most");
}

// Fields written as a form read back as they were (a later key wins).
void checkLastFlightRoundTrip(const QString &text)
{
    FormFields fields;
    QMap<QString, QString> expected;
    // U+001F parts the pairs and U+001E parts key from value. Only the first U+001E counts, so a
    // value may itself contain more of them.
    for (const QString &pair : text.split(u'\x1f')) {
        const QString key = pair.section(u'\x1e', 0, 0);
        const QString value = pair.section(u'\x1e', 1);
        if (key.isEmpty())
            continue;
        fields.append({key, value});
        expected.insert(key, value);
    }
    require(BleLoggerCommands::parseLastFlight(QString::fromLatin1(encodeForm(fields))) == expected,
            "last flight reads back its form");
}

} // namespace

// The first byte seeds the cuts and the rest is the payload, so the same input reproduces the same
// notifications.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    // Notifications cut where the seed says; the frames do not depend on the cuts.
    QList<QByteArray> notifications;
    quint32 state = data[0];
    for (qsizetype at = 0; at < bytes.size();) {
        // The top six bits of the 32-bit state give 0 to 63, so a piece is 1 to 64 bytes long. The
        // added one makes the loop advance even when those bits are zero, as with seed 0, whose
        // first state is 12345.
        const qsizetype n = qsizetype((state = state * 1103515245u + 12345u) >> 26) + 1;
        notifications << bytes.mid(at, n);
        at += n;
    }
    const QList<QByteArray> frames = framesOf(notifications);
    // Only frames are compared. Unframed objects do depend on the cuts, since one split over two
    // notifications is ignored.
    require(frames == framesOf({bytes}), "frames do not depend on the notifications");

    const QByteArray decoded = BleCommandChannel::cobsDecode(bytes);
    require(decoded.size() <= bytes.size(), "de-stuffing shrinks");
    // The raw input may end in a lone escape byte, so the round trip is checked on freshly stuffed
    // bytes and the raw input only for its size.
    require(BleCommandChannel::cobsDecode(stuffed(bytes)) == bytes, "de-stuffing undoes stuffing");

    const QString text = QString::fromUtf8(bytes);
    checkReaders(text);
    checkLastFlightRoundTrip(text);
    return 0;
}
