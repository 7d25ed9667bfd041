#pragma once

#include "widgets/dialogs.h"

#include <QString>
#include <QWidget>

// The visible in-window dialog of that object name, or null.
inline AppDialog *visibleDialog(const QWidget *window, const QString &name)
{
    for (AppDialog *d : window->findChildren<AppDialog *>(name))
        if (d->isVisible())
            return d;
    return nullptr;
}

// How many in-window dialogs are open.
inline int openDialogCount(const QWidget *window)
{
    int n = 0;
    for (AppDialog *d : window->findChildren<AppDialog *>())
        n += d->isVisible() ? 1 : 0;
    return n;
}
