#pragma once

#include <QFunctionPointer>
#include <QLibrary>
#include <QList>
#include <QString>

// Opens a library that is part of this program (a module opened on first use
// so that its dependencies do not load at start): beside the executable first
// (an installed app), then where the build put it. The module is never
// unloaded. Returns its entry points in the order named, or none, with the
// reason in *error, when the module or one of them cannot be found.
QList<QFunctionPointer> openProgramModule(const QString &fileName, const QString &builtPath,
                                          const QList<const char *> &symbols, QString *error,
                                          QLibrary::LoadHints hints = {});
