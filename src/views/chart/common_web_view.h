#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class WebPageHost;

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

// The desktop web view: a page of the web engine module (opened with the
// first view) that gets its content after it has been shown for the first
// time. Its temporary page folders go with it.
class WebViewImpl : public QWidget {
    Q_OBJECT
public:
    using CreatedCallback = std::function<void(CommonWebViewController &)>;

    WebViewImpl(QString assetPath, CreatedCallback onWebViewCreated, QWidget *parent = nullptr);
    ~WebViewImpl() override;

    // None when the web engine module could not be opened.
    WebPageHost *page() const;
    // The folders made by loadAsset so far (the last one holds the open page).
    QStringList pageFolders() const;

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
