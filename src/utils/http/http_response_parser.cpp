/*
 * Adapts the callback-driven C library http_parser to an object that is fed blocks as they arrive.
 * feed() runs the library, whose callbacks fill the owner's status, headers and body, and finish()
 * must be called when the peer closes, as only then can a body without a length end. The first
 * error sticks: later calls to feed() and finish() return false.
 */
#include "utils/http/http_response_parser.h"

#include "utils/http/http_failure.h"

#include <http_parser.h>

#include <algorithm>

namespace {
// Never reserve more than this up front on the word of a Content-Length header.
constexpr qint64 kMaxReserve = 64ll * 1024 * 1024;
}

// Keeps the library's types out of the header. The callbacks are captureless lambdas, as C
// function pointers require, and find the owner through the parser's data pointer.
struct HttpResponseParser::Impl {
    http_parser parser;
    http_parser_settings settings;
    HttpResponseParser *owner;

    static HttpResponseParser *self(http_parser *p) { return static_cast<Impl *>(p->data)->owner; }

    // The non-zero result makes the library stop with a callback error. Fault and text are set
    // first, so feed() does not replace them with the general "malformed".
    static int refuseTooLarge(HttpResponseParser *s)
    {
        s->m_fault = HttpParseFault::tooLarge;
        s->m_error = QStringLiteral("Reply larger than %1 bytes").arg(s->m_maxBody);
        return -1;
    }

    explicit Impl(HttpResponseParser *o) : owner(o)
    {
        http_parser_init(&parser, HTTP_RESPONSE);
        parser.data = this;
        http_parser_settings_init(&settings);
        settings.on_header_field = [](http_parser *p, const char *at, size_t len) {
            auto s = self(p);
            // A name or value split between blocks arrives in several calls. A name piece after a
            // value starts a new header; otherwise it continues the current one, as with "Conte"
            // and "nt-Type".
            if (s->m_inValue) {
                s->m_field.clear();
                s->m_inValue = false;
            }
            s->m_field.append(at, qsizetype(len));
            return 0;
        };
        settings.on_header_value = [](http_parser *p, const char *at, size_t len) {
            auto s = self(p);
            // The first value piece creates the header entry, and later pieces extend that last
            // entry.
            if (!s->m_inValue) {
                s->m_headers.append({s->m_field, QByteArray()});
                s->m_inValue = true;
            }
            s->m_headers.last().second.append(at, qsizetype(len));
            return 0;
        };
        settings.on_headers_complete = [](http_parser *p) {
            auto s = self(p);
            s->m_status = int(p->status_code);
            s->m_headersComplete = true;
            // Without an announced length, m_contentLength stays -1, which progress callbacks and
            // finish() read as unknown.
            if ((p->flags & F_CONTENTLENGTH) && p->content_length != ULLONG_MAX) {
                s->m_contentLength = qint64(p->content_length);
                // A HEAD reply may announce any length, since no body follows it.
                if (!s->m_forHead && s->m_maxBody >= 0 && s->m_contentLength > s->m_maxBody)
                    return refuseTooLarge(s);
                // The cap limits only the early allocation; a larger permitted body still grows by
                // appending.
                s->m_body.reserve(qsizetype(std::min(s->m_contentLength, kMaxReserve)));
            }
            // A result of 1 tells the library to expect no body, so a HEAD reply is complete after
            // its head.
            return s->m_forHead ? 1 : 0;
        };
        settings.on_body = [](http_parser *p, const char *at, size_t len) {
            auto s = self(p);
            // Also covers chunked and close-delimited bodies, which announce no length: with a
            // limit of 100 and 80 received, a piece of 30 is refused before it is stored.
            if (s->m_maxBody >= 0 && s->m_bodyReceived + qint64(len) > s->m_maxBody)
                return refuseTooLarge(s);
            s->m_body.append(at, qsizetype(len));
            s->m_bodyReceived += qint64(len);
            if (s->onBodyProgress)
                s->onBodyProgress(s->m_bodyReceived, s->m_contentLength);
            return 0;
        };
        settings.on_message_complete = [](http_parser *p) {
            auto s = self(p);
            s->m_messageComplete = true;
            // Anything after the reply is not ours to read.
            http_parser_pause(p, 1);
            return 0;
        };
    }
};

HttpResponseParser::HttpResponseParser(bool forHeadRequest, qint64 maxBodyBytes)
    : d(std::make_unique<Impl>(this)), m_maxBody(maxBodyBytes), m_forHead(forHeadRequest)
{
}

// Defined here because the unique_ptr needs the complete Impl to destroy it.
HttpResponseParser::~HttpResponseParser() = default;

bool HttpResponseParser::feed(const char *data, qsizetype size)
{
    if (hasError())
        return false;
    if (m_messageComplete)
        return true;
    const size_t used = http_parser_execute(&d->parser, &d->settings, data, size_t(size));
    const auto err = HTTP_PARSER_ERRNO(&d->parser);
    // The pause set on completion is reported as an error code, but it means success here; bytes
    // behind the message are ignored.
    if (err == HPE_PAUSED && m_messageComplete)
        return true;
    if (err != HPE_OK || (used != size_t(size) && !m_messageComplete)) {
        if (m_fault == HttpParseFault::none) {
            m_fault = HttpParseFault::malformed;
            m_error = QStringLiteral("Malformed HTTP reply: %1 (%2)")
                          .arg(QString::fromLatin1(http_errno_description(err)),
                               QString::fromLatin1(http_errno_name(err)));
        }
        return false;
    }
    return true;
}

bool HttpResponseParser::finish()
{
    if (hasError())
        return false;
    if (m_messageComplete)
        return true;
    // At the end of the input the parser only knows that it expected more.
    if (!feed(nullptr, 0) || !m_messageComplete) {
        // Replaces the "malformed" that feed() may just have recorded: a reply cut by the close is
        // truncated, and callers tell the two apart.
        m_fault = HttpParseFault::truncated;
        if (!m_headersComplete)
            m_error = QStringLiteral("Reply cut short: the connection closed inside the head");
        else if (m_contentLength >= 0)
            m_error = QStringLiteral("Reply cut short: %1 of %2 body bytes arrived").arg(m_bodyReceived).arg(m_contentLength);
        else
            m_error = QStringLiteral("Reply cut short: the connection closed before the last chunk (%1 body bytes)")
                          .arg(m_bodyReceived);
        return false;
    }
    return true;
}

QByteArray HttpResponseParser::header(const QByteArray &name) const
{
    for (const auto &[key, value] : m_headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QByteArray HttpResponseParser::takeBody()
{
    // Moves the body out without a copy and leaves an empty one, so a second call gives nothing;
    // the received count stays.
    return std::exchange(m_body, QByteArray());
}
