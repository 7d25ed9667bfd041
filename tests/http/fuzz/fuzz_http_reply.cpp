// The strict reader of the logger's HTTP replies: one reply read at once and
// read in pieces must come out the same, and what it keeps stays within what
// arrived and what the caller allows.

#include "support/fuzz_support.h"
#include "utils/http/http_response_parser.h"

namespace {

struct Reading {
    bool headersComplete = false;
    bool messageComplete = false;
    QString error;
    HttpParseFault fault = HttpParseFault::none;
    int status = 0;
    HttpResponseParser::Headers headers;
    qint64 contentLength = -1;
    QByteArray body;

    bool operator==(const Reading &) const = default;
};

Reading read(const QByteArray &reply, bool head, qint64 maxBody, quint8 seed, bool close)
{
    HttpResponseParser parser(head, maxBody);
    qint64 lastProgress = 0;
    parser.onBodyProgress = [&](qint64 received, qint64) {
        require(received > lastProgress, "progress grows");
        lastProgress = received;
    };
    // Pieces of 1 to 16 bytes in the order the seed gives; seed 0: all at once.
    qsizetype at = 0;
    quint32 state = seed;
    while (at < reply.size()) {
        const qsizetype piece = seed == 0 ? reply.size() : qsizetype((state = state * 1103515245u + 12345u) >> 28) + 1;
        const qsizetype n = std::min(piece, reply.size() - at);
        if (!parser.feed(reply.constData() + at, n))
            break;
        at += n;
    }
    if (close)
        parser.finish();
    require(!close || parser.messageComplete() || parser.hasError(), "a closed reply is complete or failed");
    require(parser.hasError() == (parser.fault() != HttpParseFault::none), "a failure has its fault");
    require(parser.body().size() == parser.bodyBytesReceived(), "body count");
    require(parser.body().size() == lastProgress, "progress reaches the body");
    require(parser.body().size() <= reply.size(), "body within the reply");
    require(maxBody < 0 || parser.body().size() <= maxBody, "body within the limit");
    require(!head || parser.body().isEmpty(), "no body for HEAD");
    require(parser.contentLength() < 0 || parser.body().size() <= parser.contentLength(), "body within its length");
    require(parser.headersComplete() || parser.body().isEmpty(), "no body before the head");
    return {parser.headersComplete(), parser.messageComplete(), parser.errorText(), parser.fault(),
            parser.status(), parser.headers(), parser.contentLength(), parser.body()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const quint8 flags = data[0];
    const quint8 seed = data[1] | 1;
    const QByteArray reply = fuzzBytes(data + 2, size - 2);
    const bool head = flags & 1;
    const bool close = flags & 2;
    const qint64 maxBody = (flags & 4) ? qint64(flags >> 3) * 16 : -1;

    const Reading whole = read(reply, head, maxBody, 0, close);
    const Reading pieces = read(reply, head, maxBody, seed, close);
    // After a failure only the failure counts: what came before it depends on where the pieces ended.
    if (!whole.error.isEmpty() || !pieces.error.isEmpty())
        require(whole.error == pieces.error && whole.fault == pieces.fault, "the same reply in pieces fails the same");
    else
        require(whole == pieces, "the same reply in pieces reads the same");
    return 0;
}
