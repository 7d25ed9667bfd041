/*
 * Reads typed values out of a QVariantMap and refuses anything that does not match exactly,
 * instead of letting QVariant convert it. Each typed reader goes through required(), which rejects
 * an absent or null key, then checks the stored metatype and ends in bad() on a mismatch. The
 * optional readers ask isNone() first and hand over to the strict reader, so only absence is
 * forgiven, not a wrong type. There is no shared state.
 */
#include "flasher/models/map_reading.h"

#include <QStringList>

namespace {

// Being noreturn, it lets the callers go on after their check without an else or a dummy return.
[[noreturn]] void bad(const QString &key)
{
    throw ReportFormatException(QStringLiteral("Campo ausente o de tipo incorrecto: ") + key + QStringLiteral("."));
}

// The reference points into the caller's map, so it is good only while that map lives unchanged.
const QVariant &required(const QVariantMap &map, const QString &key)
{
    const auto it = map.constFind(key);
    if (it == map.constEnd() || it->isNull())
        bad(key);
    return *it;
}

// The writers store int, quint32 and qint64 values, which arrive under different metatypes, so
// every listed width counts as an integer. Text such as "12", doubles and booleans do not, though
// QVariant could convert them.
bool isIntegerType(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

} // namespace

namespace MapReading {

qint64 integer(const QVariantMap &map, const QString &key)
{
    const QVariant &value = required(map, key);
    if (!isIntegerType(value))
        bad(key);
    return value.toLongLong();
}

// The range test runs on the 64-bit value, before narrowing could wrap it: 4294967295 passes,
// while 4294967296 and -1 throw.
quint32 unsigned32(const QVariantMap &map, const QString &key)
{
    const qint64 value = integer(map, key);
    if (value < 0 || value > qint64(0xFFFFFFFFu))
        bad(key);
    return quint32(value);
}

QString text(const QVariantMap &map, const QString &key)
{
    const QVariant &value = required(map, key);
    if (value.metaType().id() != QMetaType::QString)
        bad(key);
    return value.toString();
}

QByteArray bytes(const QVariantMap &map, const QString &key)
{
    const QVariant &value = required(map, key);
    if (value.metaType().id() != QMetaType::QByteArray)
        bad(key);
    return value.toByteArray();
}

QStringList texts(const QVariantMap &map, const QString &key)
{
    const QVariant &value = required(map, key);
    // A list of texts may arrive as a QStringList or as a generic QVariantList, and both are
    // accepted.
    if (value.metaType().id() == QMetaType::QStringList)
        return value.toStringList();
    if (value.metaType().id() != QMetaType::QVariantList)
        bad(key);
    QStringList out;
    for (const QVariant &item : value.toList()) {
        // One item of another type rejects the whole list, so a caller never gets a shortened one.
        // An empty list gives an empty result.
        if (item.metaType().id() != QMetaType::QString)
            bad(key);
        out.append(item.toString());
    }
    return out;
}

QVariantList list(const QVariantMap &map, const QString &key)
{
    const QVariant &value = required(map, key);
    if (value.metaType().id() != QMetaType::QVariantList)
        bad(key);
    return value.toList();
}

QVariantMap map(const QVariantMap &map, const QString &key)
{
    const QVariant &value = required(map, key);
    if (value.metaType().id() != QMetaType::QVariantMap)
        bad(key);
    return value.toMap();
}

bool isNone(const QVariantMap &map, const QString &key)
{
    const auto it = map.constFind(key);
    return it == map.constEnd() || it->isNull();
}

// A key that holds text still throws here; none stands for absent or null alone.
std::optional<qint64> optionalInteger(const QVariantMap &map, const QString &key)
{
    if (isNone(map, key))
        return std::nullopt;
    return integer(map, key);
}

std::optional<QString> optionalText(const QVariantMap &map, const QString &key)
{
    if (isNone(map, key))
        return std::nullopt;
    return text(map, key);
}

} // namespace MapReading
