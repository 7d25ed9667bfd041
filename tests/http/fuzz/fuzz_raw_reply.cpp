// The forgiving reader of the logger's raw replies: the byte-by-byte tracker
// agrees with the reply's own completeness, never goes back on a complete
// reply, and the body stays within what arrived and what was announced.

#include "support/fuzz_support.h"
#include "utils/http/raw_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const quint8 step = data[0] % 16 + 1;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const RawReply reply(bytes);
    const QByteArray body = reply.body();
    require(body.size() <= bytes.size(), "body within the reply");
    require(reply.hasHead() || (body.isEmpty() && !reply.isComplete()), "no head, no body");
    require(!reply.isChunked() || reply.contentLength() == -1, "chunked has no length");
    if (reply.isComplete() && !reply.isChunked())
        require(body.size() == reply.contentLength(), "a complete body has its length");
    if (reply.contentLength() >= 0)
        require(body.size() <= reply.contentLength(), "body within its length");
    require(reply.statusText().size() <= qMax<qsizetype>(60, reply.statusLine().size()), "status text length");

    RawReply::Tracker tracker;
    bool done = false;
    for (qsizetype n = 0; n <= bytes.size(); n += step) {
        const bool now = tracker.update(bytes.left(n));
        require(!done || now, "a complete reply stays complete");
        done = now;
    }
    done = tracker.update(bytes);
    RawReply::Tracker once;
    require(once.update(bytes) == done, "the tracker reads pieces as the whole");
    require(done == reply.isComplete(), "the tracker agrees with the reply");

    const RawReply::Dechunked dechunked = RawReply::dechunk(bytes);
    require(dechunked.data.size() <= bytes.size(), "de-chunked within the body");
    return 0;
}
