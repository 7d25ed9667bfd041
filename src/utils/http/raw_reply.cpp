/*
 * Takes apart an HTTP reply held in one buffer. The constructor finds the blank line after the
 * head and reads the framing from that head; the body stays as it arrived, and body() and
 * isComplete() work on it afresh at each call. Tracker tells completeness while the buffer is
 * still growing, keeping its place between calls, and uses the same head and size-line readers.
 */
#include "utils/http/raw_reply.h"

#include <QList>
#include <QRegularExpression>

namespace {

// One chunk-size line at `p` of `body`: the line's length with its CR LF, the
// size, and whether it is one at all. False when the line has not all arrived.
struct SizeLine {
    qsizetype next = 0; // position after the line's CR LF
    bool empty = false;
    bool number = false;
    qint64 size = 0;
};

bool readSizeLine(const QByteArray &bytes, qsizetype p, SizeLine &out)
{
    const qsizetype end = bytes.indexOf("\r\n", p);
    if (end < 0)
        return false;
    // Spaces go first, so "1A0  " gives 416 and a line of spaces alone counts as empty.
    const QByteArray line = bytes.mid(p, end - p).trimmed();
    out.next = end + 2;
    out.empty = line.isEmpty();
    out.size = line.toLongLong(&out.number, 16);
    return true;
}

} // namespace

RawReply::RawReply(QByteArray bytes) : m_bytes(std::move(bytes))
{
    const qsizetype end = m_bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    m_bodyStart = end + 4;
    readHead(m_bytes.left(end), m_chunked, m_contentLength);
}

void RawReply::readHead(const QByteArray &head, bool &chunked, qint64 &contentLength)
{
    chunked = head.toLower().contains("transfer-encoding: chunked");
    contentLength = -1;
    // Chunked coding wins over a length announced beside it, which is left at -1.
    if (chunked)
        return;
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon < 0 || lines[i].left(colon).trimmed().toLower() != "content-length")
            continue;
        bool ok = false;
        const qint64 length = lines[i].mid(colon + 1).trimmed().toLongLong(&ok);
        if (ok && length >= 0)
            contentLength = length;
    }
}

QByteArray RawReply::head() const
{
    return hasHead() ? m_bytes.left(m_bodyStart - 4) : QByteArray();
}

QByteArray RawReply::statusLine() const
{
    const QByteArray h = head();
    const qsizetype end = h.indexOf("\r\n");
    return (end < 0 ? h : h.left(end)).trimmed();
}

bool RawReply::isOk() const
{
    static const QRegularExpression ok(QStringLiteral("^HTTP/1\\.\\d 200(\\s|$)"));
    return ok.match(QString::fromLatin1(statusLine())).hasMatch();
}

QString RawReply::statusText() const
{
    const QByteArray line = statusLine();
    const QList<QByteArray> parts = line.split(' ');
    bool number = false;
    if (line.startsWith("HTTP/") && parts.size() > 1)
        parts[1].toInt(&number);
    // number is true only if parts[1] exists, so the index is in range.
    return number ? QString::fromLatin1(parts[1]) : QString::fromLatin1(line.left(60));
}

bool RawReply::isComplete() const
{
    if (!hasHead())
        return false;
    if (m_chunked)
        return dechunk(m_bytes.mid(m_bodyStart)).complete;
    return m_contentLength >= 0 && m_bytes.size() - m_bodyStart >= m_contentLength;
}

QByteArray RawReply::body() const
{
    if (!hasHead())
        return {};
    const QByteArray rest = m_bytes.mid(m_bodyStart);
    if (m_chunked)
        return dechunk(rest).data;
    // The minimum is taken in 64 bits before narrowing, so a length too large for qsizetype cannot
    // wrap.
    return m_contentLength >= 0 ? rest.left(qsizetype(std::min<qint64>(m_contentLength, rest.size()))) : rest;
}

QString RawReply::cutText() const
{
    if (m_chunked)
        return QStringLiteral("Reply cut short: the chunked body ended before its last chunk");
    return QStringLiteral("Reply cut short: %1 of %2 body bytes arrived")
        .arg(m_bytes.size() - m_bodyStart)
        .arg(m_contentLength);
}

RawReply::Dechunked RawReply::dechunk(const QByteArray &body)
{
    Dechunked out;
    out.data.reserve(body.size());
    qsizetype p = 0;
    while (p < body.size()) {
        SizeLine line;
        if (!readSizeLine(body, p, line))
            return out;
        p = line.next;
        if (line.empty)
            continue;
        // Negative sizes stop here too, so the arithmetic below meets positive ones only.
        if (!line.number || line.size <= 0) {
            out.complete = true;
            return out;
        }
        // A size past the end of the body (up to 2^63 - 1) takes the rest and ends it.
        if (line.size >= body.size() - p) {
            // complete stays false even if the chunk fits exactly, as no closing size line
            // followed it.
            out.data += body.mid(p);
            return out;
        }
        out.data += body.mid(p, qsizetype(line.size));
        // Steps over the data and its CR LF: in "5\r\nhello\r\n0\r\n", p goes from 3 to 10, where
        // the 0 is read.
        p += qsizetype(line.size) + 2;
    }
    return out;
}

// gathered must be the whole reply so far, grown only at its end: m_bodyStart and m_scan are
// offsets into it that outlive the call.
bool RawReply::Tracker::update(const QByteArray &gathered)
{
    if (m_done)
        return true;
    if (m_bodyStart < 0) {
        const qsizetype end = gathered.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        m_bodyStart = end + 4;
        readHead(gathered.left(end), m_chunked, m_contentLength);
        m_scan = m_bodyStart;
    }
    if (!m_chunked) {
        // Stays false for a reply without framing; its end has to be told some other way.
        m_done = m_contentLength >= 0 && gathered.size() - m_bodyStart >= m_contentLength;
        return m_done;
    }
    // Steps from size line to size line over what has arrived; a chunk not yet
    // in full waits for more.
    while (m_scan < gathered.size()) {
        SizeLine line;
        if (!readSizeLine(gathered, m_scan, line))
            return false;
        if (line.empty) {
            m_scan = line.next;
            continue;
        }
        if (!line.number || line.size <= 0) {
            m_done = true;
            return true;
        }
        // Subtracts, since adding a size near 2^63 - 1 to the position would overflow. The 2 asks
        // for the chunk's CR LF as well; until then m_scan stays on this size line for the next
        // call.
        if (line.size > gathered.size() - line.next - 2)
            return false;
        m_scan = line.next + qsizetype(line.size) + 2;
    }
    return false;
}
