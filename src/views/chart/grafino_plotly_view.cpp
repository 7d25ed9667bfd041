/*
 * Shows one flight at a time as a chart below an app bar, with a loading and an error page in the
 * same stack. m_load fetches the flight and hands its map to showFlight, which parses it and
 * builds the chart; its changed signal leads to rebuild, which brings the bar, the texts and the
 * visible page in line with the current state. Visible series and the labels switch carry over
 * from flight to flight, while goTo drops the parsed flight and the measure points before the next
 * load.
 */
#include "views/chart/grafino_plotly_view.h"

#include "l10n/app_localizations.h"
#include "services/device/api_service.h"
#include "utils/async/background_task.h"
#include "utils/failures.h"
#include "utils/service_registry.h"
#include "utils/transfer_error.h"
#include "views/chart/flight_chart.h"
#include "views/chart/flight_export_button.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/icons.h"
#include "widgets/page_stack.h"
#include "widgets/plain_label.h"
#include "widgets/progress.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kAppBarHeight = 38;

// A navigation arrow: a disabled one is drawn in the foreground colour at 20 % opacity.
class ArrowButton : public IconButton {
public:
    using IconButton::IconButton;

protected:
    // The base class paints the enabled state; only the disabled icon is drawn here, centred by
    // hand.
    void paintEvent(QPaintEvent *event) override
    {
        if (isEnabled()) {
            IconButton::paintEvent(event);
            return;
        }
        QColor fg = AppTheme::colors().onSurface;
        fg.setAlphaF(0.2f);
        QPainter p(this);
        // The same size as the arrows get from setIconSize in the view's constructor. Change both
        // together, or the icon differs in size between its enabled and disabled state.
        const int size = 32;
        p.drawPixmap((width() - size) / 2, (height() - size) / 2,
                     Icons::pixmap(iconName(), fg, size, devicePixelRatioF()));
    }
};

// The app bar's strip: the surface colour with a hairline below.
class AppBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppColors &c = AppTheme::colors();
        QPainter p(this);
        p.fillRect(rect(), c.surface);
        // Drawn after the fill, which would otherwise cover this last pixel row.
        p.fillRect(QRect(0, height() - 1, width(), 1), c.outlineVariant);
    }
};

} // namespace

// Only sets up widgets and connections; loading waits for the first showEvent.
GrafinoPlotlyView::GrafinoPlotlyView(ServiceRegistry &registry, std::optional<FlightDataMap> flightData,
                                     std::optional<QString> flightId, QString title,
                                     std::optional<QStringList> flightIds, QWidget *parent)
    : QWidget(parent), m_registry(registry),
      m_load(registry.get<ApiService>(), std::move(flightData), std::move(flightId), std::move(title),
             std::move(flightIds))
{
    // The keys are the legend names, as onLegendTap looks them up by the tapped name. "Altitude"
    // has no entry because it is always shown.
    m_seriesVisible = {{QStringLiteral("Throttle In"), true},
                       {QStringLiteral("Throttle Out"), false},
                       {QStringLiteral("Voltage"), false},
                       {QStringLiteral("Current"), false},
                       {QStringLiteral("Energy"), false}};
    // Orientation requests (landscape while shown) mean nothing on the desktop.

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *bar = new AppBar(this);
    bar->setFixedHeight(kAppBarHeight);
    auto *row = new QHBoxLayout(bar);
    // The bottom margin of 1 keeps the buttons off the hairline that AppBar paints there, which
    // leaves 37 of the 38 pixels for buttons 36 high.
    row->setContentsMargins(4, 0, 8, 1);
    row->setSpacing(2);
    m_back = new IconButton(QStringLiteral("arrow_back"), bar);
    m_back->setObjectName(QStringLiteral("backButton"));
    m_back->setIconSize(22);
    m_back->setFixedSize(36, 36);
    m_back->setToolTip(tr("Back"));
    m_prevArrow = new ArrowButton(QStringLiteral("chevron_left"), bar);
    m_nextArrow = new ArrowButton(QStringLiteral("chevron_right"), bar);
    for (IconButton *arrow : {m_prevArrow, m_nextArrow}) {
        arrow->setIconSize(32);
        arrow->setFixedSize(36, 36);
    }
    m_titleLabel = new ElidedLabel(bar);
    m_titleLabel->setFont(AppTheme::font(15, QFont::Medium));
    m_titleLabel->setMaxLines(1);
    m_export = new FlightExportButton(bar);
    m_labelsToggle = new IconButton(QStringLiteral("label"), bar);
    m_resetZoom = new IconButton(QStringLiteral("zoom_out_map"), bar);
    m_resetZoom->setToolTip(QStringLiteral("Reset zoom"));
    // The cast gives the braced list a single element type; with two different pointer types the
    // loop would not compile.
    for (IconButton *action : {static_cast<IconButton *>(m_export), m_labelsToggle, m_resetZoom}) {
        action->setIconSize(22);
        action->setFixedSize(36, 36);
    }
    row->addWidget(m_back);
    row->addSpacing(4);
    row->addWidget(m_prevArrow);
    row->addWidget(m_titleLabel);
    row->addWidget(m_nextArrow);
    // The right arrow follows the title; the room is left after it.
    row->addStretch(1);
    row->addSpacing(8);
    row->addWidget(m_export);
    row->addWidget(m_labelsToggle);
    row->addWidget(m_resetZoom);
    row->addSpacing(4);
    root->addWidget(bar);

    // Holds the loading, error and chart pages; rebuild picks the one to show.
    m_body = new QStackedWidget(this);
    root->addWidget(m_body, 1);

    m_loadingView = new QWidget(m_body);
    auto *loading = new QVBoxLayout(m_loadingView);
    loading->addStretch(1);
    auto *spinner = new CircularProgress(m_loadingView);
    loading->addWidget(spinner, 0, Qt::AlignHCenter);
    loading->addSpacing(16);
    m_loadingText = new QLabel(m_loadingView);
    m_loadingText->setFont(AppTheme::font(14));
    loading->addWidget(m_loadingText, 0, Qt::AlignHCenter);
    loading->addSpacing(6);
    m_byteLabel = new QLabel(m_loadingView);
    m_byteLabel->setFont(AppTheme::font(12));
    loading->addWidget(m_byteLabel, 0, Qt::AlignHCenter);
    loading->addStretch(1);
    m_body->addWidget(m_loadingView);

    m_errorView = new QWidget(m_body);
    auto *errorLayout = new QVBoxLayout(m_errorView);
    errorLayout->setContentsMargins(24, 24, 24, 24);
    m_errorLabel = new PlainLabel(m_errorView);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setFont(AppTheme::font(15));
    errorLayout->addWidget(m_errorLabel);
    m_body->addWidget(m_errorView);

    m_chart = new FlightChart(registry.clock(), m_body);
    m_body->addWidget(m_chart);
    // Has to be set before the first build, since the chart calls it while creating the altitude
    // series. The pointer is only borrowed from the chart.
    m_chart->onAltitudeSeries = [this](QCPAbstractPlottable *series) { m_altitudeController = series; };
    m_chart->onLegendTap = [this](const QString &name) { onLegendTap(name); };
    connect(m_chart, &FlightChart::longPressed, this, &GrafinoPlotlyView::measureAt);

    connect(m_back, &QAbstractButton::clicked, this, [this] {
        // The page on the stack is the chart screen that holds this renderer.
        PageStack::popPageHolding(this);
    });
    // The left arrow raises the index and the right one lowers it, so rebuild enables the left one
    // by canNext() and the right one by canPrev(). At index 3 the left arrow asks for 4.
    connect(m_prevArrow, &QAbstractButton::clicked, this, [this] {
        runInBackground(goTo(navIndex() + 1), QStringLiteral("goTo"));
    });
    connect(m_nextArrow, &QAbstractButton::clicked, this, [this] {
        runInBackground(goTo(navIndex() - 1), QStringLiteral("goTo"));
    });
    connect(m_labelsToggle, &QAbstractButton::clicked, this, &GrafinoPlotlyView::toggleLabels);
    connect(m_resetZoom, &QAbstractButton::clicked, this, &GrafinoPlotlyView::resetZoom);

    // In place before any load can start, as this is how the loaded map reaches the chart.
    m_load.showFlight = [this](const FlightDataMap &map) { showFlight(map); };
    connect(&m_load, &ChartLoad::changed, this, &GrafinoPlotlyView::rebuild);

    // These three use the labels, buttons and pages created above, so they come last.
    applyTheme();
    keepTitleRoom();
    rebuild();
}

GrafinoPlotlyView::~GrafinoPlotlyView() = default;

void GrafinoPlotlyView::keepTitleRoom()
{
    // The right arrow stays under the pointer from flight to flight, and
    // while the next one loads without its date.
    m_titleLabel->keepRoomFor(m_load.titleForms(AppLocalizations::of(this).flightNumber()));
}

void GrafinoPlotlyView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events also come when a hidden view is shown again; the flag keeps that from loading
    // the flight a second time.
    if (m_started)
        return;
    m_started = true;
    // After the first frame.
    QTimer::singleShot(0, this, &GrafinoPlotlyView::startLoad);
}

void GrafinoPlotlyView::startLoad()
{
    runInBackground(m_load.load(), QStringLiteral("load"));
}

// m_parsed is replaced first because the chart is built from it and measureAt later reads its
// samples. The marks follow build, so that they are placed on the new flight's plot.
void GrafinoPlotlyView::showFlight(const FlightDataMap &map)
{
    // A map that does not parse fails the load.
    m_parsed = FlightChartData::parseFlight(map);
    // Each flight animates in on its first draw; zoom, pan and toggles redraw at once.
    m_chart->build(*m_parsed, m_seriesVisible, true);
    m_chart->updateMarks(m_showLabels, m_measure);
}

// A refused index leaves the shown flight untouched. Otherwise the old flight's state is dropped
// before the load starts, so a long press, a label toggle or a zoom reset in the meantime finds no
// parsed flight and leaves the chart alone.
QCoro::Task<void> GrafinoPlotlyView::goTo(int index)
{
    if (!m_load.select(index))
        co_return;
    m_parsed.reset();
    m_altitudeController = nullptr;
    clearMeasure();
    rebuild();
    co_await m_load.load();
}

QString GrafinoPlotlyView::titleText() const
{
    return m_load.titleText(AppLocalizations::of(this).flightNumber());
}

QString GrafinoPlotlyView::byteText() const
{
    return m_load.byteText();
}

// Prefers the translated wording for a known transfer failure and falls back to the raw failure
// text without its exception prefix. Without a failure there is no text at all.
std::optional<QString> GrafinoPlotlyView::error() const
{
    if (!m_load.failure())
        return std::nullopt;
    const std::optional<QString> friendly = friendlyTransferError(m_load.failure(), AppLocalizations::of(this));
    return friendly ? *friendly : withoutExceptionPrefix(failureText(m_load.failure()));
}

// Tells errorText which of the two wordings error() returned, so both have to ask
// friendlyTransferError in the same way.
bool GrafinoPlotlyView::errorIsFriendly() const
{
    return friendlyTransferError(m_load.failure(), AppLocalizations::of(this)).has_value();
}

// Only raw texts get the prefix: "timeout" becomes "Error: timeout", while a friendly sentence
// stays as it is. Empty while nothing has failed.
QString GrafinoPlotlyView::errorText() const
{
    const std::optional<QString> text = error();
    if (!text)
        return {};
    return errorIsFriendly() ? *text : QStringLiteral("Error: ") + *text;
}

// The switch is flipped even when no flight is parsed; showFlight then applies it to the next one.
// rebuild is needed for the button's icon and tooltip.
void GrafinoPlotlyView::toggleLabels()
{
    m_showLabels = !m_showLabels;
    if (m_parsed)
        m_chart->updateMarks(m_showLabels, m_measure);
    rebuild();
}

void GrafinoPlotlyView::resetZoom()
{
    if (m_parsed)
        m_chart->resetZoom();
}

// Turns a long press into a measure point. Only the horizontal place counts: it is converted to a
// time, and the nearest altitude sample is taken. With samples at 10 and 20, a press at 14 picks
// the one at 10. Without a series, a parsed flight or samples, the press does nothing.
void GrafinoPlotlyView::measureAt(QPointF position)
{
    if (!m_altitudeController || !m_parsed || m_parsed->altitude.isEmpty())
        return;
    QCPAxis *keyAxis = m_altitudeController->keyAxis();
    if (!keyAxis)
        return;
    const double x = keyAxis->pixelToCoord(position.x());
    // A coordinate that is not a finite number has no nearest sample.
    if (!std::isfinite(x))
        return;
    const int index = FlightChartData::nearestIndex(m_parsed->altitude, x);
    if (index < 0)
        return;
    registerMeasurePoint(m_parsed->altitude[index]);
}

// Redraws the marks and reports the change itself; rebuild is not needed, as nothing it sets
// depends on the measure points.
void GrafinoPlotlyView::registerMeasurePoint(const FlightPoint &sample)
{
    m_measure.registerPoint(sample);
    m_chart->updateMarks(m_showLabels, m_measure);
    emit stateChanged();
}

// Empties the state without redrawing. goTo relies on the next showFlight to draw the marks from
// the emptied state.
void GrafinoPlotlyView::clearMeasure()
{
    m_measure.clear();
}

// The chart has already flipped the series, so this only records the new state and lets the
// secondary axes follow. A first tap on "Voltage" turns its entry from false to true and shows its
// axis. The map is also what the next build starts from, so the choice outlasts the flight. A name
// without an entry changes nothing in the map.
void GrafinoPlotlyView::onLegendTap(const QString &name)
{
    const auto entry = m_seriesVisible.find(name);
    if (entry != m_seriesVisible.end())
        *entry = !*entry;
    m_chart->syncAxes(m_seriesVisible);
    emit stateChanged();
}

void GrafinoPlotlyView::updateByteLabel()
{
    const QString text = byteText();
    m_byteLabel->setText(text);
    // Hidden when empty, so it takes no room below the loading text.
    m_byteLabel->setVisible(!text.isEmpty());
}

// Derives the widgets from the current state and keeps nothing of its own, so it may be called at
// any time after construction. A new piece of state that shows in the bar or the pages belongs
// here, and whoever changes it has to call this.
void GrafinoPlotlyView::rebuild()
{
    const AppLocalizations &l10n = AppLocalizations::of(this);
    m_titleLabel->setText(titleText());
    m_prevArrow->setVisible(hasNav());
    m_nextArrow->setVisible(hasNav());
    m_prevArrow->setEnabled(canNext());
    m_nextArrow->setEnabled(canPrev());
    // Passed on every time, also when there is no map: that is what disables the export button.
    m_export->setFlightData(m_load.flightData());
    m_export->setFlightNumber(m_load.flightId());
    m_labelsToggle->setIconName(m_showLabels ? QStringLiteral("label") : QStringLiteral("label_off"));
    m_labelsToggle->setToolTip(m_showLabels ? QStringLiteral("Hide labels") : QStringLiteral("Show labels"));
    m_loadingText->setText(l10n.loading());
    updateByteLabel();
    m_errorLabel->setText(errorText());
    // A flight without samples draws bare axes; the plot says why.
    m_chart->setNote(m_parsed && m_parsed->altitude.isEmpty() ? l10n.flightNoData() : QString());
    // Loading is tested before failure, so the error page appears only once no load is running.
    if (isLoading())
        m_body->setCurrentWidget(m_loadingView);
    else if (m_load.failure())
        m_body->setCurrentWidget(m_errorView);
    else
        m_body->setCurrentWidget(m_chart);
    // Sent last, so that listeners find the widgets already up to date.
    emit stateChanged();
}

// Each palette is copied and changed in one role, which leaves its other colours as they were. The
// view fills its own background, since a plain QWidget would not paint the Window colour
// otherwise.
void GrafinoPlotlyView::applyTheme()
{
    const AppColors &c = AppTheme::colors();
    QPalette bytes = m_byteLabel->palette();
    bytes.setColor(QPalette::WindowText, c.onSurfaceVariant);
    m_byteLabel->setPalette(bytes);
    QPalette error = m_errorLabel->palette();
    error.setColor(QPalette::WindowText, c.error);
    m_errorLabel->setPalette(error);
    QPalette page = palette();
    page.setColor(QPalette::Window, c.background);
    setPalette(page);
    setAutoFillBackground(true);
}

void GrafinoPlotlyView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Our own setPalette sends PaletteChange; a theme switch sends this one.
    if (event->type() == QEvent::ApplicationPaletteChange)
        applyTheme();
    if (event->type() == QEvent::LanguageChange) {
        // The title forms contain translated text, so the reserved width is worked out anew before
        // rebuild sets the title.
        keepTitleRoom();
        rebuild();
    }
}
