#pragma once

#include <QColor>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>

class QWidget;

// One web page in a widget, as the web engine module provides it. The app
// links no web engine: it opens the module on first use and talks to the page
// through this interface only (plain virtuals and callbacks, nothing that needs
// the module's meta-objects).
class WebPageHost {
public:
    virtual ~WebPageHost() = default;

    // The widget that shows the page; it owns this host (deleting it deletes the host).
    virtual QWidget *widget() = 0;

    // The result reaches done on the event loop, unless the page is gone first.
    virtual void runJavaScript(const QString &script, std::function<void(const QVariant &result)> done) = 0;
    // A script that runs in every document before the page's own scripts; one of a name.
    virtual void setStartScript(const QString &name, const QString &source) = 0;
    virtual void setPageBackground(const QColor &color) = 0;
    virtual QColor pageBackground() const = 0;
    // Opens the URL; it is the only one the page may show from then on.
    virtual void open(const QUrl &url) = 0;
    virtual QUrl url() const = 0;
    virtual QUrl allowedUrl() const = 0;
    virtual void reload() = 0;

    // Every completed load, with its outcome.
    std::function<void(bool ok)> onLoadFinished;
    // A navigation (a link, a script) away from the allowed URL, refused.
    std::function<void(const QUrl &url)> onNavigationRefused;
    // A notice the page's own scripts left for the app: a console line of
    // theirs that starts with kNoticePrefix, handed over without the prefix
    // once the view has drawn the page's next frame (so a notice that the
    // page has drawn holds for the view too).
    std::function<void(const QString &notice)> onNotice;

    static inline const QString kNoticePrefix = QStringLiteral("altrova:");
};

// The module's one entry point.
using CreateWebPageHostFunction = WebPageHost *(*)(QWidget *parent);
inline constexpr const char *kCreateWebPageHostSymbol = "altrova_create_web_page_host";
