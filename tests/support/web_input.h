#pragma once

#include "modules/webengine/web_page_host.h"

#include <QTest>
#include <QWidget>

// The widget that takes a web page's keyboard and pointer: the engine's view
// inside the host hands its input to a proxy of its own, made once the page
// has something to draw. Events sent there reach the page as a user's would.
inline QWidget *webInputTarget(WebPageHost *page, int ms = 20000)
{
    QWidget *web = page ? page->widget() : nullptr;
    if (!web)
        return nullptr;
    QWidget *proxy = nullptr;
    const auto found = [web, &proxy] {
        for (QWidget *w : web->findChildren<QWidget *>()) {
            if (w->focusProxy())
                proxy = w->focusProxy();
        }
        return proxy != nullptr;
    };
    return QTest::qWaitFor(found, ms) ? proxy : nullptr;
}
