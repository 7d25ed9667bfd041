#pragma once

#include "modules/webengine/web_page_host.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QVariant>

// Runs a script in the page and returns its result, spinning the event loop
// until the page answers (20 s at most).
inline QVariant evaluate(WebPageHost *page, const QString &script)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant &value) {
        result = value;
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!done)
        qWarning("no answer from the page to %s", qPrintable(script));
    return result;
}
