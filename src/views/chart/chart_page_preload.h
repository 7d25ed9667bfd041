#pragma once

#include "utils/async/clock.h"
#include "views/chart/web_view_impl.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>

class PageStack;
class ServiceRegistry;
class SettingsService;
class QWidget;

// The chart page of a window, opened before the tap that shows a chart: a
// view that opens charts (the flight tab, the flights list) asks for it when
// it is shown, and the next chart screen of that window takes the page, loaded
// or still loading, instead of opening one of its own. Opening the page opens
// the web engine module too, so the first chart does not wait for either.
// Nothing is opened while the "usePlotly" setting is off, and a page kept is
// dropped when it is switched off. The window's page stack owns the preload
// and the page it keeps.
class ChartPagePreload : public QObject {
    Q_OBJECT
public:
    // From the view's show to the page's opening: the view draws its first
    // frame before the module's loading holds the event loop.
    static constexpr std::chrono::milliseconds kDelay{300};

    // Gives the window's pages a preload (once; the same one again after that).
    static ChartPagePreload *install(PageStack &pages, ServiceRegistry &registry);
    // The preload of the window that holds the widget; none when it has none.
    static ChartPagePreload *of(const QWidget *context);

    // Asks for a page, kDelay from now, unless one is kept or on its way.
    static void prepare(const QWidget *context);
    // The kept page for the asset (the caller moves it into its widget and
    // adopts it), or none: none kept, another asset, or a page that failed.
    static WebViewImpl *take(const QWidget *context, const QString &assetPath);

    void prepare();
    WebViewImpl *take(const QString &assetPath);

    // The page kept for the next chart, if any.
    WebViewImpl *page() const { return m_page; }
    bool isPending() const { return m_delay && m_delay->isActive(); }

private:
    ChartPagePreload(PageStack &pages, ServiceRegistry &registry);
    void open();
    void drop();

    PageStack &m_pages;
    SettingsService &m_settings;
    Clock &m_clock;
    Timer m_delay;
    QPointer<WebViewImpl> m_page;
    // The web engine module could not be opened: no page will come.
    bool m_unavailable = false;
};
