/*
 * Builds the tab of a connected logger once and then redraws it from the services' current state.
 * The constructor lays out the sections and connects three change signals to refresh(), which
 * reads the logger, settings and device services, decides which sections are visible and hands
 * each visible one its texts and colours. Taps lead to a chart, two dialogs, a reload coroutine or
 * a send form that takes the place of the tab's page in a stack. While that form is open refresh()
 * does nothing, and closing it catches up. Handlers that can outlive the view or the connection
 * carry a guard or a session token, which has to be checked before members are used.
 */
#include "views/flights/flight_view.h"

#include "flows/flights/flight_rules.h"
#include "l10n/app_localizations.h"
#include "services/device/api_service.h"
#include "services/prefs/device_service.h"
#include "services/prefs/settings_service.h"
#include "utils/firmware_version.h"
#include "utils/flight_times.h"
#include "utils/formatters.h"
#include "utils/locale_patterns.h"
#include "utils/async/step_hold.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/service_registry.h"
#include "views/chart/chart_page_preload.h"
#include "views/competition/send_flight_data_view.h"
#include "views/flights/gauge_chart.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/card.h"
#include "widgets/dialogs.h"
#include "widgets/icons.h"
#include "widgets/keyboard_focus.h"
#include "widgets/page_column.h"
#include "widgets/plain_label.h"
#include "widgets/snack_bar.h"
#include "widgets/view_guard.h"

#include <QDateTime>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QShowEvent>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kColumnMaxWidth = 760;
// Units a row of the status strip may have, most first (the serial takes two).
constexpr int kStatusUnits[] = {6, 4, 3, 2};
// Both the text shown for a value that is not there and the mark by which isErrorValue() knows it,
// so the two uses have to stay the same string.
const QString kNotAvailable = QStringLiteral("N/A");

// Tells a missing key from an empty value: without the key the result is nullopt, while a key with
// an empty text gives that empty text.
std::optional<QString> field(const FlightRules::LastFlight &flight, const QString &key)
{
    const auto it = flight.constFind(key);
    return it == flight.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

// The style hint lets Qt choose another fixed-width face where the named family is not installed,
// so digits still line up.
QFont monoFont(int pixelSize, bool bold = true)
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// Changes the text role alone on a copy of the label's palette. The colour is then fixed on the
// label, so it does not follow a theme change by itself; the refresh functions set it again.
void setTextColor(QWidget *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

PlainLabel *caption(QWidget *parent)
{
    auto *label = new PlainLabel(parent);
    QFont font = AppTheme::font(12, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    label->setFont(font);
    return label;
}

// A card of this screen: clickable while it has a handler, tapped only (it
// takes no keyboard focus).
class FlightCard : public Card {
public:
    // The click handler is connected once, and m_onClick decides what it does. It calls the
    // function without testing it, which is why setOnClick() ties being clickable to having one.
    explicit FlightCard(QWidget *parent) : Card(parent)
    {
        setClickFocus(Qt::NoFocus);
        setFocusRing(false);
        connect(this, &Card::clicked, this, [this] {
            auto onClick = m_onClick; // the handler may rebuild the tab and delete this card
            onClick();
        });
    }

    // An empty function takes the tap away again. ValueItem relies on this when a mismatch is
    // gone: its box gets an empty handler and stops being clickable.
    void setOnClick(std::function<void()> onClick)
    {
        m_onClick = std::move(onClick);
        setClickable(bool(m_onClick));
    }
    // The setters only store the look and do not repaint. Code that changes a card already on
    // screen calls update() after them.
    void setFill(const QColor &fill) { m_fill = fill; }
    void setBorder(bool border) { m_border = border; }

protected:
    // With no fill set, the surface colour is read from the theme at this moment and so follows
    // it. A fill that was set stays as it is until the next setFill(), and a card without a border
    // returns an invalid colour for it.
    PanelLook look() const override
    {
        const AppColors &c = AppTheme::colors();
        return {m_fill.isValid() ? m_fill : c.surface, m_border ? c.outlineVariant : QColor()};
    }

private:
    std::function<void()> m_onClick;
    QColor m_fill;
    bool m_border = true;
};

// The status strip: it tells when its width changes, so that its rows are laid out anew.
class StatusStrip : public FlightCard {
public:
    // The callback is called without a test for empty, so a strip needs a real one. It can run as
    // early as the first layout, before all of the strip's items exist.
    StatusStrip(QWidget *parent, std::function<void()> onResize) : FlightCard(parent), m_onResize(std::move(onResize)) {}

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // The widget already has its new size when this event arrives, so the callback measures
        // the new width.
        FlightCard::resizeEvent(event);
        m_onResize();
    }

private:
    std::function<void()> m_onResize;
};

// An exact comparison, case included: "Error" counts and "error" does not. The strip uses it for
// the firmware, serial and flash texts, while the interface version and the clock bring their own
// error flag.
bool isErrorValue(const QString &value)
{
    return value == kNotAvailable || value == QStringLiteral("Error");
}

// What stands for a last flight that is not shown, by why it is not: only a
// read that succeeded may say there are no flights.
QString missingFlightText(FlightRules::LastFlightShown shown, const AppLocalizations &t)
{
    using Shown = FlightRules::LastFlightShown;
    switch (shown) {
    case Shown::notAsked:
        return t.noTelemetryData();
    case Shown::loading:
        return t.loading();
    case Shown::failed:
        return t.lastFlightLoadFailed();
    case Shown::none:
    // The flight case does get here, because refreshLastFlight() and refreshActions() ask for the
    // text before they look at the state. The message is then hidden and the reason unused, so the
    // text does not show.
    case Shown::flight:
        break;
    }
    return t.noFlights();
}
} // namespace

// One action: an icon above its label. A disabled card is dimmed and tells why.
class FlightView::ActionCard : public FlightCard {
public:
    ActionCard(QWidget *parent, const QString &name) : FlightCard(parent)
    {
        setObjectName(name);
        setFixedHeight(60);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(8, 4, 8, 4);
        column->setSpacing(0);
        m_icon = new QLabel(this);
        m_icon->setFixedSize(28, 28);
        column->addWidget(m_icon, 0, Qt::AlignHCenter);
        m_text = new PlainLabel(this);
        m_text->setObjectName(QStringLiteral("actionLabel"));
        m_text->setFont(AppTheme::font(13, QFont::DemiBold));
        m_text->setAlignment(Qt::AlignCenter);
        column->addWidget(m_text);
    }

    // The card stays an enabled widget even when its action is not, since a widget disabled in Qt
    // would get no clicks and could not tell the reason. Disabled here means a half transparent
    // fill, grey icon and text, the reason as tooltip, and a tap that shows the reason instead of
    // running the action.
    void set(const QString &icon, const QString &label, bool enabled, const QString &reason,
             std::function<void()> action)
    {
        const AppColors &c = AppTheme::colors();
        setProperty("dimmed", !enabled);
        setToolTip(enabled ? QString() : reason);
        QColor fill = c.surface;
        if (!enabled)
            fill.setAlpha(128);
        setFill(fill);
        const QColor tint = enabled ? c.primary : QColor(Qt::gray);
        // The pixmap is drawn for the pixel ratio the card has now and in the current tint, so it
        // is made anew at each call rather than kept.
        m_icon->setPixmap(Icons::pixmap(icon, tint, 28, devicePixelRatioF()));
        m_text->setText(label);
        setTextColor(m_text, enabled ? c.onSurface : QColor(Qt::gray));
        if (enabled) {
            setOnClick(std::move(action));
        } else {
            // The reason is captured by value, because the handler runs long after the caller's
            // string is gone. The card owns the handler, so the captured pointer is its own.
            setOnClick([this, reason] {
                SnackBarOptions options;
                options.durationMs = 2000;
                SnackBarHost::show(this, MessageKind::neutral, reason, options);
            });
        }
        update();
    }

private:
    QLabel *m_icon;
    PlainLabel *m_text;
};

// A small label above a value in bold monospace on a tinted box; amber with a
// warning sign, and a tap, for a mismatch.
class FlightView::ValueItem : public QWidget {
public:
    ValueItem(QWidget *parent, const QString &name) : QWidget(parent)
    {
        setObjectName(name);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        m_label = new PlainLabel(this);
        m_label->setFont(AppTheme::font(12, QFont::DemiBold));
        column->addWidget(m_label);
        m_box = new FlightCard(this);
        m_box->setObjectName(QStringLiteral("valueBox"));
        m_box->setBorder(false);
        auto *row = new QHBoxLayout(m_box);
        row->setContentsMargins(12, 8, 10, 8);
        m_value = new PlainLabel(m_box);
        m_value->setObjectName(QStringLiteral("value"));
        m_value->setFont(monoFont(16));
        // Without text interaction the label does not handle the mouse itself, so a tap on the
        // value reaches the box around it, which holds the handler.
        m_value->setTextInteractionFlags(Qt::NoTextInteraction);
        row->addWidget(m_value, 1);
        m_warning = new QLabel(m_box);
        m_warning->setFixedSize(20, 20);
        row->addWidget(m_warning);
        column->addWidget(m_box);
    }

    // Sets the whole state at each call, so an item can go from mismatch back to normal: fill,
    // property, handler and sign are all given again.
    void set(const QString &label, const QString &value, bool mismatch = false, std::function<void()> onMismatchTap = {})
    {
        const AppColors &c = AppTheme::colors();
        m_label->setText(label);
        setTextColor(m_label, c.onSurfaceVariant);
        m_value->setText(value);
        QColor tint = mismatch ? QColor(0xFF, 0xC1, 0x07) : c.primary; // amber for a mismatch
        // Out of 255, a mismatch is tinted at 100 (about 39 %), a normal value at 40 on a dark
        // theme (about 16 %) and at 26 on a light one (about 10 %).
        tint.setAlpha(mismatch ? 100 : (c.isDark ? 40 : 26));
        m_box->setFill(tint);
        m_box->setProperty("mismatch", mismatch);
        // A handler passed along with a matching value is dropped here, so callers can pass it
        // without asking first.
        m_box->setOnClick(mismatch ? std::move(onMismatchTap) : std::function<void()>());
        if (mismatch)
            m_warning->setPixmap(Icons::pixmap(QStringLiteral("warning"), QColor(0xFF, 0x98, 0x00), 20,
                                               devicePixelRatioF()));
        m_warning->setVisible(mismatch);
        m_box->update();
    }

private:
    PlainLabel *m_label;
    FlightCard *m_box;
    PlainLabel *m_value;
    QLabel *m_warning;
};

// A status item: an icon and a small label above a one-line bold monospace value.
class FlightView::StatusItem : public QWidget {
public:
    StatusItem(QWidget *parent, const QString &icon, const QString &name) : QWidget(parent), m_iconName(icon)
    {
        setObjectName(name);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        m_icon = new QLabel(this);
        m_icon->setFixedSize(20, 20);
        row->addWidget(m_icon, 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        m_label = new PlainLabel(this);
        m_label->setFont(AppTheme::font(11, QFont::DemiBold));
        texts->addWidget(m_label);
        m_value = new ElidedLabel(this);
        m_value->setObjectName(QStringLiteral("value"));
        m_value->setFont(monoFont(13));
        texts->addWidget(m_value);
        row->addLayout(texts, 1);
    }

    // The icon name is kept from the constructor, but the pixmap is made here, so a new theme or
    // screen ratio is picked up by the next refresh.
    void set(const QString &label, const QString &value, bool error)
    {
        const AppColors &c = AppTheme::colors();
        m_icon->setPixmap(Icons::pixmap(m_iconName, c.primary, 20, devicePixelRatioF()));
        m_label->setText(label);
        setTextColor(m_label, c.onSurfaceVariant);
        m_value->setText(value);
        m_value->setColor(error ? c.error : c.onSurface);
        m_value->setProperty("error", error);
        m_value->setToolTip(value); // the whole value when the strip cuts it
    }

    // The width in which the label and the value are shown whole.
    int wholeWidth() const
    {
        // The wider of the two lines counts. With a label of 40 pixels and a value of 70 the item
        // needs 20 + 8 + 70 + 2 = 100. It measures the texts as last set, so set() has to come
        // before the items are placed.
        const int text = std::max(m_label->fontMetrics().horizontalAdvance(m_label->text()),
                                  m_value->fontMetrics().horizontalAdvance(m_value->text()));
        // A pixel either way of the advance's rounding.
        return m_icon->width() + layout()->spacing() + text + 2;
    }

private:
    QString m_iconName;
    QLabel *m_icon;
    PlainLabel *m_label;
    ElidedLabel *m_value;
};

// The three services are looked up once and kept as references, so they have to outlive the view.
// The content is built before the signals are connected and before the first refresh(), because
// refresh() uses the widgets without testing them.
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
    // Only a seam that was left empty gets its default, so a caller can replace the chart page or
    // the send form separately.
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
    // This page stays in the stack for the life of the view; the send form is added beside it and
    // removed again, so scroll position and widgets survive a visit to the form.
    const PageColumn page = makePageColumn(m_stack, kColumnMaxWidth, QMargins(20, 20, 20, 28), 16);
    m_scroll = page.scroll;
    m_scroll->setObjectName(QStringLiteral("flightScroll"));
    m_scroll->widget()->setObjectName(QStringLiteral("flightContent"));
    m_stack->addWidget(m_scroll);

    buildContent(page.column, page.layout);
    // The signals say only that something changed, not what, so each of them redraws the whole
    // tab.
    connect(&m_api, &Notifier::changed, this, &FlightView::refresh);
    connect(&m_settings, &Notifier::changed, this, &FlightView::refresh);
    connect(&m_device, &Notifier::changed, this, &FlightView::refresh);
    refresh();
}

FlightView::~FlightView() = default;

// --- building, once

void FlightView::buildContent(QWidget *columnWidget, QVBoxLayout *column)
{
    // The builders set no translated texts and no theme colours; the refresh functions do. A
    // change of language or theme therefore needs no rebuilding, and a new widget with a text has
    // to be filled in a refresh function too.
    column->addWidget(buildReadFailure(columnWidget));
    column->addWidget(buildLastFlightSection(columnWidget));
    column->addWidget(buildActionRow(columnWidget));
    column->addWidget(buildStatusSection(columnWidget));
    column->addWidget(buildCompetitionStrip(columnWidget));
    // Takes the height left over, so the sections stay at the top when others are hidden.
    column->addStretch(1);
}

// Holds both faces of the section at once: the message, and the caption with the grid of values.
// refreshLastFlight() shows one of them and hides the other.
QWidget *FlightView::buildLastFlightSection(QWidget *parent)
{
    auto *card = new FlightCard(parent);
    card->setObjectName(QStringLiteral("lastFlightSection"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(14);

    m_lastFlightMessage = new PlainLabel(card);
    m_lastFlightMessage->setObjectName(QStringLiteral("lastFlightMessage"));
    m_lastFlightMessage->setFont(AppTheme::font(16, QFont::DemiBold));
    m_lastFlightMessage->setAlignment(Qt::AlignCenter);
    m_lastFlightMessage->setWordWrap(true);
    m_lastFlightMessage->setContentsMargins(0, 24, 0, 24);
    column->addWidget(m_lastFlightMessage);

    m_lastFlightCaption = caption(card);
    column->addWidget(m_lastFlightCaption);
    m_flightGrid = new QWidget(card);
    auto *grid = new QGridLayout(m_flightGrid);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(12);
    m_flightNumber = new ValueItem(m_flightGrid, QStringLiteral("flightNumberItem"));
    m_flightTime = new ValueItem(m_flightGrid, QStringLiteral("flightTimeItem"));
    m_height = new ValueItem(m_flightGrid, QStringLiteral("heightItem"));
    m_motorTime = new ValueItem(m_flightGrid, QStringLiteral("motorTimeItem"));
    m_firmware = new ValueItem(m_flightGrid, QStringLiteral("firmwareItem"));
    m_launchTime = new ValueItem(m_flightGrid, QStringLiteral("launchTimeItem"));
    grid->addWidget(m_flightNumber, 0, 0);
    grid->addWidget(m_flightTime, 0, 1);
    grid->addWidget(m_height, 1, 0);
    grid->addWidget(m_motorTime, 1, 1);
    // A row without a firmware takes no room: the launch time moves up.
    grid->addWidget(m_firmware, 2, 0, 1, 2);
    grid->addWidget(m_launchTime, 3, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    column->addWidget(m_flightGrid);
    return card;
}

// The card starts without text or colour and is filled by refreshReadFailure(), which also decides
// whether it is seen. It is stored as a plain widget there, so it has to remain a FlightCard for
// the cast made on it.
QWidget *FlightView::buildReadFailure(QWidget *parent)
{
    auto *card = new FlightCard(parent);
    card->setObjectName(QStringLiteral("readFailure"));
    m_readFailure = card;
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    m_readFailureIcon = new QLabel(card);
    m_readFailureIcon->setFixedSize(24, 24);
    row->addWidget(m_readFailureIcon, 0, Qt::AlignVCenter);
    m_readFailureText = new PlainLabel(card);
    m_readFailureText->setObjectName(QStringLiteral("readFailureText"));
    m_readFailureText->setFont(AppTheme::font(14, QFont::DemiBold));
    m_readFailureText->setWordWrap(true);
    row->addWidget(m_readFailureText, 1);
    m_reloadButton = new AppButton(QString(), AppButton::Variant::filled, card);
    m_reloadButton->setObjectName(QStringLiteral("reloadButton"));
    m_reloadButton->setIconName(QStringLiteral("refresh"));
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // task object. The coroutine therefore has to guard itself against the view being gone.
    connect(m_reloadButton, &QAbstractButton::clicked, this, [this] { reloadDeviceData(); });
    row->addWidget(m_reloadButton, 0, Qt::AlignVCenter);
    return card;
}

QWidget *FlightView::buildActionRow(QWidget *parent)
{
    m_actionRow = new QWidget(parent);
    m_actionRow->setObjectName(QStringLiteral("actionRow"));
    auto *layout = new QHBoxLayout(m_actionRow);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    m_plotCard = new ActionCard(m_actionRow, QStringLiteral("plotCard"));
    layout->addWidget(m_plotCard, 1);
    // This card has two jobs, sending the flight in competition mode and listing the flights
    // otherwise. It gets its icon, label and handler from refreshActions(), hence the neutral
    // name.
    m_secondCard = new ActionCard(m_actionRow, QStringLiteral("secondCard"));
    layout->addWidget(m_secondCard, 1);
    return m_actionRow;
}

QWidget *FlightView::buildStatusSection(QWidget *parent)
{
    m_statusSection = new QWidget(parent);
    m_statusSection->setObjectName(QStringLiteral("statusSection"));
    auto *column = new QVBoxLayout(m_statusSection);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_statusCaption = caption(m_statusSection);
    column->addWidget(m_statusCaption);

    // The items are moved only when the number of units changes, not at every pixel of a resize.
    // This also ends the circle of new rows making the strip taller, which is a resize again: the
    // width is the same then, so the units are too.
    auto *strip = new StatusStrip(m_statusSection, [this] {
        // Built once its items are; a new width may take another number of rows.
        if (m_flashStatus && statusUnits() != m_statusUnits)
            placeStatusItems();
    });
    strip->setObjectName(QStringLiteral("statusStrip"));
    strip->setOnClick([this] { openHardwareStatus(); });
    m_statusStrip = strip;
    m_statusGrid = new QGridLayout(strip);
    m_statusGrid->setContentsMargins(16, 12, 16, 12);
    m_statusGrid->setHorizontalSpacing(14);
    m_statusGrid->setVerticalSpacing(12);
    // The items are only made here, as children of the strip. placeStatusItems() puts them in
    // cells once refreshStatus() has given them texts to measure. The flash item has to stay the
    // last one made, because the resize callback takes it as the sign that all five exist.
    m_fwStatus = new StatusItem(strip, QStringLiteral("memory"), QStringLiteral("fwStatus"));
    m_uiStatus = new StatusItem(strip, QStringLiteral("web"), QStringLiteral("uiStatus"));
    m_serialStatus = new StatusItem(strip, QStringLiteral("tag"), QStringLiteral("serialStatus"));
    m_rtcStatus = new StatusItem(strip, QStringLiteral("schedule"), QStringLiteral("rtcStatus"));
    m_flashStatus = new StatusItem(strip, QStringLiteral("sd_card"), QStringLiteral("flashStatus"));
    column->addWidget(strip);
    return m_statusSection;
}

QWidget *FlightView::buildCompetitionStrip(QWidget *parent)
{
    auto *strip = new FlightCard(parent);
    strip->setObjectName(QStringLiteral("competitionStrip"));
    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(14);
    m_timekeeper = new StatusItem(strip, QStringLiteral("badge"), QStringLiteral("timekeeperItem"));
    m_deviceItem = new StatusItem(strip, QStringLiteral("mobile"), QStringLiteral("deviceItem"));
    row->addWidget(m_timekeeper, 1);
    // The stretches of 1 and 2 give the device id about twice the width of the timekeeper. The
    // strip has no handler, so a tap on it does nothing.
    row->addWidget(m_deviceItem, 2);
    m_competitionStrip = strip;
    return strip;
}

// --- updating on change

void FlightView::refresh()
{
    // The tab's page is covered by the form, and setShowSendForm(false) calls refresh() when it
    // closes. A reload that ends in the meantime has its button freed and its focus returned then
    // as well.
    if (m_showSendForm)
        return;
    refreshReadFailure();
    refreshLastFlight();
    // Each section hangs on its own value: the actions on a serial id, the status on a flash
    // status, the competition strip on the mode. A hidden section is not updated and keeps its old
    // texts until it is shown again.
    const bool logger = m_api.serialId().has_value();
    const bool status = m_api.flashStatus().has_value();
    const bool competition = m_settings.isCompetitionMode();
    m_actionRow->setVisible(logger);
    m_statusSection->setVisible(status);
    m_competitionStrip->setVisible(competition);
    if (logger)
        refreshActions();
    if (status)
        refreshStatus();
    if (competition)
        refreshCompetition();
}

// The one place that combines the state of the read with its value. The message, both action cards
// and the plot action ask here, so they cannot disagree on whether there is a flight.
FlightRules::LastFlightShown FlightView::lastFlightShown() const
{
    return FlightRules::lastFlightShown(m_api.lastFlightState(), m_api.lastFlight());
}

void FlightView::refreshReadFailure()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const AppColors &c = AppTheme::colors();
    // A failed read of the interface version counts only where that version is shown. Otherwise
    // the card would report a failure for a value that the status strip leaves out.
    const bool uiShown = !isBleFwVersion(m_api.firmwareVersion());
    const bool failed = lastFlightShown() == FlightRules::LastFlightShown::failed
                        || m_api.rtcState() == LoadState::failed
                        || (uiShown && m_api.uiVersionState() == LoadState::failed);
    // Stays while a reload runs, its button busy.
    const bool reloading = reloadRunning();
    m_readFailure->setVisible(failed || reloading);
    QColor fill = c.error;
    fill.setAlpha(c.isDark ? 40 : 24);
    // Needs buildReadFailure() to have stored a FlightCard, as the cast is not checked at run
    // time.
    auto *card = static_cast<FlightCard *>(m_readFailure);
    card->setFill(fill);
    card->setBorder(false);
    card->update();
    m_readFailureIcon->setPixmap(Icons::pixmap(QStringLiteral("error"), c.error, 24, devicePixelRatioF()));
    m_readFailureText->setText(t.deviceReadFailed());
    setTextColor(m_readFailureText, c.error);
    m_reloadButton->setText(t.reloadData());
    m_reloadButton->setBusy(reloading);
    // Enabled again before the focus is handed back below, since a disabled button cannot take it.
    m_reloadButton->setEnabled(!reloading);
    // The button came back (its reload ended, or its session did): so does the focus it had.
    if (!reloading && m_reloadHadFocus) {
        // Cleared before the focus moves, so one reload returns it once: later refreshes do not
        // pull the keyboard back to this card.
        m_reloadHadFocus = false;
        returnFocusAfterReload();
    }
}

bool FlightView::reloadRunning() const
{
    // A reload for a logger that is gone holds nothing: the new one may be read again at once.
    return m_reloadSession && m_api.isCurrent(*m_reloadSession);
}

// Runs on every refresh, with or without a flight. The message is always given its text and
// colour, and the values are touched only when there is a flight to show.
void FlightView::refreshLastFlight()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const FlightRules::LastFlightShown shown = lastFlightShown();
    const bool flights = shown == FlightRules::LastFlightShown::flight;
    m_lastFlightMessage->setVisible(!flights);
    m_lastFlightCaption->setVisible(flights);
    m_flightGrid->setVisible(flights);
    m_lastFlightMessage->setText(missingFlightText(shown, t));
    m_lastFlightMessage->setProperty("error", shown == FlightRules::LastFlightShown::failed);
    setTextColor(m_lastFlightMessage, shown == FlightRules::LastFlightShown::failed ? AppTheme::colors().error
                                                                                   : AppTheme::colors().onSurfaceVariant);
    if (!flights)
        return;

    // Dereferences the optional without a test. This relies on lastFlightShown() answering flight
    // only when the service holds one, so the early return above has to stay in front.
    const FlightRules::LastFlight &flight = *m_api.lastFlight();
    m_lastFlightCaption->setText(t.lastFlightData());
    setTextColor(m_lastFlightCaption, AppTheme::colors().onSurfaceVariant);
    m_flightNumber->set(t.flightNumber(),
                        FlightRules::flightNumberText(field(flight, QStringLiteral("FLTnum")), QStringLiteral("-")));
    m_flightTime->set(t.flightTime(), FlightRules::flightTimeText(flight));
    m_height->set(t.f5jHeight(), FlightRules::heightText(flight));
    m_motorTime->set(t.motorTime(), FlightRules::motorTimeText(flight));
    // The first key wins by being present, not by having a text: with an empty Firm_ver and a
    // filled fw_ver the empty one is taken. Only a flight without Firm_ver falls back to fw_ver.
    const auto firmwareField = flight.contains(QStringLiteral("Firm_ver")) ? field(flight, QStringLiteral("Firm_ver"))
                                                                          : field(flight, QStringLiteral("fw_ver"));
    const QString firmware = FlightRules::firmwareText(firmwareField);
    m_firmware->setVisible(!firmware.isEmpty());
    if (!firmware.isEmpty()) {
        const auto &version = m_api.firmwareVersion();
        // Compares the flight's firmware with that of the connected logger as text, without the
        // blanks around it. "5.10 " and "5.10" match, "5.1" and "5.10" do not. While the logger's
        // version is unknown there is no mismatch.
        const bool mismatch = version && firmware.trimmed() != version->trimmed();
        m_firmware->set(t.fw(), firmware, mismatch, [this] { openFirmwareMismatch(); });
    }
    m_launchTime->set(t.launchLocalTime(),
                      FlightRules::launchText(field(flight, QStringLiteral("takeoff_localsecs")),
                                              AppLocalizations::languageCode(QLocale()), t.noDate()));
}

void FlightView::refreshActions()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const FlightRules::LastFlightShown shown = lastFlightShown();
    const bool flights = shown == FlightRules::LastFlightShown::flight;
    const QString noFlight = missingFlightText(shown, t);
    m_plotCard->set(QStringLiteral("show_chart"), t.plotThisFlight(), flights, noFlight,
                    [this] { plotThisFlight(); });
    if (m_settings.isCompetitionMode()) {
        const bool competition = m_settings.competitionId().has_value();
        // Sending needs both a flight and a chosen competition, and the reason names the first one
        // missing: without a flight it is the flight's message, with a flight but no competition
        // id the competition's. When both are there the card ignores the reason.
        m_secondCard->set(QStringLiteral("send"), t.sendFlightDataButton(), flights && competition,
                          flights ? t.sendDisabledNoCompetition() : noFlight, [this] { setShowSendForm(true); });
    } else {
        m_secondCard->set(QStringLiteral("list_alt"), t.listFlights(), flights, noFlight, [this] {
            if (m_onListFlights)
                m_onListFlights();
        });
    }
}

// Called only while a flash status is present. It fills the items first and places them last, as
// the placing depends on how wide the texts are.
void FlightView::refreshStatus()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    m_statusCaption->setText(t.hardwareStatus());
    setTextColor(m_statusCaption, AppTheme::colors().onSurfaceVariant);
    const QString fw = m_api.firmwareVersion().value_or(kNotAvailable);
    m_fwStatus->set(t.fw(), fw, isErrorValue(fw));
    const bool showUi = !isBleFwVersion(m_api.firmwareVersion());
    // Without an interface version the item keeps its old text and is hidden below, so it takes no
    // part in the placing.
    if (showUi) {
        const FlightRules::StatusValue ui = FlightRules::uiVersionValue(m_api.uiVersionState(), m_api.uiVersion(), t.loading());
        m_uiStatus->set(t.ui(), ui.text, ui.error);
    }
    const QString serial = m_api.serialId().value_or(kNotAvailable);
    m_serialStatus->set(t.serialId(), serial, isErrorValue(serial));
    const FlightRules::StatusValue clock = FlightRules::clockValue(m_api.rtcState(), m_api.rtcStatus(), t.ok(), t.loading());
    m_rtcStatus->set(t.rtc(), clock.text, clock.error);
    const QString flash = FlightRules::flashPercentage(m_api.flashStatus());
    m_flashStatus->set(t.flashUsed(), flash, isErrorValue(flash));
    // Has to come before the placing, because statusItems() reads this state to decide whether the
    // item gets a cell.
    m_uiStatus->setVisible(showUi);
    // Done on every refresh, even at the same width: a longer value may need fewer units a row,
    // and the interface item may have come or gone.
    placeStatusItems();
}

// Lists the items in reading order with the units each one spans: six units with the interface
// version, five without, which leaves the last column of a six-unit row without an item.
QList<std::pair<QWidget *, int>> FlightView::statusItems() const
{
    QList<std::pair<QWidget *, int>> items{{m_fwStatus, 1}};
    // Asks for the item's own state. isVisible() would also be false while the tab or the section
    // is off screen, and the item would lose its cell.
    if (!m_uiStatus->isHidden())
        items.append({m_uiStatus, 1});
    items.append({{m_serialStatus, 2}, {m_rtcStatus, 1}, {m_flashStatus, 1}});
    return items;
}

int FlightView::statusUnits() const
{
    // The most units a row in which every value is whole: one row when there
    // is room, else rows of four, three or two units.
    const QMargins margins = m_statusGrid->contentsMargins();
    // The width inside the grid's margins, that is, what the columns and the gaps between them
    // share.
    const int width = m_statusStrip->contentsRect().width() - margins.left() - margins.right();
    const int spacing = m_statusGrid->horizontalSpacing();
    for (const int units : kStatusUnits) {
        // For an inner width of 600 and gaps of 14, six units are (600 - 70) / 6 = 88.3 wide each,
        // and the serial's two span 190.7 with the gap between them. A firmware item that needs
        // 100 does not fit, so four units are tried: (600 - 42) / 4 = 139.5, and if the other
        // items fit too, the result is 4.
        const double unit = double(width - (units - 1) * spacing) / units;
        bool whole = true;
        for (const auto &[item, span] : statusItems())
            whole = whole && span * unit + (span - 1) * spacing >= static_cast<StatusItem *>(item)->wholeWidth();
        if (whole)
            return units;
    }
    // Even two units are too narrow here. They are used all the same, and the values are cut with
    // their full text in the tooltip.
    return std::end(kStatusUnits)[-1];
}

void FlightView::placeStatusItems()
{
    const int units = statusUnits();
    // Stored before the grid changes, so a resize caused by the new rows compares with the new
    // count and does not start another placing.
    m_statusUnits = units;
    // Takes out all five, a hidden interface item included, so no item is left in a cell of the
    // earlier arrangement. Removing a widget from a layout does not delete it, and the strip stays
    // its parent.
    for (QWidget *item : {static_cast<QWidget *>(m_fwStatus), static_cast<QWidget *>(m_uiStatus),
                          static_cast<QWidget *>(m_serialStatus), static_cast<QWidget *>(m_rtcStatus),
                          static_cast<QWidget *>(m_flashStatus)})
        m_statusGrid->removeWidget(item);
    // Goes over the largest number of columns, not just those in use. After a change from six
    // units to three, columns 3 to 5 would otherwise keep their stretch and take width for
    // nothing.
    for (int i = 0; i < kStatusUnits[0]; ++i)
        m_statusGrid->setColumnStretch(i, i < units ? 1 : 0);
    int line = 0;
    int at = 0;
    for (const auto &[item, span] : statusItems()) {
        // Starts a new row when the item does not fit in the rest of this one. With three units
        // the rows are firmware and interface, then serial (two) and clock, then flash. No span
        // may exceed the smallest entry of kStatusUnits, which is 2, or the item would reach
        // beyond the columns in use.
        if (at + span > units) {
            ++line;
            at = 0;
        }
        m_statusGrid->addWidget(item, line, at, 1, span);
        at += span;
    }
}

void FlightView::refreshCompetition()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const auto &judge = m_settings.judgeName();
    // A name that was never set and one that is empty both show as a dash, and the device id is
    // treated the same way.
    const QString judgeText = judge && !judge->isEmpty() ? *judge : QStringLiteral("-");
    const QString device = m_device.deviceId().isEmpty() ? QStringLiteral("-") : m_device.deviceId();
    m_timekeeper->set(t.timekeeperLabel(), judgeText, false);
    m_deviceItem->set(t.deviceIdLabel(), device, false);
}

// --- actions

void FlightView::plotThisFlight()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const auto &flight = m_api.lastFlight();
    const FlightRules::LastFlightShown shown = lastFlightShown();
    if (shown != FlightRules::LastFlightShown::flight) {
        // The last flight went away after the card was drawn.
        SnackBarHost::show(this, MessageKind::failure, missingFlightText(shown, t));
        return;
    }
    // The number as read, as the navigation's numbers are written ("7", not "007").
    const QString number = FlightRules::flightNumberText(flight->value(QStringLiteral("FLTnum")));
    // For a flight number read as "007" the page gets the number "7", a title made of the label
    // and " 7", and the ids that plotFlightIds() gives for 7.
    m_seams.openChart(this, std::nullopt, number, t.flightNumber() + u' ' + number,
                      FlightRules::plotFlightIds(number.toLongLong()));
}

// Shows the values as they are when it opens. The dialog's labels are not kept in members, so a
// later refresh() does not change a dialog that is already open.
void FlightView::openHardwareStatus()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const AppColors &c = AppTheme::colors();
    auto *dialog = new AppDialog(this, t.hardwareStatus());
    dialog->setObjectName(QStringLiteral("hardwareStatusDialog"));
    QVBoxLayout *content = dialog->contentLayout();

    const auto &status = m_api.flashStatus();
    // Each percentage is an optional of its own: one that has no value leaves out its gauge, and
    // the other gauge is still shown.
    const auto records = FlightRules::usagePercent(status, QStringLiteral("numberOfRecordsUsed"), QStringLiteral("maxRecordsAllowed"));
    const auto flights = FlightRules::usagePercent(status, QStringLiteral("currentFlight"), QStringLiteral("maxFlightsAllowed"));
    const int gauges = (records ? 1 : 0) + (flights ? 1 : 0);
    // Without a gauge the divider is left out as well, so the dialog starts directly with the
    // table.
    if (gauges > 0) {
        // The size depends on the width of the window and on how many gauges share the row, so
        // they have to be counted before the first one is made.
        const int size = FlightRules::gaugeSize(window()->width(), gauges);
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
    // Each call fills one row and moves on to the next, so a row that is left out makes no gap. It
    // captures the locals by reference and may only be used within this function.
    const auto addRow = [&](const QString &label, const QString &value, bool error, const QString &name) {
        auto *l = new PlainLabel(label, dialog->card());
        l->setFont(AppTheme::font(14, QFont::Bold));
        l->setFixedWidth(80);
        grid->addWidget(l, line, 0);
        auto *v = new PlainLabel(value, dialog->card());
        v->setObjectName(name);
        v->setFont(monoFont(16, false));
        // Lets the user select a value here and copy it, which the strip does not offer because a
        // tap there opens this dialog.
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        setTextColor(v, error ? c.error : c.onSurface);
        v->setProperty("error", error);
        grid->addWidget(v, line, 1);
        ++line;
    };
    // The firmware and the serial are passed as no error even when they read "N/A", so they keep
    // the normal text colour here, while the strip shows the same text in the error colour.
    addRow(t.fw(), m_api.firmwareVersion().value_or(kNotAvailable), false, QStringLiteral("fwRow"));
    if (!isBleFwVersion(m_api.firmwareVersion())) {
        // Only a failed read colours this row.
        const LoadState state = m_api.uiVersionState();
        const FlightRules::StatusValue ui = FlightRules::uiVersionValue(state, m_api.uiVersion(), t.loading());
        addRow(t.ui(), ui.text, state == LoadState::failed, QStringLiteral("uiRow"));
    }
    addRow(t.serialId(), m_api.serialId().value_or(kNotAvailable), false, QStringLiteral("serialRow"));
    const FlightRules::StatusValue clock = FlightRules::clockValue(m_api.rtcState(), m_api.rtcStatus(), t.ok(), t.loading());
    addRow(t.rtc(), clock.text, clock.error, QStringLiteral("rtcRow"));
    grid->setColumnStretch(1, 1);
    content->addLayout(grid);
    dialog->addAction(t.ok(), QDialog::Accepted);
    dialog->open();
}

// Reads the logger's data again, one reload at a time for each connection. The button's busy state
// is not set here directly: it follows from m_reloadSession through refresh(), so the session has
// to be set before the first refresh and cleared before the last.
QCoro::Task<void> FlightView::reloadDeviceData()
{
    if (reloadRunning())
        co_return;
    const ViewGuard view(this);
    // Disabled while it runs, the button hands its focus on; it gets it back after.
    m_reloadHadFocus = m_reloadButton->hasFocus();
    const Attempts::Token attempt = m_reloads.start();
    const ApiService::SessionToken session = m_api.session();
    m_reloadSession = session;
    // Every ending while the tab exists gives the button back and draws the
    // reads as they are now; a later reload holds the button by then.
    const StepHold reloading(LifetimeGuard(this), [this, attempt] {
        // Matters when the logger changes during a reload. The reload for the first logger no
        // longer counts as running, so one for the second may start. When the first then ends, its
        // attempt is out of date and must not clear the session of the second, or that button
        // would be freed too early.
        if (!m_reloads.isCurrent(attempt))
            return;
        // Cleared before refresh(), which would otherwise still find the reload running and keep
        // the button busy.
        m_reloadSession.reset();
        refresh();
    });
    // The call comes before refresh() and is awaited only after it: the reads are under way by
    // then, so the tab can draw them as loading.
    auto task = m_api.reloadDeviceStatus();
    refresh(); // the reads it asks for are loading now
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (...) {
        // Only kept here, so that success and failure pass the same check below. The view may have
        // been deleted during the wait, which is why that check asks the guard first and reads
        // m_api last.
        failure = std::current_exception();
    }
    // Another connection since then: the tab shows its logger, and says nothing of this one.
    if (!view || !failure || !m_api.isCurrent(session))
        co_return;
    // The log gets the full text of the failure, while the message to the user has the exception's
    // prefix taken off.
    debugPrint(QStringLiteral("Reloading the device data failed: ") + failureText(failure));
    SnackBarHost::show(this, MessageKind::failure,
                       AppLocalizations::of(this).connectionError(withoutExceptionPrefix(failureText(failure))));
}

// Called from refreshReadFailure() after the card's visibility and the button's state are set, as
// these decide whether the button can take the focus. When it cannot and the tab is not visible,
// the focus is left where it is.
void FlightView::returnFocusAfterReload()
{
    // The button again when a read still failed, else the tab's page: the
    // keyboard stays where the user was.
    if (!moveFocusTo(m_reloadButton) && isVisible())
        moveFocusTo(m_scroll);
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
    // Makes a repeated call harmless: a second tap adds no second form, and a form that calls
    // leave twice closes once.
    if (show == m_showSendForm)
        return;
    // Set before anything else, since refresh() goes by it: it holds refreshes back while the form
    // is built, and on the way out it lets the refresh() at the end through.
    m_showSendForm = show;
    if (show) {
        // The form may call these after this view is gone.
        const ViewGuard view(this);
        const auto leave = [this, view] {
            if (view.exists())
                setShowSendForm(false);
        };
        // Closes the form before going home, so the tab shows its own page when the user comes
        // back to it. The guard is asked again after leave(), which returns quietly when the view
        // is gone, while m_onReturnHome is a member and needs the view.
        auto onSent = [this, view, leave] {
            leave();
            if (view.exists() && m_onReturnHome)
                m_onReturnHome();
        };
        QWidget *form = m_seams.makeSendForm(m_registry, onSent, leave);
        // Taller than a small window: it scrolls, each control at its own height.
        const PageColumn page = makePageColumn(m_stack, QWIDGETSIZE_MAX, QMargins(), 0);
        page.scroll->setObjectName(QStringLiteral("sendFormScroll"));
        page.layout->addWidget(form);
        m_sendPage = page.scroll;
        m_stack->addWidget(page.scroll);
        m_stack->setCurrentWidget(page.scroll);
        // The focus moves last, because a page that is not yet the current one is hidden and its
        // controls cannot take the focus.
        takePageFocus(form);
        return;
    }
    // The tab's page becomes current before the form's page is removed, so the stack does not have
    // to choose a page by itself.
    m_stack->setCurrentWidget(m_scroll);
    if (QWidget *sendPage = m_sendPage) {
        // The form's own button handler may be the caller.
        m_stack->removeWidget(sendPage);
        // Hidden first, as a widget without a parent counts as a window of its own. Deleting it
        // right away would destroy a button in the middle of its own click signal; deleteLater()
        // waits until control is back in the event loop.
        sendPage->hide();
        sendPage->setParent(nullptr);
        sendPage->deleteLater();
    }
    refresh();
}

void FlightView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Runs at every show event, not just the first, so each return to the tab asks for the
    // preparation again.
    ChartPagePreload::prepare(this);
}

void FlightView::changeEvent(QEvent *event)
{
    // Texts and colours are stored in the widgets, so both kinds of change need a refresh. The
    // palettes that refresh() sets belong to child labels, and their change events go to those
    // labels rather than up to this view, so it does not call itself again.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange)
        refresh();
    QWidget::changeEvent(event);
}
