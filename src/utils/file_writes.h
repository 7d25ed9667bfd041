#pragma once

#include <QByteArray>
#include <QString>

// Writes the whole file or nothing: the old file stays in place unless every
// byte reached the disk. Throws GeneralException with the path and the reason.
void writeFileAtomically(const QString &path, const QByteArray &bytes);
