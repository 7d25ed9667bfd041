#include "views/chart/common_web_view.h"

#include "views/chart/chart_page_preload.h"

#include <QVBoxLayout>

CommonWebView::CommonWebView(QString assetPath, WebViewImpl::CreatedCallback onWebViewCreated, QWidget *parent)
    : QWidget(parent)
{
    // The window's page opened ahead, when it keeps one; else a page of our own.
    m_impl = ChartPagePreload::take(parent, assetPath);
    if (m_impl) {
        m_impl->setParent(this);
        m_impl->adopt(std::move(onWebViewCreated));
        m_impl->show();
    } else {
        m_impl = new WebViewImpl(std::move(assetPath), std::move(onWebViewCreated), this);
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_impl);
}
