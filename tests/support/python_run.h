#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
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

// A form body as Python's urllib.parse.parse_qs reads it (blank values kept,
// strict): each key to the list of its values.
inline QJsonObject pythonParseQs(const QByteArray &body)
{
    static const char script[] = R"(import sys, json, urllib.parse
print(json.dumps(urllib.parse.parse_qs(sys.stdin.read(), keep_blank_values=True, strict_parsing=True)))
)";
    return QJsonDocument::fromJson(runPython(script, {}, body)).object();
}
