#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

// The shared objects mapped into this process whose file name holds the text.
inline QStringList mappedLibraries(const QString &name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList found;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QString path = QString::fromUtf8(line.mid(line.indexOf('/')));
        if (line.contains('/') && path.section(u'/', -1).contains(name) && !found.contains(path))
            found << path;
    }
    return found;
}
