#pragma once

#include "flows/chart/chart_load.h"
#include "utils/async/attempts.h"
#include "utils/async/clock.h"
#include "utils/bin/flight_data_map.h"
#include "views/chart/web_view_impl.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class ElidedLabel;
class FlightExportButton;
class QLabel;
class ServiceRegistry;

// The chart screen that draws one flight with the chart web page. It hands the
// page the flight data map as one script once the page is ready (its first
// load, or 3 s after the web view came up), shows a cover while it waits (and,
// on a loaded page, until the page says the chart is drawn) and steps through
// the flights it was opened with.
class WebViewPlotlyView : public QWidget {
    Q_OBJECT
public:
    // Builds the body that hosts the page; it calls back with the page's
    // controller once it is ready. The default is a CommonWebView.
    using BodyFactory = std::function<QWidget *(QWidget *parent, WebViewImpl::CreatedCallback onCreated)>;

    static constexpr std::chrono::milliseconds kReadyFallback{3000};
    static inline const QString kAssetPath = QStringLiteral("assets/js/plotly.html");

    WebViewPlotlyView(ServiceRegistry &registry, std::optional<FlightDataMap> flightData,
                      std::optional<QString> flightId, QString title, std::optional<QStringList> flightIds,
                      QWidget *parent = nullptr);
    WebViewPlotlyView(ServiceRegistry &registry, std::optional<FlightDataMap> flightData,
                      std::optional<QString> flightId, QString title, std::optional<QStringList> flightIds,
                      BodyFactory bodyFactory, QWidget *parent = nullptr);
    ~WebViewPlotlyView() override;

    // The three scripts the page understands.
    // A drawing number goes with the message and comes back in the page's
    // "drawn:" notice, so a notice for an earlier chart is known as such.
    static QString plotScript(const FlightDataMap &flightData, std::optional<quint64> drawing = std::nullopt);
    static QString errorScript(const QString &message);
    static QString notReadyScript();
    // The message as a text inside a single-quoted script string.
    static QString escapeForScript(QString message);

    QString titleText() const;
    bool isReady() const { return m_isReady; }
    bool isLoading() const { return m_load.isFetching(); }
    bool coverShown() const;
    const std::optional<QString> &flightId() const { return m_load.flightId(); }
    const std::optional<FlightDataMap> &shownFlightData() const { return m_load.flightData(); }
    const std::optional<QString> &lastScript() const { return m_lastScript; }
    QWidget *body() const { return m_body; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void buildAppBar(QWidget *bar);
    void onWebViewCreated(CommonWebViewController &controller);
    void onPageFinished();
    void onReadyTimer();
    void onPageNotice(const QString &notice);
    void runJs(const QString &script);
    void goTo(int index);
    QCoro::Task<void> updatePlot();
    void refresh();
    void retranslate();

    ServiceRegistry &m_registry;
    Clock &m_clock;
    ChartLoad m_load;

    CommonWebViewController *m_webController = nullptr;
    bool m_isReady = false;
    // The page has completed a load, and a chart sent to it is not drawn yet.
    bool m_pageLoaded = false;
    bool m_awaitingDraw = false;
    Attempts m_drawings;
    std::optional<QString> m_lastScript;
    Timer m_readyTimer;

    QWidget *m_body = nullptr;
    QWidget *m_cover = nullptr;
    QLabel *m_loadingText = nullptr;
    QLabel *m_byteLine = nullptr;
    ElidedLabel *m_titleLabel = nullptr;
    QWidget *m_nextArrow = nullptr; // left: one flight older
    QWidget *m_prevArrow = nullptr; // right: one flight newer
    FlightExportButton *m_exportButton = nullptr;
};
