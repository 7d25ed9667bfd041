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
