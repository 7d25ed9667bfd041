/*
 * Turns a byte stream into whole requests with http_parser. The parser's callbacks reach the
 * reader through its data pointer, append fragments to the request in progress and move it to
 * m_complete when the message ends; feed() then hands out what has gathered there. Parser state
 * and half-read requests stay in the object between calls, so the bytes must be fed in the order
 * they arrived.
 */
#include "fakes/http_request_reader.h"

QByteArray FakeHttpRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

HttpRequestReader::HttpRequestReader()
{
    http_parser_init(&m_parser, HTTP_REQUEST);
    m_parser.data = this;
    http_parser_settings_init(&m_settings);
    m_settings.on_url = [](http_parser *p, const char *at, size_t len) {
        static_cast<HttpRequestReader *>(p->data)->m_url.append(at, qsizetype(len));
        return 0;
    };
    m_settings.on_header_field = [](http_parser *p, const char *at, size_t len) {
        auto *r = static_cast<HttpRequestReader *>(p->data);
        // Names and values may come in several pieces. A name piece after a value starts a new
        // header; otherwise it continues the name, as with "Con" and "tent-Length".
        if (r->m_inValue) {
            r->m_field.clear();
            r->m_inValue = false;
        }
        r->m_field.append(at, qsizetype(len));
        return 0;
    };
    m_settings.on_header_value = [](http_parser *p, const char *at, size_t len) {
        auto *r = static_cast<HttpRequestReader *>(p->data);
        if (!r->m_inValue) {
            r->m_current.headers.append({r->m_field, {}});
            r->m_inValue = true;
        }
        r->m_current.headers.last().second.append(at, qsizetype(len));
        return 0;
    };
    m_settings.on_body = [](http_parser *p, const char *at, size_t len) {
        static_cast<HttpRequestReader *>(p->data)->m_current.body.append(at, qsizetype(len));
        return 0;
    };
    m_settings.on_message_complete = [](http_parser *p) {
        auto *r = static_cast<HttpRequestReader *>(p->data);
        r->m_current.method = http_method_str(http_method(p->method));
        r->m_current.version = "HTTP/" + QByteArray::number(p->http_major) + '.' + QByteArray::number(p->http_minor);
        const qsizetype q = r->m_url.indexOf('?');
        r->m_current.path = q < 0 ? r->m_url : r->m_url.left(q);
        r->m_current.query = q < 0 ? QByteArray() : r->m_url.mid(q + 1);
        r->m_complete.append(r->m_current);
        // A kept-alive connection can carry another request in the same bytes, so nothing of this
        // one may remain.
        r->m_current = FakeHttpRequest();
        r->m_url.clear();
        r->m_field.clear();
        r->m_inValue = false;
        return 0;
    };
}

QList<FakeHttpRequest> HttpRequestReader::feed(const QByteArray &bytes)
{
    http_parser_execute(&m_parser, &m_settings, bytes.constData(), size_t(bytes.size()));
    return std::exchange(m_complete, {});
}
