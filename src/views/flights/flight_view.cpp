#include "views/flights/flight_view.h"

#include "l10n/app_localizations.h"
#include "services/device/api_service.h"
#include "services/prefs/device_service.h"
#include "services/prefs/settings_service.h"
#include "utils/firmware_version.h"
#include "utils/flight_times.h"
#include "utils/formatters.h"
#include "utils/locale_patterns.h"
#include "utils/service_registry.h"
#include "views/competition/send_flight_data_view.h"
#include "views/flights/gauge_chart.h"
#include "widgets/app_theme.h"
#include "widgets/dialogs.h"
#include "widgets/icons.h"
#include "widgets/plain_label.h"
#include "widgets/snack_bar.h"

#include <QDateTime>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kColumnMaxWidth = 760;
// Below this width the status strip takes two rows.
constexpr int kNarrowWidth = 600;
const QString kNotAvailable = QStringLiteral("N/A");

std::optional<QString> field(const FlightView::LastFlight &flight, const QString &key)
{
    const auto it = flight.constFind(key);
    return it == flight.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

std::optional<qint64> integer(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 value = text->trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<double> counter(const QJsonObject &status, const QString &key)
{
    const QJsonValue value = status.value(key);
    if (value.isDouble())
        return value.toDouble();
    if (value.isString()) {
        bool ok = false;
        const double d = value.toString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(d))
            return d;
    }
    return std::nullopt; // absent, or not a number: no percentage
}

QFont monoFont(int pixelSize, bool bold = true)
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

void setTextColor(QWidget *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QLabel *iconLabel(QWidget *parent, const QString &icon, const QColor &color, int size)
{
    auto *label = new QLabel(parent);
    label->setFixedSize(size, size);
    label->setPixmap(Icons::pixmap(icon, color, size, parent->devicePixelRatioF()));
    return label;
}

PlainLabel *caption(QWidget *parent, const QString &text)
{
    auto *label = new PlainLabel(text, parent);
    QFont font = AppTheme::font(12, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    label->setFont(font);
    setTextColor(label, AppTheme::colors().onSurfaceVariant);
    return label;
}

// A rounded card; clickable when it has a handler.
class Card : public QWidget {
public:
    explicit Card(QWidget *parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred); }

    void setOnClick(std::function<void()> onClick)
    {
        m_onClick = std::move(onClick);
        setCursor(m_onClick ? Qt::PointingHandCursor : Qt::ArrowCursor);
        setAttribute(Qt::WA_Hover, bool(m_onClick));
    }
    void setFill(const QColor &fill) { m_fill = fill; }
    void setBorder(bool border) { m_border = border; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppColors &c = AppTheme::colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(m_border ? QPen(c.outlineVariant, 1) : QPen(Qt::NoPen));
        p.setBrush(m_fill.isValid() ? m_fill : c.surface);
        p.drawRoundedRect(r, AppTheme::kCornerRadius, AppTheme::kCornerRadius);
        if (m_onClick && underMouse()) {
            QColor hover = c.onSurface;
            hover.setAlpha(12);
            p.setPen(Qt::NoPen);
            p.setBrush(hover);
            p.drawRoundedRect(r, AppTheme::kCornerRadius, AppTheme::kCornerRadius);
        }
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (m_onClick && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            auto onClick = m_onClick; // the handler may rebuild the tab and delete this card
            onClick();
            return;
        }
        QWidget::mouseReleaseEvent(event);
    }
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave)
            update();
        return QWidget::event(event);
    }

private:
    std::function<void()> m_onClick;
    QColor m_fill;
    bool m_border = true;
};

// One action: an icon above its label. A disabled card is dimmed and tells why.
class ActionCard : public Card {
public:
    ActionCard(QWidget *parent, const QString &icon, const QString &label, bool enabled, const QString &reason,
               std::function<void()> action)
        : Card(parent)
    {
        const AppColors &c = AppTheme::colors();
        setFixedHeight(60);
        setProperty("dimmed", !enabled);
        setToolTip(enabled ? QString() : reason);
        QColor fill = c.surface;
        if (!enabled)
            fill.setAlpha(128);
        setFill(fill);
        const QColor tint = enabled ? c.primary : QColor(Qt::gray);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(8, 4, 8, 4);
        column->setSpacing(0);
        column->addWidget(iconLabel(this, icon, tint, 28), 0, Qt::AlignHCenter);
        auto *text = new PlainLabel(label, this);
        text->setObjectName(QStringLiteral("actionLabel"));
        text->setFont(AppTheme::font(13, QFont::DemiBold));
        text->setAlignment(Qt::AlignCenter);
        setTextColor(text, enabled ? c.onSurface : QColor(Qt::gray));
        column->addWidget(text);
        if (enabled) {
            setOnClick(std::move(action));
        } else {
            setOnClick([this, reason] {
                SnackBarOptions options;
                options.durationMs = 2000;
                SnackBarHost::show(this, reason, options);
            });
        }
    }
};

// A small label above a value in bold monospace on a tinted box.
QWidget *valueItem(QWidget *parent, const QString &label, const QString &value, const QString &name,
                   bool mismatch = false, std::function<void()> onMismatchTap = {})
{
    const AppColors &c = AppTheme::colors();
    auto *item = new QWidget(parent);
    item->setObjectName(name);
    auto *column = new QVBoxLayout(item);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *small = new PlainLabel(label, item);
    small->setFont(AppTheme::font(12, QFont::DemiBold));
    setTextColor(small, c.onSurfaceVariant);
    column->addWidget(small);

    auto *box = new Card(item);
    box->setObjectName(QStringLiteral("valueBox"));
    box->setBorder(false);
    QColor tint = mismatch ? QColor(0xFF, 0xC1, 0x07) : c.primary; // amber for a mismatch
    tint.setAlpha(mismatch ? 100 : (c.isDark ? 40 : 26));
    box->setFill(tint);
    box->setProperty("mismatch", mismatch);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(12, 8, 10, 8);
    auto *text = new PlainLabel(value, box);
    text->setObjectName(QStringLiteral("value"));
    text->setFont(monoFont(16));
    text->setTextInteractionFlags(Qt::NoTextInteraction);
    row->addWidget(text, 1);
    if (mismatch) {
        row->addWidget(iconLabel(box, QStringLiteral("warning"), QColor(0xFF, 0x98, 0x00), 20));
        box->setOnClick(std::move(onMismatchTap));
    }
    column->addWidget(box);
    return item;
}

// A status item: an icon and a small label above a one-line bold monospace value.
QWidget *statusItem(QWidget *parent, const QString &icon, const QString &label, const QString &value, bool error,
                    const QString &name)
{
    const AppColors &c = AppTheme::colors();
    auto *item = new QWidget(parent);
    item->setObjectName(name);
    auto *row = new QHBoxLayout(item);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(iconLabel(item, icon, c.primary, 20), 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto *small = new PlainLabel(label, item);
    small->setFont(AppTheme::font(11, QFont::DemiBold));
    setTextColor(small, c.onSurfaceVariant);
    texts->addWidget(small);
    auto *text = new ElidedLabel(value, item);
    text->setObjectName(QStringLiteral("value"));
    text->setFont(monoFont(13));
    text->setColor(error ? c.error : c.onSurface);
    text->setProperty("error", error);
    text->setToolTip(value); // the whole value when the strip cuts it
    texts->addWidget(text);
    row->addLayout(texts, 1);
    return item;
}

bool isErrorValue(const QString &value)
{
    return value == kNotAvailable || value == QStringLiteral("Error");
}
} // namespace

FlightView::FlightView(ServiceRegistry &registry, std::function<void()> onReturnHome,
                       std::function<void()> onListFlights, FlightViewSeams seams, QWidget *parent)
    : QWidget(parent),
      m_registry(registry),
      m_api(registry.get<ApiService>()),
      m_settings(registry.get<SettingsService>()),
      m_device(registry.get<DeviceService>()),
      m_onReturnHome(std::move(onReturnHome)),
      m_onListFlights(std::move(onListFlights)),
      m_seams(std::move(seams))
{
    setObjectName(QStringLiteral("flightView"));
    if (!m_seams.openChart)
        m_seams.openChart = pushChartPage(registry);
    if (!m_seams.makeSendForm) {
        m_seams.makeSendForm = [](ServiceRegistry &r, std::function<void()> onSent, std::function<void()> onCancel) {
            return new SendFlightDataView(r, std::move(onSent), std::move(onCancel));
        };
    }

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);
    m_scroll = new QScrollArea(m_stack);
    m_scroll->setObjectName(QStringLiteral("flightScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_stack->addWidget(m_scroll);

    connect(&m_api, &Notifier::changed, this, &FlightView::rebuild);
    connect(&m_settings, &Notifier::changed, this, &FlightView::rebuild);
    connect(&m_device, &Notifier::changed, this, &FlightView::rebuild);
    rebuild();
}

FlightView::~FlightView() = default;

// --- rules

bool FlightView::hasFlights(const std::optional<LastFlight> &lastFlight)
{
    if (!lastFlight)
        return false;
    const auto number = integer(field(*lastFlight, QStringLiteral("FLTnum")));
    return number && *number > 0;
}

QString FlightView::flightTimeText(const LastFlight &flight)
{
    const auto part = [&flight](const QString &key) {
        return field(flight, key).value_or(QStringLiteral("00")).rightJustified(2, u'0');
    };
    return part(QStringLiteral("flight_mins")) + u':' + part(QStringLiteral("flight_secs"));
}

QString FlightView::motorTimeText(const LastFlight &flight)
{
    const auto millis = FlightTimes::motorRunMillis(field(flight, QStringLiteral("take_off_millis")),
                                                    field(flight, QStringLiteral("throttle_shut_millis")));
    if (!millis)
        return QStringLiteral("-");
    return QString::number(FlightTimes::ceilSeconds(*millis)) + QStringLiteral(" s");
}

QString FlightView::heightText(const LastFlight &flight)
{
    const auto height = field(flight, QStringLiteral("F5J_height"));
    if (!height || *height == QStringLiteral("-"))
        return QStringLiteral("-");
    return *height + QStringLiteral(" m");
}

std::pair<QString, QString> FlightView::launchTime(const std::optional<QString> &takeoffSecs, const QString &language,
                                                   const QString &noDate)
{
    const auto secs = integer(takeoffSecs);
    if (!secs || *secs < FlightTimes::kFirstValidTakeoffSecs)
        return {noDate, QStringLiteral("-")};
    const QDateTime local = QDateTime::fromSecsSinceEpoch(*secs).toLocalTime();
    const QLocale locale(language);
    return {locale.toString(local, LocalePatterns::yearMonthDay(language)),
            locale.toString(local, LocalePatterns::hourMinute(language))};
}

bool FlightView::clockIsGood(const std::optional<QString> &rtcStatus)
{
    return rtcStatus && rtcStatus->trimmed() == QStringLiteral("RTC OK");
}

QString FlightView::clockText(const std::optional<QString> &rtcStatus, const QString &okText)
{
    if (clockIsGood(rtcStatus))
        return okText;
    if (!rtcStatus)
        return kNotAvailable;
    QString cleaned = rtcStatus->trimmed();
    cleaned.remove(QStringLiteral("<br>")).remove(u'.');
    if (cleaned.contains(QStringLiteral("NO AVSync Found")))
        cleaned = QStringLiteral("NO AVSync");
    return cleaned.isEmpty() ? kNotAvailable : cleaned;
}

std::optional<double> FlightView::usagePercent(const std::optional<QJsonObject> &status, const QString &usedKey,
                                               const QString &maxKey)
{
    if (!status)
        return std::nullopt;
    const auto used = counter(*status, usedKey);
    const auto max = counter(*status, maxKey);
    if (!used || !max || *max <= 0)
        return std::nullopt;
    return *used / *max * 100.0;
}

QString FlightView::flashPercentage(const std::optional<QJsonObject> &status)
{
    const auto percent =
        usagePercent(status, QStringLiteral("numberOfRecordsUsed"), QStringLiteral("maxRecordsAllowed"));
    if (!percent)
        return kNotAvailable;
    return QString::number(qint64(std::round(*percent))) + u'%';
}

int FlightView::gaugeSize(int windowWidth, int gaugeCount)
{
    const int w = std::clamp(windowWidth - 128, 140, 320);
    if (gaugeCount >= 2)
        return std::clamp((w - 24) / 2, 70, 130);
    return std::clamp(w, 70, 150);
}

QStringList FlightView::plotFlightIds(qint64 newest)
{
    QStringList ids;
    const qint64 last = std::max<qint64>(1, newest - kMaxPlotIds + 1);
    if (newest >= 1)
        ids.reserve(int(newest - last + 1));
    for (qint64 n = newest; n >= last; --n)
        ids << QString::number(n);
    return ids;
}

// --- building

void FlightView::rebuild()
{
    if (m_showSendForm)
        return;
    const int scrolled = m_scroll->verticalScrollBar()->value();
    if (QWidget *old = m_scroll->takeWidget()) {
        // A handler of the old content may be running (a tap that changed the state).
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }

    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("flightContent"));
    page->setAutoFillBackground(false);
    auto *centering = new QHBoxLayout(page);
    centering->setContentsMargins(20, 20, 20, 28);
    auto *columnWidget = new QWidget(page);
    columnWidget->setMaximumWidth(kColumnMaxWidth);
    auto *column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    centering->addWidget(columnWidget, 1);

    column->addWidget(buildLastFlightSection(columnWidget));
    if (m_api.serialId())
        column->addWidget(buildActionRow(columnWidget));
    if (m_api.flashStatus())
        column->addWidget(buildStatusSection(columnWidget));
    if (m_settings.isCompetitionMode())
        column->addWidget(buildCompetitionStrip(columnWidget));
    column->addStretch(1);

    m_scroll->setWidget(page);
    m_scroll->verticalScrollBar()->setValue(scrolled);
}

QWidget *FlightView::buildLastFlightSection(QWidget *parent)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    auto *card = new Card(parent);
    card->setObjectName(QStringLiteral("lastFlightSection"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(14);

    if (!hasFlights(m_api.lastFlight())) {
        auto *none = new PlainLabel(t.noFlights(), card);
        none->setObjectName(QStringLiteral("noFlightsText"));
        none->setFont(AppTheme::font(16, QFont::DemiBold));
        none->setAlignment(Qt::AlignCenter);
        setTextColor(none, AppTheme::colors().onSurfaceVariant);
        column->addSpacing(24);
        column->addWidget(none);
        column->addSpacing(24);
        return card;
    }

    const LastFlight &flight = *m_api.lastFlight();
    column->addWidget(caption(card, t.lastFlightData()));
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(12);
    grid->addWidget(valueItem(card, t.flightNumber(), field(flight, QStringLiteral("FLTnum")).value_or(QStringLiteral("-")),
                              QStringLiteral("flightNumberItem")),
                    0, 0);
    grid->addWidget(valueItem(card, t.flightTime(), flightTimeText(flight), QStringLiteral("flightTimeItem")), 0, 1);
    grid->addWidget(valueItem(card, t.f5jHeight(), heightText(flight), QStringLiteral("heightItem")), 1, 0);
    grid->addWidget(valueItem(card, t.motorTime(), motorTimeText(flight), QStringLiteral("motorTimeItem")), 1, 1);
    int row = 2;
    const auto firmwareField = flight.contains(QStringLiteral("Firm_ver")) ? field(flight, QStringLiteral("Firm_ver"))
                                                                          : field(flight, QStringLiteral("fw_ver"));
    const QString firmware = Formatters::getFwString(firmwareField);
    if (!firmware.isEmpty()) {
        const auto &version = m_api.firmwareVersion();
        const bool mismatch = version && firmware.trimmed() != version->trimmed();
        grid->addWidget(valueItem(card, t.fw(), firmware, QStringLiteral("firmwareItem"), mismatch,
                                  [this] { openFirmwareMismatch(); }),
                        row++, 0, 1, 2);
    }
    const auto [date, time] = launchTime(field(flight, QStringLiteral("takeoff_localsecs")),
                                         AppLocalizations::languageCode(QLocale()), t.noDate());
    grid->addWidget(valueItem(card, t.launchLocalTime(), date + QStringLiteral("  ") + time,
                              QStringLiteral("launchTimeItem")),
                    row, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);
    return card;
}

QWidget *FlightView::buildActionRow(QWidget *parent)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("actionRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    const bool flights = hasFlights(m_api.lastFlight());

    auto *plot = new ActionCard(row, QStringLiteral("show_chart"), t.plotThisFlight(), flights, t.noFlights(),
                                [this] { plotThisFlight(); });
    plot->setObjectName(QStringLiteral("plotCard"));
    layout->addWidget(plot, 1);

    ActionCard *second;
    if (m_settings.isCompetitionMode()) {
        const bool competition = m_settings.competitionId().has_value();
        second = new ActionCard(row, QStringLiteral("send"), t.sendFlightDataButton(), flights && competition,
                                flights ? t.sendDisabledNoCompetition() : t.noFlights(),
                                [this] { setShowSendForm(true); });
    } else {
        second = new ActionCard(row, QStringLiteral("list_alt"), t.listFlights(), flights, t.noFlights(), [this] {
            if (m_onListFlights)
                m_onListFlights();
        });
    }
    second->setObjectName(QStringLiteral("secondCard"));
    layout->addWidget(second, 1);
    return row;
}

QWidget *FlightView::buildStatusSection(QWidget *parent)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    auto *section = new QWidget(parent);
    section->setObjectName(QStringLiteral("statusSection"));
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(caption(section, t.hardwareStatus()));

    auto *strip = new Card(section);
    strip->setObjectName(QStringLiteral("statusStrip"));
    strip->setOnClick([this] { openHardwareStatus(); });
    // One row when there is room, else rows of four units; the serial takes two.
    auto *grid = new QGridLayout(strip);
    grid->setContentsMargins(16, 12, 16, 12);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(12);
    const int units = m_narrow ? 4 : 6;
    for (int i = 0; i < units; ++i)
        grid->setColumnStretch(i, 1);
    int line = 0;
    int at = 0;
    const auto place = [&](QWidget *item, int span) {
        if (at + span > units) {
            ++line;
            at = 0;
        }
        grid->addWidget(item, line, at, 1, span);
        at += span;
    };
    const QString fw = m_api.firmwareVersion().value_or(kNotAvailable);
    place(statusItem(strip, QStringLiteral("memory"), t.fw(), fw, isErrorValue(fw), QStringLiteral("fwStatus")), 1);
    if (!isBleFwVersion(m_api.firmwareVersion())) {
        const QString ui = m_api.uiVersion().value_or(kNotAvailable);
        place(statusItem(strip, QStringLiteral("web"), t.ui(), ui, isErrorValue(ui), QStringLiteral("uiStatus")), 1);
    }
    const QString serial = m_api.serialId().value_or(kNotAvailable);
    place(statusItem(strip, QStringLiteral("tag"), t.serialId(), serial, isErrorValue(serial),
                     QStringLiteral("serialStatus")),
          2);
    place(statusItem(strip, QStringLiteral("schedule"), t.rtc(), clockText(m_api.rtcStatus(), t.ok()),
                     !clockIsGood(m_api.rtcStatus()), QStringLiteral("rtcStatus")),
          1);
    const QString flash = flashPercentage(m_api.flashStatus());
    place(statusItem(strip, QStringLiteral("sd_card"), t.flashUsed(), flash, isErrorValue(flash),
                     QStringLiteral("flashStatus")),
          1);
    column->addWidget(strip);
    return section;
}

QWidget *FlightView::buildCompetitionStrip(QWidget *parent)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    auto *strip = new Card(parent);
    strip->setObjectName(QStringLiteral("competitionStrip"));
    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(14);
    const auto &judge = m_settings.judgeName();
    const QString judgeText = judge && !judge->isEmpty() ? *judge : QStringLiteral("-");
    const QString device = m_device.deviceId().isEmpty() ? QStringLiteral("-") : m_device.deviceId();
    row->addWidget(statusItem(strip, QStringLiteral("badge"), t.timekeeperLabel(), judgeText, false,
                              QStringLiteral("timekeeperItem")),
                   1);
    row->addWidget(statusItem(strip, QStringLiteral("mobile"), t.deviceIdLabel(), device, false,
                              QStringLiteral("deviceItem")),
                   2);
    return strip;
}

// --- actions

void FlightView::plotThisFlight()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const auto &flight = m_api.lastFlight();
    if (!hasFlights(flight)) {
        // The last flight went away after the card was drawn.
        SnackBarOptions options;
        options.background = QColor(0xFF, 0x52, 0x52);
        SnackBarHost::show(this, t.noFlights(), options);
        return;
    }
    const QString number = flight->value(QStringLiteral("FLTnum"));
    m_seams.openChart(this, std::nullopt, number, t.flightNumber() + u' ' + number,
                      plotFlightIds(number.trimmed().toLongLong()));
}

void FlightView::openHardwareStatus()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const AppColors &c = AppTheme::colors();
    auto *dialog = new AppDialog(this, t.hardwareStatus());
    dialog->setObjectName(QStringLiteral("hardwareStatusDialog"));
    QVBoxLayout *content = dialog->contentLayout();

    const auto &status = m_api.flashStatus();
    const auto records = usagePercent(status, QStringLiteral("numberOfRecordsUsed"), QStringLiteral("maxRecordsAllowed"));
    const auto flights = usagePercent(status, QStringLiteral("currentFlight"), QStringLiteral("maxFlightsAllowed"));
    const int gauges = (records ? 1 : 0) + (flights ? 1 : 0);
    if (gauges > 0) {
        const int size = gaugeSize(window()->width(), gauges);
        auto *row = new QHBoxLayout;
        row->setSpacing(24);
        row->addStretch(1);
        if (records) {
            auto *gauge = new GaugeChart(t.pctRecordsUsed(), *records, 0, size, dialog->card());
            gauge->setObjectName(QStringLiteral("recordsGauge"));
            row->addWidget(gauge);
        }
        if (flights) {
            auto *gauge = new GaugeChart(t.pctFlightsUsed(), *flights, 1, size, dialog->card());
            gauge->setObjectName(QStringLiteral("flightsGauge"));
            row->addWidget(gauge);
        }
        row->addStretch(1);
        content->addLayout(row);
        content->addSpacing(8);
        auto *divider = new QFrame(dialog->card());
        divider->setFixedHeight(1);
        divider->setAutoFillBackground(true);
        QPalette palette = divider->palette();
        palette.setColor(QPalette::Window, c.outlineVariant);
        divider->setPalette(palette);
        content->addWidget(divider);
        content->addSpacing(4);
    }

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    grid->setColumnMinimumWidth(0, 80);
    int line = 0;
    const auto addRow = [&](const QString &label, const QString &value, bool error, const QString &name) {
        auto *l = new PlainLabel(label, dialog->card());
        l->setFont(AppTheme::font(14, QFont::Bold));
        l->setFixedWidth(80);
        grid->addWidget(l, line, 0);
        auto *v = new PlainLabel(value, dialog->card());
        v->setObjectName(name);
        v->setFont(monoFont(16, false));
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        setTextColor(v, error ? c.error : c.onSurface);
        v->setProperty("error", error);
        grid->addWidget(v, line, 1);
        ++line;
    };
    addRow(t.fw(), m_api.firmwareVersion().value_or(kNotAvailable), false, QStringLiteral("fwRow"));
    if (!isBleFwVersion(m_api.firmwareVersion()))
        addRow(t.ui(), m_api.uiVersion().value_or(kNotAvailable), false, QStringLiteral("uiRow"));
    addRow(t.serialId(), m_api.serialId().value_or(kNotAvailable), false, QStringLiteral("serialRow"));
    addRow(t.rtc(), clockText(m_api.rtcStatus(), t.ok()), !clockIsGood(m_api.rtcStatus()), QStringLiteral("rtcRow"));
    grid->setColumnStretch(1, 1);
    content->addLayout(grid);
    dialog->addAction(t.ok(), QDialog::Accepted);
    dialog->open();
}

void FlightView::openFirmwareMismatch()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    auto *dialog = new AppDialog(this, t.mismatchedFwVersion());
    dialog->setObjectName(QStringLiteral("firmwareMismatchDialog"));
    dialog->setTitleIcon(QStringLiteral("warning"), QColor(0xFF, 0x98, 0x00));
    dialog->addText(t.mismatchedFwDescription());
    dialog->addAction(t.ok(), QDialog::Accepted);
    dialog->open();
}

void FlightView::setShowSendForm(bool show)
{
    if (show == m_showSendForm)
        return;
    m_showSendForm = show;
    if (show) {
        QPointer<FlightView> self(this);
        const auto leave = [self] {
            if (self)
                self->setShowSendForm(false);
        };
        auto onSent = [self, leave] {
            leave();
            if (self && self->m_onReturnHome)
                self->m_onReturnHome();
        };
        m_sendForm = m_seams.makeSendForm(m_registry, onSent, leave);
        m_stack->addWidget(m_sendForm);
        m_stack->setCurrentWidget(m_sendForm);
        return;
    }
    m_stack->setCurrentWidget(m_scroll);
    if (QWidget *form = m_sendForm) {
        // Its own button handler may be the caller.
        m_stack->removeWidget(form);
        form->hide();
        form->setParent(nullptr);
        form->deleteLater();
    }
    rebuild();
}

void FlightView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool narrow = width() < kNarrowWidth;
    if (narrow != m_narrow) {
        m_narrow = narrow;
        rebuild();
    }
}

void FlightView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange)
        rebuild();
    QWidget::changeEvent(event);
}
