#pragma once

#include "views/chart/web_view_impl.h"

#include <QString>
#include <QWidget>

// Shows one local page and hands its controller to onWebViewCreated once the
// view is ready, before the page is opened. A web view under a window whose
// preload keeps the page (ChartPagePreload) takes that page: then the page
// may be open, or loaded, by the time the controller comes.
class CommonWebView : public QWidget {
    Q_OBJECT
public:
    CommonWebView(QString assetPath, WebViewImpl::CreatedCallback onWebViewCreated, QWidget *parent = nullptr);

    WebViewImpl *impl() const { return m_impl; }

private:
    WebViewImpl *m_impl;
};
