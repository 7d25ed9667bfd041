/*
 * Saves through a temporary file that takes the target's place only on commit.
 */
#include "utils/file_writes.h"

#include "utils/failures.h"

#include <QDir>
#include <QSaveFile>

void writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // Copies the reason before cancelling, then throws, so no step after a failed one runs.
    const auto fail = [&] {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw GeneralException(QDir::toNativeSeparators(path) + QStringLiteral(": ") + reason);
    };
    if (!file.open(QIODevice::WriteOnly))
        fail();
    if (file.write(bytes) != bytes.size())
        fail();
    if (!file.commit())
        fail();
}
