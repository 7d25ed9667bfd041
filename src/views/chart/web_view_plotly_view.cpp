#include "views/chart/web_view_plotly_view.h"

#include "l10n/app_localizations.h"
#include "services/device/api_service.h"
#include "utils/async/background_task.h"
#include "utils/failures.h"
#include "utils/service_registry.h"
#include "utils/transfer_error.h"
#include "views/chart/common_web_view.h"
#include "views/chart/flight_export_button.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/icons.h"
#include "widgets/page_stack.h"
#include "widgets/plain_label.h"
#include "widgets/progress.h"
#include "widgets/view_guard.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {
constexpr int kAppBarHeight = 38;
constexpr int kArrowSize = 32;

// A title-row arrow: a disabled one stays in the text colour at 20 % opacity.
class NavArrow : public QAbstractButton {
public:
    NavArrow(QString iconName, QWidget *parent) : QAbstractButton(parent), m_iconName(std::move(iconName))
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    QSize sizeHint() const override { return {kArrowSize + 4, kAppBarHeight}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QColor fg = AppTheme::colors().onSurface;
        if (!isEnabled())
            fg.setAlphaF(0.2);
        QPainter p(this);
        p.drawPixmap((width() - kArrowSize) / 2, (height() - kArrowSize) / 2,
                     Icons::pixmap(m_iconName, fg, kArrowSize, devicePixelRatioF()));
    }

private:
    QString m_iconName;
};

} // namespace

WebViewPlotlyView::WebViewPlotlyView(ServiceRegistry &registry, std::optional<FlightDataMap> flightData,
                                     std::optional<QString> flightId, QString title,
                                     std::optional<QStringList> flightIds, QWidget *parent)
    : WebViewPlotlyView(registry, std::move(flightData), std::move(flightId), std::move(title), std::move(flightIds),
                        BodyFactory(), parent)
{
}

WebViewPlotlyView::WebViewPlotlyView(ServiceRegistry &registry, std::optional<FlightDataMap> flightData,
                                     std::optional<QString> flightId, QString title,
                                     std::optional<QStringList> flightIds, BodyFactory bodyFactory, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_clock(registry.clock()),
      m_load(registry.get<ApiService>(), std::move(flightData), std::move(flightId), std::move(title),
             std::move(flightIds))
{
    m_load.showFlight = [this](const FlightDataMap &map) { runJs(plotScript(map, m_drawings.start().serial())); };
    m_load.showFailure = [this](const std::exception_ptr &failure) {
        const std::optional<QString> friendly = friendlyTransferError(failure, AppLocalizations::of(this));
        runJs(errorScript(friendly ? *friendly : QStringLiteral("Error fetching data: ") + failureText(failure)));
    };
    connect(&m_load, &ChartLoad::changed, this, &WebViewPlotlyView::refresh);
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("appBar"));
    bar->setFixedHeight(kAppBarHeight);
    buildAppBar(bar);
    layout->addWidget(bar);

    // The web view stays shown under the cover: a hidden one would not load.
    auto *bodyArea = new QWidget(this);
    auto *stack = new QGridLayout(bodyArea);
    stack->setContentsMargins(0, 0, 0, 0);
    // The web view calls back after a show; the screen may have been left by then.
    const ViewGuard guard(this);
    auto onCreated = [guard, this](CommonWebViewController &controller) {
        if (guard)
            onWebViewCreated(controller);
    };
    m_body = bodyFactory ? bodyFactory(bodyArea, onCreated) : new CommonWebView(kAssetPath, onCreated, bodyArea);
    stack->addWidget(m_body, 0, 0);

    m_cover = new QWidget(bodyArea);
    m_cover->setObjectName(QStringLiteral("cover"));
    m_cover->setAutoFillBackground(true);
    auto *coverLayout = new QVBoxLayout(m_cover);
    coverLayout->addStretch(1);
    auto *spinner = new CircularProgress(m_cover);
    coverLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    coverLayout->addSpacing(16);
    m_loadingText = new QLabel(m_cover);
    m_loadingText->setFont(AppTheme::font(14));
    coverLayout->addWidget(m_loadingText, 0, Qt::AlignHCenter);
    coverLayout->addSpacing(6);
    m_byteLine = new QLabel(m_cover);
    m_byteLine->setObjectName(QStringLiteral("byteLine"));
    m_byteLine->setFont(AppTheme::font(12));
    coverLayout->addWidget(m_byteLine, 0, Qt::AlignHCenter);
    coverLayout->addStretch(1);
    stack->addWidget(m_cover, 0, 0);
    m_cover->raise();
    layout->addWidget(bodyArea, 1);

    retranslate();
}

WebViewPlotlyView::~WebViewPlotlyView()
{
    // The controller belongs to the web view, which goes with this widget.
    m_webController = nullptr;
    m_readyTimer.reset();
}

void WebViewPlotlyView::buildAppBar(QWidget *bar)
{
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 0, 0, 0);
    row->setSpacing(0);

    auto *back = new IconButton(QStringLiteral("arrow_back"), bar);
    back->setObjectName(QStringLiteral("backButton"));
    back->setIconSize(20);
    connect(back, &QAbstractButton::clicked, this, [this] {
        // The page on the stack is the chart screen that holds this renderer.
        if (!PageStack::popPageHolding(this))
            close();
    });
    row->addWidget(back);
    row->addSpacing(8);

    if (m_load.nav().hasNav()) {
        auto *next = new NavArrow(QStringLiteral("chevron_left"), bar);
        next->setObjectName(QStringLiteral("olderArrow"));
        connect(next, &QAbstractButton::clicked, this, [this] {
            if (m_load.nav().canNext(m_load.flightId(), isLoading()))
                goTo(m_load.nav().navIndex(m_load.flightId()) + 1);
        });
        m_nextArrow = next;
        row->addWidget(next);
    }
    m_titleLabel = new ElidedLabel(bar);
    m_titleLabel->setObjectName(QStringLiteral("title"));
    m_titleLabel->setFont(AppTheme::font(15, QFont::Medium));
    m_titleLabel->setMaxLines(1);
    m_titleLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    row->addWidget(m_titleLabel, 0);
    if (m_load.nav().hasNav()) {
        auto *prev = new NavArrow(QStringLiteral("chevron_right"), bar);
        prev->setObjectName(QStringLiteral("newerArrow"));
        connect(prev, &QAbstractButton::clicked, this, [this] {
            if (m_load.nav().canPrev(m_load.flightId(), isLoading()))
                goTo(m_load.nav().navIndex(m_load.flightId()) - 1);
        });
        m_prevArrow = prev;
        row->addWidget(prev);
    }
    row->addStretch(1);

    m_exportButton = new FlightExportButton(bar);
    m_exportButton->setIconSize(20);
    row->addWidget(m_exportButton);
    row->addSpacing(4);
}

// --- the page

QString WebViewPlotlyView::plotScript(const FlightDataMap &flightData, std::optional<quint64> drawing)
{
    const QByteArray after = drawing ? "], drawing: " + QByteArray::number(*drawing) + " }, '*');" : QByteArray("] }, '*');");
    // A flight's JSON runs to tens of megabytes: written once, straight into the script.
    return flightData.toCompactJsonString(QLatin1StringView("window.postMessage({ function: 'plotFlightData', args: ["),
                                          QLatin1StringView(after));
}

QString WebViewPlotlyView::escapeForScript(QString message)
{
    message.replace(u'\\', QStringLiteral("\\\\"));
    message.replace(u'\'', QStringLiteral("\\'"));
    message.replace(u'\n', u' ');
    // A carriage return would end the script's string as a line feed does.
    message.replace(u'\r', u' ');
    return message;
}

QString WebViewPlotlyView::errorScript(const QString &message)
{
    return QStringLiteral("window.displayError('") + escapeForScript(message) + QStringLiteral("');");
}

QString WebViewPlotlyView::notReadyScript()
{
    return QStringLiteral("window.displayError('WebView or Plotly is not ready to display data.');");
}

void WebViewPlotlyView::onWebViewCreated(CommonWebViewController &controller)
{
    m_webController = &controller;
    // The page and the fallback speak to a screen that is still shown, and to nothing else.
    const ViewGuard guard(this);
    controller.onPageFinished = [guard, this] {
        if (guard)
            onPageFinished();
    };
    controller.onPageNotice = [guard, this](const QString &notice) {
        if (guard)
            onPageNotice(notice);
    };
    m_readyTimer = m_clock.singleShot(kReadyFallback, [guard, this] {
        if (guard)
            onReadyTimer();
    });
}

void WebViewPlotlyView::onPageFinished()
{
    m_pageLoaded = true;
    if (m_isReady) {
        // A reload, or the load finished after the fallback had already sent its script.
        if (m_lastScript)
            runJs(*m_lastScript);
        return;
    }
    m_isReady = true;
    m_readyTimer.reset();
    // The cover is decided once the first script is on its way: it stays
    // while a chart is being drawn.
    runInBackground(updatePlot(), QStringLiteral("updatePlot"));
    refresh();
}

void WebViewPlotlyView::onReadyTimer()
{
    if (m_isReady)
        return;
    m_isReady = true;
    runInBackground(updatePlot(), QStringLiteral("updatePlot"));
    refresh();
}

void WebViewPlotlyView::onPageNotice(const QString &notice)
{
    // Only the chart sent last takes the cover away: a notice for an earlier
    // one (a quick step back and forth) would show the page before it has drawn.
    const QString current = QStringLiteral("drawn:") + QString::number(m_drawings.current().serial());
    if (notice != current || !m_awaitingDraw)
        return;
    m_awaitingDraw = false;
    refresh();
}

void WebViewPlotlyView::runJs(const QString &script)
{
    m_lastScript = script;
    // A loaded page tells when it has drawn a chart; one that has not loaded
    // (the fallback) tells nothing, and its cover goes as it is ready.
    const bool awaiting = m_pageLoaded && m_webController && script.startsWith(QStringLiteral("window.postMessage("));
    // Not awaited; a failure inside the web view is only logged.
    if (m_webController)
        runInBackground(m_webController->runJavaScript(script), QStringLiteral("runJavaScript"));
    if (awaiting != m_awaitingDraw) {
        m_awaitingDraw = awaiting;
        refresh();
    }
}

void WebViewPlotlyView::goTo(int index)
{
    if (isLoading() || !m_load.select(index))
        return;
    refresh();
    runInBackground(updatePlot(), QStringLiteral("updatePlot"));
}

QCoro::Task<void> WebViewPlotlyView::updatePlot()
{
    if (!m_webController)
        co_return;
    if (!m_isReady) {
        runJs(notReadyScript());
        co_return;
    }
    co_await m_load.load();
}

// --- look

QString WebViewPlotlyView::titleText() const
{
    return m_load.titleText(AppLocalizations::of(this).flightNumber());
}

bool WebViewPlotlyView::coverShown() const
{
    return !m_cover->isHidden();
}

void WebViewPlotlyView::refresh()
{
    const AppColors &c = AppTheme::colors();
    QPalette coverPalette = m_cover->palette();
    coverPalette.setColor(QPalette::Window, c.background);
    m_cover->setPalette(coverPalette);
    QPalette secondary = m_byteLine->palette();
    secondary.setColor(QPalette::WindowText, c.onSurfaceVariant);
    m_byteLine->setPalette(secondary);

    m_titleLabel->setText(titleText());
    m_titleLabel->setToolTip(titleText());
    const bool loading = isLoading();
    if (m_nextArrow)
        m_nextArrow->setEnabled(m_load.nav().canNext(m_load.flightId(), loading));
    if (m_prevArrow)
        m_prevArrow->setEnabled(m_load.nav().canPrev(m_load.flightId(), loading));
    m_exportButton->setFlightData(m_load.flightData());
    m_exportButton->setFlightNumber(m_load.flightId());

    m_cover->setVisible(!m_isReady || loading || m_awaitingDraw);
    const QString bytes = m_load.byteText();
    m_byteLine->setText(bytes);
    m_byteLine->setVisible(!bytes.isEmpty());
}

void WebViewPlotlyView::retranslate()
{
    m_loadingText->setText(AppLocalizations::of(this).loading());
    // The right arrow stays under the pointer from flight to flight, and
    // while the next one loads without its date.
    m_titleLabel->keepRoomFor(m_load.titleForms(AppLocalizations::of(this).flightNumber()));
    refresh();
}

void WebViewPlotlyView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    else if (event->type() == QEvent::PaletteChange)
        refresh();
    QWidget::changeEvent(event);
}
