/*
 * Shows the steps of a repartition run and turns clicks into calls on the flow, which holds the
 * state. When the flow reports a change, refresh() reads phase, status, progress and error from it
 * again and shows or hides widgets that were built beforehand. In the other direction the flow
 * calls this view as its Screen to ask for an archive, a file or a choice. A palette or language
 * change throws the body away and builds it again, so the widget pointers into it hold only until
 * the next buildContent(). The flow is started once, after the first show, and navigation is held
 * while the view is shown and the flow does not allow going back.
 */
#include "views/repartition/repartition_flow_widget.h"

#include "l10n/app_localizations.h"
#include "utils/async/background_task.h"
#include "utils/service_registry.h"
#include "views/firmware/firmware_zip.h"
#include "views/repartition/repartition_dialogs.h"
#include "views/repartition/repartition_phase_row.h"
#include "views/repartition/tap_card.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/icons.h"
#include "widgets/keyboard_focus.h"
#include "widgets/plain_label.h"
#include "widgets/progress.h"
#include "widgets/snack_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

using namespace RepartitionRules;

namespace {

// A fixed colour, not one of the theme's, so what is drawn with it stays the same under every
// palette.
const QColor kOrange(0xFF, 0x98, 0x00);

using RepartitionDialogs::iconLabel;

// A selector card: an optional sign, a bold title, a description line, a chevron.
Card *selectorCard(const QString &iconName, const QString &titleText, const QString &description,
                   std::function<void()> onTap, const QString &name, QWidget *parent)
{
    const AppColors &c = AppTheme::colors();
    auto *card = tapCard(parent);
    QObject::connect(card, &Card::clicked, card, [onTap = std::move(onTap)] { onTap(); });
    card->setObjectName(name);
    card->setAccessibleName(titleText);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(14, 12, 10, 12);
    row->setSpacing(12);
    // Both the sign and the description are optional: the flavor cards pass no sign, the browse
    // card passes no description, and neither leaves a gap.
    if (!iconName.isEmpty())
        row->addWidget(iconLabel(iconName, c.primary, 24, card));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new PlainLabel(titleText, card);
    title->setFont(AppTheme::font(15, QFont::Bold));
    texts->addWidget(title);
    if (!description.isEmpty()) {
        auto *line = new ElidedLabel(description, card);
        line->setMaxLines(2);
        line->setColor(c.onSurfaceVariant);
        line->setFont(AppTheme::font(13));
        texts->addWidget(line);
    }
    // The stretch gives the texts all spare width, which pushes the chevron to the card's right
    // edge.
    row->addLayout(texts, 1);
    row->addWidget(iconLabel(QStringLiteral("chevron_right"), c.onSurfaceVariant, 24, card));
    return card;
}

} // namespace

// The flow has to exist before the body is built, because buildContent() ends in refresh(), which
// reads it. The constructor does not start it; showEvent() does.
RepartitionFlowWidget::RepartitionFlowWidget(ServiceRegistry &registry, bool startInRecovery,
                                             std::function<void()> onBack, std::function<void()> onGoHome,
                                             QWidget *parent)
    : QWidget(parent), m_registry(registry), m_onBack(std::move(onBack)), m_onGoHome(std::move(onGoHome)),
      m_flow(std::make_shared<RepartitionFlow>(registry, static_cast<RepartitionFlow::Screen &>(*this), startInRecovery))
{
    setObjectName(QStringLiteral("repartitionFlow"));
    connect(m_flow.get(), &RepartitionFlow::changed, this, &RepartitionFlowWidget::refresh);
    connect(m_flow.get(), &RepartitionFlow::homeRequested, this, [this] {
        if (m_onGoHome)
            m_onGoHome();
    });

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 8, 16, 16);
    outer->setSpacing(8);

    auto *header = new QHBoxLayout;
    m_back = new IconButton(QStringLiteral("arrow_back"), this);
    m_back->setObjectName(QStringLiteral("repartitionBack"));
    connect(m_back, &QAbstractButton::clicked, this, [this] {
        // Three outcomes: nothing while the flow forbids going back, home when the run is done
        // (answerBackRequest() sees to that and returns true), and otherwise the caller's own way
        // back.
        if (!m_flow->backEnabled() || answerBackRequest())
            return;
        if (m_onBack)
            m_onBack();
    });
    header->addWidget(m_back);
    auto *title = new QLabel(AppLocalizations::of(this).updateToBluetooth(), this);
    title->setObjectName(QStringLiteral("repartitionTitle"));
    title->setFont(AppTheme::titleFont(20));
    header->addWidget(title, 1);
    outer->addLayout(header);

    auto *body = new QWidget(this);
    m_bodyLayout = new QVBoxLayout(body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(body, 1);
    buildContent();
}

RepartitionFlowWidget::~RepartitionFlowWidget()
{
    // The flow asks the screen whether it is shown: it ends first.
    m_flow.reset();
}

void RepartitionFlowWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Set on each show, not just the first, because hideEvent() has let go of the hold in the
    // meantime.
    m_navigationHold.set(!m_flow->backEnabled());
    // A view can be shown again, for example after its window was minimised; the flow must not be
    // started a second time. The flag is set before the timer fires, so a quick second show is
    // covered too.
    if (m_started)
        return;
    m_started = true;
    // After the first frame; the timer dies with the view.
    QTimer::singleShot(0, this, [this] { m_flow->start(); });
}

// A spontaneous hide comes from the window system, such as minimising. The run goes on then, so
// the hold stays; it is released only when the application itself hides the view.
void RepartitionFlowWidget::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Closed: it is deleted later, and its work no longer shown.
    if (!event->spontaneous())
        m_navigationHold.set(false);
}

void RepartitionFlowWidget::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Colours are baked into pixmaps and style sheets and texts are read at build time, so the
    // body is rebuilt, not repainted. The null check covers events that arrive before the
    // constructor has made the layout.
    if (m_bodyLayout && (event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange))
        buildContent();
}

// --- what the flow asks

QCoro::Task<std::optional<RepartitionFlow::BleZipOption>>
RepartitionFlowWidget::askBleZipVersion(QList<RepartitionFlow::BleZipOption> options)
{
    return RepartitionDialogs::askBleZipVersion(this, std::move(options));
}

QCoro::Task<std::optional<FirmwareArchive>> RepartitionFlowWidget::openZip(QByteArray bytes, bool beta)
{
    // A beta archive opens with the stored password or one the user types.
    auto opening = openFirmwareZip(std::move(bytes), this, beta, secretStoreOf(m_registry));
    std::optional<FirmwareZip> zip = co_await std::move(opening);
    // An archive that was not opened ends as an empty result. Otherwise only the archive part is
    // passed on to the flow.
    if (!zip)
        co_return std::nullopt;
    co_return zip->archive;
}

QCoro::Task<std::optional<QString>> RepartitionFlowWidget::pickBinFile()
{
    return RepartitionDialogs::pickBinFile(this);
}

QCoro::Task<void> RepartitionFlowWidget::showUploadFailed(QString errorText)
{
    return RepartitionDialogs::showUploadFailed(this, std::move(errorText));
}

void RepartitionFlowWidget::tellStartRefused(QString text)
{
    SnackBarOptions options;
    options.durationMs = 6000;
    // Shown before m_onBack runs, because the message is placed by way of this view, which may be
    // on its way out afterwards.
    SnackBarHost::show(this, MessageKind::caution, text, options);
    // Nothing was started: back to the list.
    if (m_onBack)
        m_onBack();
}

// True means the request has been dealt with and the caller must not go back as well. That is so
// only in the done phase, where back leads home; in the others the caller decides.
bool RepartitionFlowWidget::answerBackRequest()
{
    if (m_flow->phase() != RepartitionPhase::done)
        return false;
    if (m_onGoHome)
        m_onGoHome();
    return true;
}

// --- screen

void RepartitionFlowWidget::buildContent()
{
    // Read before the old widgets are hidden, since hiding the focused one makes Qt move the focus
    // elsewhere.
    const bool hadFocus = focusInside();
    // takeAt() hands over the layout item but not its widget, so the two are released separately:
    // the item at once, the widget from the event loop.
    while (QLayoutItem *item = m_bodyLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // A button may be in the middle of its own click.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const AppLocalizations &t = AppLocalizations::of(this);
    const AppColors &c = AppTheme::colors();
    QWidget *body = m_bodyLayout->parentWidget();

    // The widgets for all phases outside the selection are stacked in this one column, and
    // refresh() picks the visible ones. The stretches at its top and bottom keep whatever is left
    // in the middle.
    m_column = new QWidget(body);
    auto *layout = new QVBoxLayout(m_column);
    layout->setAlignment(Qt::AlignCenter);
    layout->setSpacing(16);
    layout->addStretch(1);
    m_columnRow = new RepartitionPhaseRow(m_column);
    layout->addWidget(m_columnRow, 0, Qt::AlignHCenter);
    layout->addWidget(buildProgressBox(m_column), 0, Qt::AlignHCenter);
    layout->addWidget(buildTroubleshootHint(m_column), 0, Qt::AlignHCenter);
    auto *ok = new AppButton(QStringLiteral("OK"), AppButton::Variant::filled, m_column);
    ok->setObjectName(QStringLiteral("repartitionDoneOk"));
    ok->setIconName(QStringLiteral("home"));
    connect(ok, &QAbstractButton::clicked, this, [this] {
        if (m_onGoHome)
            m_onGoHome();
    });
    m_doneOk = ok;
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    // The same in every language.
    auto *waiting = new AppButton(QStringLiteral("Waiting for device..."), AppButton::Variant::filled, m_column);
    waiting->setObjectName(QStringLiteral("repartitionWaiting"));
    waiting->setIconName(QStringLiteral("hourglass"));
    waiting->setEnabled(false);
    m_waiting = waiting;
    layout->addWidget(waiting, 0, Qt::AlignHCenter);
    m_errorIcon = iconLabel(QStringLiteral("error"), c.error, 72, m_column);
    layout->addWidget(m_errorIcon);
    m_errorText = PlainLabel::centred(m_column, 15);
    m_errorText->setObjectName(QStringLiteral("repartitionError"));
    m_errorText->setMaximumWidth(560);
    layout->addWidget(m_errorText, 0, Qt::AlignHCenter);
    auto *cancel = new AppButton(t.cancel(), AppButton::Variant::outlined, m_column);
    cancel->setObjectName(QStringLiteral("repartitionCancel"));
    connect(cancel, &QAbstractButton::clicked, this, [this] {
        if (m_onBack)
            m_onBack();
    });
    m_cancel = cancel;
    layout->addWidget(cancel, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    m_bodyLayout->addWidget(m_column);

    // As wide as the window allows, up to a readable width, centred.
    m_band = new QWidget(body);
    // The selector takes 100 of 102 parts until it meets its maximum width of 760, and the rest
    // goes to the sides. In a band 1020 wide its share would be 1000, so it stops at 760 and about
    // 130 stay free left and right.
    auto *row = new QHBoxLayout(m_band);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(buildFirmwareSelector(m_band), 100);
    row->addStretch(1);
    m_bodyLayout->addWidget(m_band);
    // Must come after all the pointers are set, as it touches nearly every one. It puts the
    // current phase into the new widgets, so a rebuild in mid-upload goes on showing the upload.
    refresh();
    keepFocus(hadFocus);
}

QWidget *RepartitionFlowWidget::buildProgressBox(QWidget *parent)
{
    m_progressBox = new QWidget(parent);
    // The fixed width keeps the box from growing and shrinking with the length of the status text.
    m_progressBox->setFixedWidth(520);
    auto *layout = new QVBoxLayout(m_progressBox);
    layout->setSpacing(12);
    m_statusLabel = PlainLabel::centred(m_progressBox, 16);
    m_statusLabel->setObjectName(QStringLiteral("repartitionStatus"));
    layout->addWidget(m_statusLabel);
    m_power = iconLabel(QStringLiteral("power_settings_new"), kOrange, 72, m_progressBox);
    layout->addWidget(m_power);
    m_bar = new LinearProgress(m_progressBox);
    m_bar->setObjectName(QStringLiteral("repartitionProgress"));
    m_bar->setFixedWidth(360);
    layout->addWidget(m_bar, 0, Qt::AlignHCenter);
    m_percent = new QLabel(m_progressBox);
    m_percent->setObjectName(QStringLiteral("repartitionPercent"));
    m_percent->setFont(AppTheme::font(14, QFont::Medium));
    m_percent->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_percent, 0, Qt::AlignHCenter);
    m_spinner = new CircularProgress(m_progressBox, 44);
    m_spinner->setObjectName(QStringLiteral("repartitionSpinner"));
    m_spinner->setColor(AppTheme::colors().primary);
    layout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    return m_progressBox;
}

QWidget *RepartitionFlowWidget::buildTroubleshootHint(QWidget *parent)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const AppColors &c = AppTheme::colors();
    m_hint = new RoundedPanel(parent);
    m_hint->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_hint->setContentsMargins(1, 1, 1, 1);
    m_hint->setObjectName(QStringLiteral("repartitionHint"));
    m_hint->setMaximumWidth(560);
    auto *layout = new QVBoxLayout(m_hint);
    layout->setContentsMargins(12, 8, 12, 12);

    auto *toggle = tapCard(m_hint);
    // The open state lives in the view and not in the panel, so an opened hint is still open after
    // a rebuild.
    connect(toggle, &Card::clicked, this, [this] {
        m_hintOpen = !m_hintOpen;
        refreshHint();
    });
    toggle->setObjectName(QStringLiteral("repartitionHintToggle"));
    // Only the words and the arrow show: no panel, no outline, no ring.
    toggle->setLook([] { return PanelLook{}; });
    toggle->setFocusRing(false);
    toggle->setContentsMargins(0, 0, 0, 0);
    auto *head = new QHBoxLayout(toggle);
    head->setContentsMargins(4, 4, 4, 4);
    head->addWidget(iconLabel(QStringLiteral("help"), kOrange, 22, toggle));
    auto *button = new QLabel(t.repartitionProblemsButton(), toggle);
    button->setFont(AppTheme::font(15, QFont::Bold));
    // QColor::name() gives the "#rrggbb" form a style sheet understands, here "#ff9800".
    button->setStyleSheet(QStringLiteral("color: %1;").arg(kOrange.name()));
    head->addWidget(button, 1);
    m_hintArrow = iconLabel(QStringLiteral("arrow_drop_down"), c.onSurfaceVariant, 22, toggle);
    head->addWidget(m_hintArrow);
    layout->addWidget(toggle);

    auto *title = new QLabel(t.repartitionProblemsTitle(), m_hint);
    title->setFont(AppTheme::font(15, QFont::DemiBold));
    layout->addWidget(title);
    auto *text = new PlainLabel(t.repartitionProblemsBody(), m_hint);
    text->setWordWrap(true);
    text->setFont(AppTheme::font(14));
    layout->addWidget(text);
    auto *home = new AppButton(t.repartitionGoHome(), AppButton::Variant::outlined, m_hint);
    home->setObjectName(QStringLiteral("repartitionHintHome"));
    home->setIconName(QStringLiteral("home"));
    connect(home, &QAbstractButton::clicked, this, [this] {
        if (m_onGoHome)
            m_onGoHome();
    });
    layout->addWidget(home, 0, Qt::AlignLeft);
    // The parts that fold away; the toggle stays. Assigning the whole list also drops the pointers
    // from the previous build, which refreshHint() must not reach.
    m_hintBody = {title, text, home};
    return m_hint;
}

// Called on a click and from refresh(), so a newly built panel, whose arrow starts out pointing
// down, gets the right arrow and folding as well.
void RepartitionFlowWidget::refreshHint()
{
    const QString arrow = m_hintOpen ? QStringLiteral("arrow_drop_up") : QStringLiteral("arrow_drop_down");
    m_hintArrow->setPixmap(Icons::pixmap(arrow, AppTheme::colors().onSurfaceVariant, 22, devicePixelRatioF()));
    for (QWidget *part : std::as_const(m_hintBody))
        part->setVisible(m_hintOpen);
}

QWidget *RepartitionFlowWidget::buildFirmwareSelector(QWidget *parent)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    auto *selector = new QWidget(parent);
    selector->setObjectName(QStringLiteral("repartitionSelector"));
    selector->setMaximumWidth(760);
    auto *layout = new QVBoxLayout(selector);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(12);
    // A second phase row, because the one in the column is hidden along with it while the firmware
    // is being selected.
    m_selectorRow = new RepartitionPhaseRow(selector);
    layout->addWidget(m_selectorRow, 0, Qt::AlignHCenter);
    auto *heading = new QLabel(t.selectFirmwareType(), selector);
    heading->setFont(AppTheme::titleFont(18));
    layout->addWidget(heading);
    m_source = new PlainLabel(QString(), selector);
    m_source->setObjectName(QStringLiteral("repartitionSource"));
    m_source->setFont(AppTheme::font(12));
    m_source->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::colors().onSurfaceVariant.name()));
    layout->addWidget(m_source);

    auto *scroll = new QScrollArea(selector);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_flavorList = new QWidget(scroll);
    m_flavorList->setObjectName(QStringLiteral("repartitionFlavorList"));
    m_cards = new QVBoxLayout(m_flavorList);
    m_cards->setContentsMargins(0, 0, 4, 0);
    m_cards->setSpacing(8);
    // The old cards go away with the old list. Forgetting the shown flavors matters as much:
    // otherwise refreshFlavorCards() would find them unchanged, return early and leave the new
    // list with the browse card alone.
    m_flavorCards.clear();
    m_shownFlavors.clear();
    m_cards->addWidget(selectorCard(QStringLiteral("folder_open"), t.browseFirmwareFile(), QString(),
                                    [this] { runInBackground(m_flow->browseAndUpload(), QStringLiteral("browseAndUpload")); }, QStringLiteral("browseCard"), m_flavorList));
    m_cards->addStretch(1);
    scroll->setWidget(m_flavorList);
    layout->addWidget(scroll, 1);
    return selector;
}

void RepartitionFlowWidget::refreshFlavorCards()
{
    // refresh() runs on every change of the flow, progress included. Rebuilding cards for an
    // unchanged list would take the focus from the card that has it.
    if (m_flow->flavors() == m_shownFlavors)
        return;
    // Hidden now but deleted later, since the change may have been set off by a click on one of
    // these cards that is still being handled.
    for (QWidget *card : std::as_const(m_flavorCards)) {
        card->hide();
        card->deleteLater();
    }
    m_flavorCards.clear();
    m_shownFlavors = m_flow->flavors();
    const QString language = AppLocalizations::languageCode(QLocale());
    // Before the browse card, which stays last.
    int at = 0;
    for (const FirmwareFlavor &flavor : std::as_const(m_shownFlavors)) {
        // The handler keeps its own copy of the flavor, as the list it came from is replaced when
        // the flow offers other ones.
        QWidget *card = selectorCard(QString(), flavorTitle(flavor.dirName, flavor.binName),
                                     flavorDescriptionLine(flavor, language),
                                     [this, flavor] { runInBackground(m_flow->selectFromZip(flavor), QStringLiteral("selectFromZip")); }, QStringLiteral("flavorCard"),
                                     m_flavorList);
        // Old cards awaiting deletion still have their places in the layout, and counting from 0
        // puts the new ones ahead of them. With old card X and new flavors A and B the order is A,
        // B, X, browse; X is hidden and soon gone.
        m_cards->insertWidget(at++, card);
        m_flavorCards.append(card);
    }
}

// Derives the whole display from the flow's present state and not from what was shown before, so
// it can be called at any time and repeatedly with the same result.
void RepartitionFlowWidget::refresh()
{
    const bool hadFocus = focusInside();
    const RepartitionFlow &flow = *m_flow;
    const RepartitionPhase phase = flow.phase();
    m_back->setEnabled(flow.backEnabled());
    // While the view is not shown no hold is taken, as in the call from the constructor;
    // showEvent() catches up. A minimised window still counts as visible in Qt, which agrees with
    // hideEvent() keeping the hold.
    m_navigationHold.set(isVisible() && !flow.backEnabled());

    const bool selecting = phase == RepartitionPhase::selectingFw;
    const bool failed = phase == RepartitionPhase::error;
    const bool withBar = phase == RepartitionPhase::uploading || phase == RepartitionPhase::uploadingFw;
    const bool waiting = phase == RepartitionPhase::rebooting || phase == RepartitionPhase::polling;
    const bool done = phase == RepartitionPhase::done;
    // Band and column exclude each other: the selection fills the body alone, and every other
    // phase uses the column.
    m_band->setVisible(selecting);
    m_column->setVisible(!selecting);

    m_columnRow->setVisible(!failed && !selecting);
    m_columnRow->setPhase(phase);
    m_progressBox->setVisible(!failed && !selecting);
    m_statusLabel->setText(flow.status());
    m_power->setVisible(done);
    m_bar->setVisible(withBar);
    // Progress 0 is passed as no value, not as an empty bar, and the percentage is hidden with it.
    // At 0.42 the bar gets 0.42 and the percentage appears.
    m_bar->setValue(flow.progress() > 0 ? std::optional<qreal>(flow.progress()) : std::nullopt);
    m_percent->setVisible(withBar && flow.progress() > 0);
    m_percent->setText(percentText(flow.progress()));
    m_spinner->setVisible(waiting);
    m_hint->setVisible(waiting && flow.showHint());
    refreshHint();
    m_doneOk->setVisible(done);
    // Asked of the flow directly and separate from the local waiting flag, which stands for the
    // rebooting and polling phases and drives the spinner and the hint.
    m_waiting->setVisible(flow.waitingForDevice());
    m_errorIcon->setVisible(failed);
    m_errorText->setVisible(failed);
    // The text is set in every phase but seen only in the error phase; the fallback keeps the
    // label from being blank when the flow gives no reason.
    m_errorText->setText(flow.error().value_or(QStringLiteral("Error desconocido")));
    m_cancel->setVisible(failed);

    m_selectorRow->setPhase(phase);
    m_source->setVisible(flow.zipLabel().has_value());
    m_source->setText(flow.zipLabel() ? AppLocalizations::of(this).firmwareSourceZip(*flow.zipLabel()) : QString());
    refreshFlavorCards();
    // Comes last, because whether the focused widget is still usable depends on the visibility and
    // enabled states set above.
    keepFocus(hadFocus);
}

bool RepartitionFlowWidget::focusInside() const
{
    // The window's own focus, also while another window is active.
    const QWidget *focus = window()->focusWidget();
    // isAncestorOf() does not count the widget itself, hence the separate comparison.
    return focus && (focus == this || isAncestorOf(focus));
}

// Expects hadFocus to have been read before the change. A view that is not visible leaves the
// window's focus alone, which also ends the call made during construction.
void RepartitionFlowWidget::keepFocus(bool hadFocus)
{
    if (!isVisible())
        return;
    const QWidget *focus = window()->focusWidget();
    const bool usable = focus && focus->isVisible() && focus->isEnabled();
    // Focus counts as lost when nothing has it, when it sits in this view on a hidden or disabled
    // widget, or when it was here before and is now outside. The last happens when the back button
    // is disabled while focused and Qt passes the focus on. Focus that was outside all along is
    // not taken.
    const bool lost = !focus || (focusInside() ? !usable : hadFocus);
    if (lost)
        moveFocusTo(this);
}
