#pragma once

// Firmware-style ZIP archives made at test time by tools nobody here wrote:
// Info-ZIP's zip, 7-Zip and Python's zipfile.

#include "support/python_run.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtDebug>

using ZipTree = QList<QPair<QString, QByteArray>>;

// Bytes that deflate shrinks but that are not all alike, so a wrong key or a
// flipped byte shows.
inline QByteArray firmwareLikeBytes(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray out;
    out.reserve(size);
    while (out.size() < size) {
        if (random.bounded(4) == 0)
            out.append(QByteArrayLiteral("ALTROVA-IMAGE-BLOCK-"));
        else
            out.append(char(random.bounded(256)));
    }
    out.truncate(size);
    return out;
}

// Writes the files under root, creating their folders.
inline void writeZipTree(const QString &root, const ZipTree &files)
{
    for (const auto &[path, bytes] : files) {
        const QString full = root + QLatin1Char('/') + path;
        QDir().mkpath(QFileInfo(full).path());
        QFile f(full);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qWarning() << "cannot write" << full;
    }
}

inline bool runArchiver(const QString &workDir, const QString &program, const QStringList &arguments,
                        QByteArray *output = nullptr, bool warnOnFailure = true)
{
    QProcess p;
    p.setWorkingDirectory(workDir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForStarted(30000) || !p.waitForFinished(120000)) {
        qWarning() << program << "did not run";
        return false;
    }
    const QByteArray out = p.readAll();
    if (output)
        *output = out;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (warnOnFailure)
            qWarning() << program << arguments << "failed:" << out;
        return false;
    }
    return true;
}

// Writes the files in a fresh folder and archives the given paths (in that
// order) with "zip" (options such as -P pw, -0) or "7z" (such as -ppw,
// -mem=AES256, -mx=0). Empty on failure.
inline QByteArray makeZip(const ZipTree &files, const QString &tool, const QStringList &options,
                          QStringList paths = {})
{
    QTemporaryDir dir;
    writeZipTree(dir.path(), files);
    if (paths.isEmpty()) {
        for (const auto &file : files)
            paths << file.first;
    }
    const QString out = dir.filePath(QStringLiteral("out.zip"));
    QStringList args;
    if (tool == QLatin1String("zip"))
        args << QStringLiteral("-q") << QStringLiteral("-X") << options << out << paths;
    else
        args << QStringLiteral("a") << QStringLiteral("-tzip") << QStringLiteral("-bd") << options << out << paths;
    if (!runArchiver(dir.path(), tool, args))
        return {};
    QFile f(out);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// 7-Zip's own test of an archive (with the password, when given); quiet
// when a damaged archive is expected to fail it.
inline bool sevenZipTests(const QByteArray &zip, const QString &password = {}, bool quiet = false)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.zip"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(zip) != zip.size())
        return false;
    f.close();
    QStringList args{QStringLiteral("t"), QStringLiteral("-bd"), QStringLiteral("-p") + password, path};
    return runArchiver(dir.path(), QStringLiteral("7z"), args, nullptr, !quiet);
}

// An archive written by Python's zipfile with the names exactly as given
// (backslashes stay backslashes); stored when deflate is false.
inline QByteArray pythonZip(const ZipTree &files, bool deflate = true)
{
    QByteArray input;
    for (const auto &[name, bytes] : files)
        input += name.toUtf8().toHex() + ' ' + bytes.toHex() + '\n';
    const char *script = R"(
import io, sys, zipfile
buf = io.BytesIO()
method = zipfile.ZIP_DEFLATED if sys.argv[1] == "1" else zipfile.ZIP_STORED
with zipfile.ZipFile(buf, "w", method) as z:
    for line in sys.stdin.read().split("\n"):
        if line:
            name, data = line.split(" ")
            z.writestr(bytes.fromhex(name).decode(), bytes.fromhex(data))
sys.stdout.buffer.write(buf.getvalue())
)";
    return runPython(script, {deflate ? QStringLiteral("1") : QStringLiteral("0")}, input);
}

// A wrong password among "w0", "w1", ... that passes the one-byte check of
// the ZipCrypto entry (Python's zipfile opens the entry with it); empty when
// none is found.
inline QString zipCryptoImpostor(const QByteArray &zip, const QString &entryName)
{
    const char *script = R"(
import io, sys, zipfile
z = zipfile.ZipFile(io.BytesIO(sys.stdin.buffer.read()))
for i in range(20000):
    pw = "w%d" % i
    try:
        z.open(sys.argv[1], pwd=pw.encode()).close()
    except RuntimeError:
        continue
    except Exception:
        pass
    print(pw)
    break
)";
    return QString::fromUtf8(runPython(script, {entryName}, zip)).trimmed();
}

// The archive with one byte flipped in the middle of the entry's stored data.
inline QByteArray withFlippedDataByte(const QByteArray &zip, const QString &entryName)
{
    const char *script = R"(
import io, struct, sys, zipfile
data = bytearray(sys.stdin.buffer.read())
info = zipfile.ZipFile(io.BytesIO(bytes(data))).getinfo(sys.argv[1])
n, e = struct.unpack("<HH", data[info.header_offset + 26:info.header_offset + 30])
at = info.header_offset + 30 + n + e + info.compress_size // 2
data[at] ^= 0x5A
sys.stdout.buffer.write(bytes(data))
)";
    return runPython(script, {entryName}, zip);
}
