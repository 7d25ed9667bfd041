#pragma once

#include "views/chart/common_web_view_controller.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class WebPageHost;

// The desktop web view: a page of the web engine module (opened with the
// first view) that gets its content after it has been shown for the first
// time. Its temporary page folders go with it.
//
// A view may also be opened ahead of its user (preload): it is made hidden and
// opens its page at once, and the user it is handed to later (adopt) hears of
// it as of a new view: the controller after its first show, then the page's
// completed load, at once when the page has loaded already.
class WebViewImpl : public QWidget {
    Q_OBJECT
public:
    using CreatedCallback = std::function<void(CommonWebViewController &)>;

    WebViewImpl(QString assetPath, CreatedCallback onWebViewCreated, QWidget *parent = nullptr);
    ~WebViewImpl() override;

    // A hidden view that opens its page now, for a user to come.
    static WebViewImpl *preload(QString assetPath, QWidget *parent);
    // Hands a preloaded view to its user; it has been moved into the user's
    // widget. The page is opened again when the theme or the language changed
    // since it was opened.
    void adopt(CreatedCallback onWebViewCreated);

    const QString &assetPath() const { return m_assetPath; }
    // None when the web engine module could not be opened.
    WebPageHost *page() const;
    // The folders made by loadAsset so far (the last one holds the open page).
    QStringList pageFolders() const;
    // The page has completed its load, and the load succeeded.
    bool pageLoaded() const;
    // The page could not be opened, or its first load failed.
    bool pageFailed() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    class Wrapper;

    void initialise();

    QString m_assetPath;
    CreatedCallback m_onWebViewCreated;
    WebPageHost *m_page;
    QPointer<QWidget> m_pageWidget;
    std::shared_ptr<Wrapper> m_wrapper;
    bool m_shown = false;
    bool m_preloaded = false;
};
