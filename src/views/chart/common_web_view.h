#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>

#include <functional>
#include <memory>

class QWebEngineView;

// What the user of a CommonWebView may do with its page.
class CommonWebViewController {
public:
    virtual ~CommonWebViewController() = default;

    // Completes when the script has run; its result is dropped. Does nothing
    // once the web view is gone.
    virtual QCoro::Task<void> runJavaScript(QString script) = 0;
    // Copies the page and its companion files into a new temporary folder and
    // opens the copy. Failures end in one log line, nothing else.
    virtual QCoro::Task<void> loadAsset() = 0;

    // Called on every completed page load.
    std::function<void()> onPageFinished;
};

// The page that shows the chart: it stays on its own file and never follows
// a link or a script elsewhere.
class LocalPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit LocalPage(QObject *parent = nullptr);

    // The one URL the page may show (empty: none yet).
    void setAllowedUrl(const QUrl &url) { m_allowedUrl = url; }
    const QUrl &allowedUrl() const { return m_allowedUrl; }

signals:
    void navigationRefused(const QUrl &url);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    QUrl m_allowedUrl;
};

// The desktop web view: a Qt WebEngine view that gets its page after it has
// been shown for the first time. Its temporary page folders go with it.
class WebViewImpl : public QWidget {
    Q_OBJECT
public:
    using CreatedCallback = std::function<void(CommonWebViewController &)>;

    WebViewImpl(QString assetPath, CreatedCallback onWebViewCreated, QWidget *parent = nullptr);
    ~WebViewImpl() override;

    QWebEngineView *webEngineView() const { return m_view; }
    LocalPage *page() const { return m_page; }
    // The folders made by loadAsset so far (the last one holds the open page).
    QStringList pageFolders() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    class Wrapper;

    void initialise();

    QString m_assetPath;
    CreatedCallback m_onWebViewCreated;
    QWebEngineView *m_view;
    LocalPage *m_page;
    std::shared_ptr<Wrapper> m_wrapper;
    bool m_shown = false;
};

// Shows one local page and hands its controller to onWebViewCreated once the
// view is ready, before the page is opened.
class CommonWebView : public QWidget {
    Q_OBJECT
public:
    CommonWebView(QString assetPath, WebViewImpl::CreatedCallback onWebViewCreated, QWidget *parent = nullptr);

    WebViewImpl *impl() const { return m_impl; }

private:
    WebViewImpl *m_impl;
};

// The file URL of a page in a folder. A path with backslashes (C:\Temp\x)
// gives file:///C:/Temp/x/plotly.html; "#", "%" and blanks are encoded.
QUrl pageFileUrl(const QString &folder, const QString &fileName);

// The page (an asset path such as "assets/js/plotly.html") and the files
// copied beside it, in copy order, as resource paths.
QStringList chartPageAssets(const QString &assetPath);
