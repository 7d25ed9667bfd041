#include "views/chart/chart_page_preload.h"

#include "services/prefs/settings_service.h"
#include "utils/service_registry.h"
#include "views/chart/web_view_impl.h"
#include "views/chart/web_view_plotly_view.h"
#include "widgets/page_stack.h"

ChartPagePreload::ChartPagePreload(PageStack &pages, ServiceRegistry &registry)
    : QObject(&pages), m_pages(pages), m_settings(registry.get<SettingsService>()), m_clock(registry.clock())
{
    connect(&m_settings, &Notifier::changed, this, [this] {
        if (!m_settings.usePlotly())
            drop();
    });
}

ChartPagePreload *ChartPagePreload::install(PageStack &pages, ServiceRegistry &registry)
{
    if (ChartPagePreload *existing = pages.findChild<ChartPagePreload *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new ChartPagePreload(pages, registry);
}

ChartPagePreload *ChartPagePreload::of(const QWidget *context)
{
    // The page stack itself, or the one above the widget.
    const PageStack *pages = qobject_cast<const PageStack *>(context);
    if (!pages)
        pages = PageStack::of(context);
    return pages ? pages->findChild<ChartPagePreload *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void ChartPagePreload::prepare(const QWidget *context)
{
    if (ChartPagePreload *preload = of(context))
        preload->prepare();
}

WebViewImpl *ChartPagePreload::take(const QWidget *context, const QString &assetPath)
{
    ChartPagePreload *preload = of(context);
    return preload ? preload->take(assetPath) : nullptr;
}

void ChartPagePreload::prepare()
{
    if (m_unavailable || m_page || isPending() || !m_settings.usePlotly())
        return;
    // The timer goes with this object.
    m_delay = m_clock.singleShot(kDelay, [this] { open(); });
}

void ChartPagePreload::open()
{
    if (m_page || !m_settings.usePlotly())
        return;
    WebViewImpl *page = WebViewImpl::preload(WebViewPlotlyView::kAssetPath, &m_pages);
    if (!page->page()) {
        // Logged by the view; asking again would only log it again.
        m_unavailable = true;
        delete page;
        return;
    }
    m_page = page;
}

WebViewImpl *ChartPagePreload::take(const QString &assetPath)
{
    // A tap before the page was asked for: that chart opens its own, and the
    // view asks again when it is shown again.
    m_delay.reset();
    if (!m_page || assetPath != m_page->assetPath())
        return nullptr;
    WebViewImpl *page = m_page;
    m_page = nullptr;
    if (page->pageFailed()) {
        // A page of the chart's own tries again.
        delete page;
        return nullptr;
    }
    return page;
}

void ChartPagePreload::drop()
{
    m_delay.reset();
    delete m_page.data();
}
