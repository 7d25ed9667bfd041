#include "utils/json_containers.h"

#include <QCborMap>
#include <QCborValue>
#include <QJsonDocument>
#include <QLocale>

// Qt's JSON and CBOR classes share one container type; its layout is private
// to Qt and read here for speed. The tests compare every result with what the
// public API gives.
#include <QtCore/private/qcborvalue_p.h>
#include <QtCore/private/qjson_p.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

static_assert(QT_VERSION_MAJOR == 6, "the container layout read here is Qt 6's");

namespace {

using QtCbor::Element;

QCborContainerPrivate *rowsOf(void *p)
{
    return static_cast<QCborContainerPrivate *>(p);
}

// Hands a container to a QCborValue, which releases it through Qt (its
// destructor is not exported).
QCborValue adopt(QCborContainerPrivate *d, QCborValue::Type type)
{
    return QCborContainerPrivate::makeValue(type, -1, d, QCborContainerPrivate::MoveContainer);
}

// The hundred two-digit pairs "00" to "99" in the writer's encoding, each
// stored at once.
template <typename Char>
struct DigitPairs {
    Char digits[200];
    constexpr DigitPairs() : digits()
    {
        for (int i = 0; i < 100; ++i) {
            digits[2 * i] = Char('0' + i / 10);
            digits[2 * i + 1] = Char('0' + i % 10);
        }
    }
};
template <typename Char>
constexpr DigitPairs<Char> kDigitPairs;

// Decimal digits of v, written backwards from end; returns the first.
template <typename Char>
Char *decimal(Char *end, quint64 v)
{
    const Char *pairs = kDigitPairs<Char>.digits;
    while (v >= 100) {
        const unsigned pair = unsigned(v % 100) * 2;
        v /= 100;
        end -= 2;
        std::memcpy(end, pairs + pair, 2 * sizeof(Char));
    }
    if (v >= 10) {
        end -= 2;
        std::memcpy(end, pairs + v * 2, 2 * sizeof(Char));
    } else {
        *--end = Char('0' + v);
    }
    return end;
}

// Writes compact JSON as UTF-8 bytes (Out = QByteArray) or as UTF-16 (QString).
template <typename Out>
class Writer {
    using Char = std::conditional_t<std::is_same_v<Out, QString>, char16_t, char>;

public:
    // Rows written in place of the value under this key of the outermost object.
    void substitute(QStringView key, const JsonIntegerRowSource *rows)
    {
        m_rowsKey = key;
        m_rows = rows;
    }

    Out take()
    {
        m_out.resize(written());
        m_out.squeeze(); // gives back the capacity not written
        return std::move(m_out);
    }

    void object(const QCborContainerPrivate *d)
    {
        const bool outermost = !m_inObject;
        m_inObject = true;
        put('{');
        if (d) {
            const qsizetype n = d->elements.size();
            for (qsizetype i = 0; i + 1 < n; i += 2) {
                if (i)
                    put(',');
                string(d, i);
                put(':');
                if (outermost && m_rows && d->valueAt(i).toString() == m_rowsKey)
                    rows(*m_rows);
                else
                    value(d, i + 1);
            }
        }
        put('}');
        if (outermost)
            m_inObject = false;
    }

    void rows(const JsonIntegerRowSource &source)
    {
        const qsizetype n = source.rowCount();
        const qsizetype columns = qBound<qsizetype>(0, source.columnCount(), JsonIntegerRowSource::kMaxColumns);
        qint64 values[JsonIntegerRowSource::kMaxColumns];
        put('[');
        for (qsizetype r = 0; r < n; ++r) {
            source.row(r, values);
            room(3 + columns * kNumberRoom);
            if (r)
                *m_p++ = Char(',');
            *m_p++ = Char('[');
            for (qsizetype c = 0; c < columns; ++c) {
                if (c)
                    *m_p++ = Char(',');
                integer(values[c]);
            }
            *m_p++ = Char(']');
        }
        put(']');
    }

    void array(const QCborContainerPrivate *d)
    {
        put('[');
        const qsizetype n = d ? d->elements.size() : 0;
        const Element *e = n ? d->elements.constData() : nullptr;
        for (qsizetype i = 0; i < n; ++i) {
            room(kNumberRoom);
            if (i)
                *m_p++ = Char(',');
            // Rows of samples are integers: the loop stays here for them.
            if (e[i].type == QCborValue::Integer)
                integer(e[i].value);
            else
                value(d, i);
        }
        put(']');
    }

    void reserve(qsizetype n) { room(n); }

    void text(const char *s, qsizetype n)
    {
        room(n);
        for (qsizetype i = 0; i < n; ++i)
            m_p[i] = Char(uchar(s[i]));
        m_p += n;
    }

private:
    static constexpr qsizetype kNumberRoom = 32; // a separator and any number

    void value(const QCborContainerPrivate *d, qsizetype i)
    {
        const Element &e = d->elements.at(i);
        switch (e.type) {
        case QCborValue::Integer:
            room(kNumberRoom);
            integer(e.value);
            return;
        case QCborValue::Double:
            real(e.fpvalue());
            return;
        case QCborValue::Array:
            array(e.flags & Element::IsContainer ? e.container : nullptr);
            return;
        case QCborValue::Map:
            object(e.flags & Element::IsContainer ? e.container : nullptr);
            return;
        case QCborValue::String:
            string(d, i);
            return;
        case QCborValue::True:
            text("true", 4);
            return;
        case QCborValue::False:
            text("false", 5);
            return;
        default:
            text("null", 4);
            return;
        }
    }

    // Needs room for 20 characters. Digits go straight to their place: a copy
    // of a few characters per number is a library call and costs more.
    void integer(qint64 v)
    {
        // The magnitude in unsigned arithmetic, so that the lowest value has one.
        const quint64 magnitude = v < 0 ? 0 - quint64(v) : quint64(v);
        if (v < 0)
            *m_p++ = Char('-');
        m_p += digitCount(magnitude);
        decimal(m_p, magnitude);
    }

    static int digitCount(quint64 v)
    {
        for (int n = 1;; n += 4, v /= 10000) {
            if (v < 10)
                return n;
            if (v < 100)
                return n + 1;
            if (v < 1000)
                return n + 2;
            if (v < 10000)
                return n + 3;
        }
    }

    void real(double v)
    {
        if (!std::isfinite(v)) {
            text("null", 4); // JSON has no NaN or infinity
            return;
        }
        // Shortest round-trip digits. Qt writes zero as "0" (also -0) and pads
        // the digits of large values with zeros where to_chars gives the exact
        // integer: those go through Qt's own formatting.
        const double a = std::fabs(v);
        if (a > 0 && a < 9007199254740992.0) {
            char digits[kNumberRoom];
            const char *end = std::to_chars(digits, digits + kNumberRoom, v).ptr;
            text(digits, end - digits);
            return;
        }
        const QByteArray qt = QByteArray::number(v, 'g', QLocale::FloatingPointShortest);
        text(qt.constData(), qt.size());
    }

    // Texts are few in a flight (keys, the serial number): Qt's own writer
    // escapes them.
    void string(const QCborContainerPrivate *d, qsizetype i)
    {
        const QString s = d->valueAt(i).toString();
        const QByteArray quoted = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
        const QByteArrayView inner(quoted.constData() + 1, quoted.size() - 2); // without the brackets
        if constexpr (std::is_same_v<Char, char>) {
            text(inner.data(), inner.size());
        } else {
            const QString utf16 = QString::fromUtf8(inner);
            room(utf16.size());
            std::memcpy(m_p, utf16.constData(), size_t(utf16.size()) * sizeof(Char));
            m_p += utf16.size();
        }
    }

    void put(char c)
    {
        room(1);
        *m_p++ = Char(c);
    }

    // An empty QByteArray or QString points at shared static storage, not at null.
    qsizetype written() const { return m_p ? m_p - reinterpret_cast<const Char *>(m_out.constData()) : 0; }

    void room(qsizetype n)
    {
        if (m_end - m_p < n)
            grow(n);
    }

    void grow(qsizetype n)
    {
        const qsizetype used = written();
        qsizetype capacity = qMax<qsizetype>(m_out.size() * 2, 4096);
        while (capacity - used < n)
            capacity *= 2;
        m_out.resize(capacity);
        m_p = reinterpret_cast<Char *>(m_out.data()) + used;
        m_end = reinterpret_cast<Char *>(m_out.data()) + capacity;
    }

    Out m_out;
    QStringView m_rowsKey;
    const JsonIntegerRowSource *m_rows = nullptr;
    bool m_inObject = false;
    Char *m_p = nullptr;
    Char *m_end = nullptr;
};

// The most characters the text of a container can take, so that a large
// text is allocated once: growing copies it, and a page script is tens of
// megabytes. Untouched capacity costs no memory.
qsizetype lengthBound(const QCborContainerPrivate *d)
{
    qsizetype bound = 2;
    if (!d)
        return bound;
    for (qsizetype i = 0; i < d->elements.size(); ++i) {
        const Element &e = d->elements.at(i);
        bound += 1; // a separator
        if (e.flags & Element::IsContainer)
            bound += lengthBound(e.container);
        else if (e.flags & Element::HasByteData)
            bound += 2 + 12 * d->byteData(e)->len; // escaped, as either encoding
        else
            bound += 32;
    }
    return bound;
}

const QCborContainerPrivate *containerOf(const QCborValue &shared)
{
    return QJsonPrivate::Value::container(shared);
}

} // namespace

qsizetype JsonIntegerRowSource::textSizeHint() const
{
    // Brackets and a separator per row, a separator and up to 20 characters per number.
    return 2 + rowCount() * (3 + columnCount() * 21);
}

JsonIntegerRows::JsonIntegerRows(qsizetype rowCount)
{
    auto *rows = new QCborContainerPrivate;
    rows->ref.ref();
    m_rows = rows;
    rows->elements.reserve(rowCount);
}

JsonIntegerRows::~JsonIntegerRows()
{
    adopt(rowsOf(m_rows), QCborValue::Array);
}

void JsonIntegerRows::append(const qint64 *values, qsizetype count)
{
    auto *row = new QCborContainerPrivate;
    row->ref.ref();
    // Owned by the outer array from here on.
    rowsOf(m_rows)->elements.emplaceBack(row, QCborValue::Array);
    if (count == 0)
        return;
    // Written straight into storage of the row's size: appending element by
    // element costs more than all the rest of the row.
    auto storage = QTypedArrayData<Element>::allocate(count);
    Q_CHECK_PTR(storage.second);
    for (qsizetype k = 0; k < count; ++k)
        new (storage.second + k) Element(values[k], QCborValue::Integer);
    row->elements = QList<Element>(QArrayDataPointer<Element>(storage, count));
}

QJsonArray JsonIntegerRows::take()
{
    QCborContainerPrivate *rows = rowsOf(m_rows);
    auto *fresh = new QCborContainerPrivate;
    fresh->ref.ref();
    m_rows = fresh;
    const QCborValue value = adopt(rows, QCborValue::Array);
    if (rows->elements.isEmpty())
        return QJsonArray();
    return QJsonPrivate::Value::fromTrustedCbor(value).toArray();
}

qsizetype lengthBound(const JsonIntegerRowSource *rows)
{
    return rows ? rows->textSizeHint() : 0;
}

QByteArray compactJson(const QJsonObject &object, QStringView rowsKey, const JsonIntegerRowSource *rows)
{
    const QCborValue shared(QCborMap::fromJsonObject(object)); // shares the container
    Writer<QByteArray> writer;
    writer.substitute(rowsKey, rows);
    writer.reserve(lengthBound(rows));
    writer.object(containerOf(shared));
    return writer.take();
}

QString compactJsonString(const QJsonObject &object, QLatin1StringView before, QLatin1StringView after,
                          QStringView rowsKey, const JsonIntegerRowSource *rows)
{
    const QCborValue shared(QCborMap::fromJsonObject(object));
    Writer<QString> writer;
    writer.substitute(rowsKey, rows);
    writer.reserve(before.size() + lengthBound(containerOf(shared)) + lengthBound(rows) + after.size());
    writer.text(before.data(), before.size());
    writer.object(containerOf(shared));
    writer.text(after.data(), after.size());
    return writer.take();
}
