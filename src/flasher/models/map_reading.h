#pragma once

#include "flasher/flasher_exception.h"

#include <QVariantMap>

#include <optional>

// A map that does not have the shape its writer gives it.
class ReportFormatException : public FlasherException {
public:
    using FlasherException::FlasherException;
    QString typeName() const override { return QStringLiteral("ReportFormatException"); }
};

// Typed reads of the maps that carry reports between threads. A key that is
// missing or holds another type throws ReportFormatException.
namespace MapReading {
qint64 integer(const QVariantMap &map, const QString &key);
quint32 unsigned32(const QVariantMap &map, const QString &key);
QString text(const QVariantMap &map, const QString &key);
QByteArray bytes(const QVariantMap &map, const QString &key);
QStringList texts(const QVariantMap &map, const QString &key);
QVariantList list(const QVariantMap &map, const QString &key);
QVariantMap map(const QVariantMap &map, const QString &key);
// Present and null (or absent) gives none.
std::optional<qint64> optionalInteger(const QVariantMap &map, const QString &key);
std::optional<QString> optionalText(const QVariantMap &map, const QString &key);
bool isNone(const QVariantMap &map, const QString &key);
} // namespace MapReading
