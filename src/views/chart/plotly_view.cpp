/*
 * Hosts one of two chart renderers as its only laid-out child and replaces it when the setting
 * flips. The constructor's arguments are kept as constant members, so every replacement is built
 * from the same flight, title and list, and nothing is carried over from the renderer it replaces.
 */
#include "views/chart/plotly_view.h"

#include "services/prefs/settings_service.h"
#include "utils/service_registry.h"
#include "views/chart/grafino_plotly_view.h"
#include "views/chart/web_view_plotly_view.h"

#include "widgets/back_request.h"
#include "widgets/page_stack.h"

#include <QVBoxLayout>

PlotlyView::PlotlyView(ServiceRegistry &registry, std::optional<FlightDataMap> flightData,
                       std::optional<QString> flightId, QString title, std::optional<QStringList> flightIds,
                       QWidget *parent)
    : QWidget(parent), m_registry(registry), m_flightData(std::move(flightData)), m_flightId(std::move(flightId)),
      m_title(std::move(title)), m_flightIds(std::move(flightIds))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto &settings = registry.get<SettingsService>();
    m_usePlotly = settings.usePlotly();
    showRenderer();
    connect(&settings, &Notifier::changed, this, [this, &settings] {
        // The signal does not say which setting changed; without this check any other change would
        // rebuild the renderer and lose what the user had done in it.
        if (settings.usePlotly() == m_usePlotly)
            return;
        m_usePlotly = settings.usePlotly();
        showRenderer();
    });
    // The ways back leave the chart, whichever renderer has the keys (the
    // router takes them on their way in, before the web view keeps them).
    new BackRequestHandler(this, [this] { leave(); });
}

void PlotlyView::leave()
{
    if (!PageStack::popPageHolding(this))
        close();
}

void PlotlyView::showRenderer()
{
    // Deleted at once, so the two renderers never exist side by side; deletion also takes the old
    // one out of the layout.
    if (m_renderer)
        delete m_renderer;
    m_renderer = makeRenderer(m_usePlotly, m_registry, m_flightData, m_flightId, m_title, m_flightIds, this);
    layout()->addWidget(m_renderer);
    // A child added to a parent already on screen stays hidden until shown. In the constructor the
    // page is not visible yet, and the child appears together with it.
    if (isVisible())
        m_renderer->show();
}

QWidget *PlotlyView::makeRenderer(bool usePlotly, ServiceRegistry &registry,
                                  const std::optional<FlightDataMap> &flightData,
                                  const std::optional<QString> &flightId, const QString &title,
                                  const std::optional<QStringList> &flightIds, QWidget *parent)
{
    if (usePlotly)
        return new WebViewPlotlyView(registry, flightData, flightId, title, flightIds, parent);
    return new GrafinoPlotlyView(registry, flightData, flightId, title, flightIds, parent);
}
