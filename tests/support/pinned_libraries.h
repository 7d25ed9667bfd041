#pragma once

#include "support/mapped_libraries.h"

#include <QStringList>

#include <dlfcn.h>

// Keeps the shared objects mapped into this process whose file name holds one
// of the texts loaded until the process exits, and gives the paths pinned. A
// library that is unloaded before the leak check takes its globals with it:
// what they still pointed to is then reported as leaked, from an unknown
// module that no suppression can name.
inline QStringList pinLoadedLibraries(const QStringList &names)
{
    QStringList pinned;
    for (const QString &name : names) {
        for (const QString &path : mappedLibraries(name)) {
            // NOLOAD: only a library that is there already; NODELETE: its
            // last dlclose leaves it mapped.
            if (dlopen(path.toLocal8Bit().constData(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
                pinned << path;
        }
    }
    return pinned;
}
