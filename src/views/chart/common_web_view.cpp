#include "views/chart/common_web_view.h"

#include <QVBoxLayout>

CommonWebView::CommonWebView(QString assetPath, WebViewImpl::CreatedCallback onWebViewCreated, QWidget *parent)
    : QWidget(parent), m_impl(new WebViewImpl(std::move(assetPath), std::move(onWebViewCreated), this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_impl);
}
