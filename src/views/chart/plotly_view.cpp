#include "views/chart/plotly_view.h"

#include "services/prefs/settings_service.h"
#include "utils/service_registry.h"
#include "views/chart/grafino_plotly_view.h"
#include "views/chart/web_view_plotly_view.h"

#include "widgets/page_stack.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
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
        if (settings.usePlotly() == m_usePlotly)
            return;
        m_usePlotly = settings.usePlotly();
        showRenderer();
    });
    // The web view keeps the keys and buttons it is given to itself, so the
    // ways back are caught on their way in, whichever renderer has them.
    qApp->installEventFilter(this);
}

void PlotlyView::leave()
{
    if (!PageStack::popPageHolding(this))
        close();
}

bool PlotlyView::isBackRequest(QObject *watched, QEvent *event) const
{
    bool back = false;
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        back = key == Qt::Key_Escape || key == Qt::Key_Back;
    } else if (event->type() == QEvent::MouseButtonPress) {
        back = static_cast<QMouseEvent *>(event)->button() == Qt::BackButton;
    }
    if (!back || !watched->isWidgetType())
        return false;
    auto *target = static_cast<QWidget *>(watched);
    if (target != this && !isAncestorOf(target))
        return false;
    // Only the page the user sees; a page below it keeps still.
    const PageStack *stack = PageStack::of(this);
    return isVisible() && (!stack || stack->top() == this);
}

bool PlotlyView::eventFilter(QObject *watched, QEvent *event)
{
    if (isBackRequest(watched, event)) {
        leave();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void PlotlyView::showRenderer()
{
    if (m_renderer)
        delete m_renderer;
    m_renderer = makeRenderer(m_usePlotly, m_registry, m_flightData, m_flightId, m_title, m_flightIds, this);
    layout()->addWidget(m_renderer);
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
