#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtDebug>

// Runs a Python 3 script given as text with its arguments and standard input;
// its standard output, or an empty array (with a warning) when it fails.
inline QByteArray runPython(const char *script, const QStringList &arguments = {}, const QByteArray &input = {})
{
    QProcess p;
    p.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), QString::fromUtf8(script)} + arguments);
    if (!p.waitForStarted(30000)) {
        qWarning() << "python3 did not start";
        return {};
    }
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning() << "python3 failed:" << p.readAllStandardError();
        return {};
    }
    return p.readAllStandardOutput();
}
