/*
 * Shows a CompetitionFlow as one of two cards in a centred column: a list to choose from, or the
 * competition already chosen. The constructor builds both cards once; after that render() redraws
 * them from the flow and its settings when the flow emits changed, or when the language or palette
 * changes. Taps on a row, Retry, Change or Remove are passed to the flow, while OK calls the
 * onDone callback. In the other direction the flow calls the Screen overrides when it wants a
 * code, a message or the pilot dialog. The flow is started once, after the view is first shown.
 */
#include "views/competition/competition_view.h"

#include "l10n/app_localizations.h"
#include "services/cloud/nimbra_service.h"
#include "services/device/api_service.h"
#include "services/prefs/settings_service.h"
#include "utils/service_registry.h"
#include "views/competition/competition_parts.h"
#include "views/competition/competition_style.h"
#include "views/competition/pilot_assignment_dialog.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/icons.h"
#include "widgets/plain_label.h"
#include "widgets/progress.h"
#include "widgets/rounded_panel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <utility>

using namespace CompetitionParts;

namespace {
constexpr int kColumnMaxWidth = 760;

// The four-iterator std::equal also compares the lengths, so a list that only grew or shrank
// counts as different, and so does a new order. renderRows() keeps the old rows when this returns
// true: a field that a row comes to show must be compared here too, or the row goes stale.
bool sameCompetitions(const QList<Competition> &a, const QList<Competition> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Competition &x, const Competition &y) {
        return x.id == y.id && x.name == y.name && x.location == y.location && x.date == y.date
            && x.folder == y.folder;
    });
}

// The pixmap size comes from the label's minimum width, which setFixedSize() has set (48 for the
// message icon, 28 for the trophy). It is therefore right before any layout has run, but the label
// needs its fixed size first.
void setIcon(QLabel *label, const QString &name, const QColor &color)
{
    label->setPixmap(Icons::pixmap(name, color, label->minimumWidth(), label->devicePixelRatioF()));
}
} // namespace

// The flow is made in the initialiser list because the cards connect to it and render() reads it.
// The cast to Screen has to be written here: the base is private, so the conversion is allowed
// inside this class but not inside make_shared.
CompetitionView::CompetitionView(ServiceRegistry &registry, std::function<void()> onDone, QWidget *parent)
    : QWidget(parent), m_registry(registry),
      m_flow(std::make_shared<CompetitionFlow>(registry, static_cast<CompetitionFlow::Screen &>(*this))),
      m_onDone(std::move(onDone))
{
    setObjectName(QStringLiteral("competitionView"));
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(20, 16, 20, 20);
    // The column takes the width up to its maximum and the two empty stretches share what is left,
    // which centres it. In a view 1000 wide the margins leave 960, the column gets 760 and each
    // side about 100; in one 600 wide the column simply gets 560.
    outer->addStretch(0);
    auto *columnWidget = new QWidget(this);
    columnWidget->setMaximumWidth(kColumnMaxWidth);
    m_column = new QVBoxLayout(columnWidget);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(16);
    outer->addWidget(columnWidget, 1);
    outer->addStretch(0);

    m_title = new PlainLabel(columnWidget);
    m_title->setObjectName(QStringLiteral("competitionTitle"));
    m_title->setFont(AppTheme::font(24, QFont::Bold));
    m_column->addWidget(m_title);
    m_column->addWidget(buildListCard(columnWidget), 1);
    m_column->addWidget(buildActiveCard(columnWidget));
    // Takes the room below the active card; none while the list card fills the column.
    m_belowCard = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
    // The layout owns the spacer from here on; the pointer is kept so that render() can resize it.
    m_column->addSpacerItem(m_belowCard);

    connect(m_flow.get(), &CompetitionFlow::changed, this, &CompetitionView::render);
    render();
}

// Only the first show starts the flow. Later ones, such as coming back to the tab, leave its state
// as it is, and the flag is set before the timer fires so that a quick second show queues no
// second start.
void CompetitionView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_firstFrameSeen)
        return;
    m_firstFrameSeen = true;
    // After the first frame has been painted; the timer dies with the view.
    QTimer::singleShot(0, this, [this] { m_flow->start(); });
}

void CompetitionView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange) {
        render();
        // render() leaves the rows alone while the competitions are unchanged, so they are
        // restyled here. The cast passes over the dividers, which share the list with the rows.
        for (QWidget *row : std::as_const(m_rowWidgets))
            if (auto *competition = dynamic_cast<CompetitionRow *>(row))
                competition->restyle();
    }
    QWidget::changeEvent(event);
}

// Stacks three views in the card, each with stretch 1. render() shows at most one of them, and a
// hidden widget takes no room, so the visible one fills the card.
QWidget *CompetitionView::buildListCard(QWidget *parent)
{
    auto *card = new RoundedPanel(parent);
    m_listCard = card;
    card->setObjectName(QStringLiteral("competitionListCard"));
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_listColumn = new QVBoxLayout(card);
    m_listColumn->setContentsMargins(0, 16, 0, 16);
    m_listColumn->setSpacing(12);
    // Makes one such view and returns it with its column, ready to be filled.
    const auto view = [card, this] {
        auto *w = new QWidget(card);
        auto *column = new QVBoxLayout(w);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        m_listColumn->addWidget(w, 1);
        return std::make_pair(w, column);
    };

    // Loading.
    auto [loading, loadingColumn] = view();
    m_loadingView = loading;
    loadingColumn->addStretch(1);
    auto *spinner = new CircularProgress(loading);
    spinner->setObjectName(QStringLiteral("competitionsSpinner"));
    loadingColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    m_loadingText = PlainLabel::centred(loading, 15);
    loadingColumn->addWidget(m_loadingText);
    loadingColumn->addStretch(1);

    // A failure, or no competitions.
    auto [message, messageColumn] = view();
    // One view serves two cases: the heading, error text and icon for a failure, and the "none
    // found" text for an empty result. Retry is offered in both.
    m_messageView = message;
    messageColumn->addStretch(1);
    m_messageIcon = new QLabel(message);
    m_messageIcon->setFixedSize(48, 48);
    messageColumn->addWidget(m_messageIcon, 0, Qt::AlignHCenter);
    m_errorHeading = PlainLabel::centred(message, 17, QFont::DemiBold);
    messageColumn->addWidget(m_errorHeading);
    m_errorText = PlainLabel::centred(message, 14);
    m_errorText->setObjectName(QStringLiteral("competitionsError"));
    m_errorText->setContentsMargins(24, 0, 24, 0);
    messageColumn->addWidget(m_errorText);
    m_noneText = PlainLabel::centred(message, 16);
    m_noneText->setObjectName(QStringLiteral("noCompetitionsLabel"));
    messageColumn->addWidget(m_noneText);
    m_retry = new AppButton(QStringLiteral("Retry"), AppButton::Variant::tonal, message);
    m_retry->setObjectName(QStringLiteral("retryButton"));
    m_retry->setIconName(QStringLiteral("refresh"));
    connect(m_retry, &QAbstractButton::clicked, this, [this] { m_flow->loadCompetitions(); });
    messageColumn->addWidget(m_retry, 0, Qt::AlignHCenter);
    messageColumn->addStretch(1);

    // The list.
    auto [list, listColumn] = view();
    m_listView = list;
    m_listHeading = new PlainLabel(list);
    m_listHeading->setObjectName(QStringLiteral("selectCompetitionHeading"));
    m_listHeading->setFont(AppTheme::font(18, QFont::DemiBold));
    m_listHeading->setContentsMargins(20, 0, 20, 0);
    listColumn->addWidget(m_listHeading);
    listColumn->addWidget(new Divider(list));
    auto *scroll = new QScrollArea(list);
    scroll->setObjectName(QStringLiteral("competitionScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The rows take the width of the viewport, so no horizontal scroll bar is needed. Their height
    // stays free and scrolls.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *rows = new QWidget(scroll);
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    // Keeps a short list at the top. renderRows() inserts in front of this stretch, so it must
    // stay the last item.
    m_rows->addStretch(1);
    scroll->setWidget(rows);
    rows->setAutoFillBackground(false); // setWidget turned it on
    listColumn->addWidget(scroll, 1);
    return card;
}

QWidget *CompetitionView::buildActiveCard(QWidget *parent)
{
    auto *card = new RoundedPanel(parent);
    m_activeCard = card;
    card->setObjectName(QStringLiteral("activeCompetitionCard"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(20, 18, 20, 20);
    column->setSpacing(12);

    auto *head = new QHBoxLayout;
    head->setSpacing(12);
    m_activeIcon = new QLabel(card);
    m_activeIcon->setFixedSize(28, 28);
    head->addWidget(m_activeIcon);
    m_activeHeading = new PlainLabel(card);
    m_activeHeading->setFont(AppTheme::font(18, QFont::DemiBold));
    head->addWidget(m_activeHeading, 1);
    column->addLayout(head);
    column->addWidget(new Divider(card));

    m_activeName = new PlainLabel(card);
    m_activeName->setObjectName(QStringLiteral("activeCompetitionName"));
    m_activeName->setWordWrap(true);
    m_activeName->setFont(AppTheme::font(20, QFont::Bold));
    column->addWidget(m_activeName);
    m_activeId = new PlainLabel(card);
    m_activeId->setObjectName(QStringLiteral("activeCompetitionId"));
    m_activeId->setFont(AppTheme::font(14));
    column->addWidget(m_activeId);
    column->addSpacing(4);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    // The texts of Change and Remove are left empty because render() sets them in the current
    // language.
    m_change = new AppButton(QString(), AppButton::Variant::outlined, card);
    m_change->setObjectName(QStringLiteral("changeCompetitionButton"));
    m_change->setIconName(QStringLiteral("list"));
    m_change->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    buttons->addWidget(m_change, 1);
    m_remove = new AppButton(QString(), AppButton::Variant::outlined, card);
    m_remove->setObjectName(QStringLiteral("removeCompetitionButton"));
    m_remove->setIconName(QStringLiteral("delete"));
    m_remove->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    buttons->addWidget(m_remove, 1);
    column->addLayout(buttons);
    auto *ok = new AppButton(QStringLiteral("OK"), AppButton::Variant::filled, card);
    ok->setObjectName(QStringLiteral("competitionOkButton"));
    ok->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(ok);

    connect(m_change, &QAbstractButton::clicked, this, [this] { m_flow->loadCompetitions(); });
    connect(m_remove, &QAbstractButton::clicked, this, [this] { m_flow->removeCompetition(); });
    // The callback may be empty, and calling an empty std::function would throw.
    connect(ok, &QAbstractButton::clicked, this, [this] {
        if (m_onDone)
            m_onDone();
    });
    return card;
}

// Sets everything from the current state and keeps nothing from the previous call, so it can run
// at any time and any number of times once the constructor has built the widgets. Both cards are
// refreshed, the hidden one too.
void CompetitionView::render()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const AppColors &c = AppTheme::colors();
    const SettingsService &settings = m_flow->settings();
    m_title->setText(t.competitionMode());
    setTextColor(m_title, c.primary);

    const bool list = m_flow->showsList();
    m_listCard->setVisible(list);
    m_activeCard->setVisible(!list);
    // Policy and stretch change together. With the list shown the spacer gives up its room and the
    // list card, at stretch 1, fills the column; with the list hidden the spacer expands and holds
    // the active card at the top.
    m_belowCard->changeSize(0, 0, QSizePolicy::Minimum, list ? QSizePolicy::Fixed : QSizePolicy::Expanding);
    m_column->setStretch(m_column->indexOf(m_belowCard), list ? 0 : 1);
    // A layout does not notice changeSize() on a spacer it already holds; without this the old
    // size could stay in use.
    m_column->invalidate();

    // The list card: loading, a failure, the list, or none found, the last
    // only from a load that succeeded (before the first load: nothing).
    const bool loading = m_flow->isLoading();
    // Each flag rules out the ones before it, so loading wins over an error and an error over a
    // list. If the flow still holds three competitions during a reload, the spinner is shown and
    // not the three rows.
    const bool failed = !loading && m_flow->error();
    const bool listed = !loading && !failed && !m_flow->competitions().isEmpty();
    const bool none = !loading && !failed && !listed && m_flow->hasLoaded();
    m_loadingView->setVisible(loading);
    m_loadingText->setText(t.loading());
    m_messageView->setVisible(failed || none);
    setIcon(m_messageIcon, failed ? QStringLiteral("error") : QStringLiteral("event_busy"),
            failed ? c.error : c.onSurfaceVariant);
    m_errorHeading->setVisible(failed);
    m_errorHeading->setText(t.errorLoadingCompetitions());
    m_errorText->setVisible(failed);
    m_errorText->setText(m_flow->error().value_or(QString()));
    setTextColor(m_errorText, c.error);
    // Visible also while loading or listing, but then the message view around it is hidden, so the
    // text appears only for an empty result.
    m_noneText->setVisible(!failed);
    m_noneText->setText(t.noCompetitionsFound());
    setTextColor(m_noneText, c.onSurfaceVariant);
    m_listView->setVisible(listed);
    m_listHeading->setText(t.selectCompetition());
    // With rows shown, the bottom margin goes so that they scroll right to the card's edge.
    m_listColumn->setContentsMargins(0, 16, 0, listed ? 0 : 16);
    renderRows();

    // The active-competition card.
    setIcon(m_activeIcon, QStringLiteral("trophy"), c.primary);
    m_activeHeading->setText(t.activeCompetition());
    // These texts are set even when nothing is chosen, hence the fallbacks.
    m_activeName->setText(settings.competitionName().value_or(QStringLiteral("Unknown Name")));
    m_activeId->setText(QStringLiteral("ID: ") + settings.competitionId().value_or(QString()));
    setTextColor(m_activeId, c.onSurfaceVariant);
    m_change->setText(t.changeCompetition());
    m_remove->setText(t.removeCompetition());
    m_remove->setAccent(c.error);
}

// Rebuilds the rows only when the competitions differ from those last drawn. render() runs on each
// change of the flow, and rebuilding every time would replace rows for no reason, even one that is
// being pressed.
void CompetitionView::renderRows()
{
    const QList<Competition> &competitions = m_flow->competitions();
    if (sameCompetitions(competitions, m_rowsFor))
        return;
    // The rows go later: the tapped one may still be in its handler.
    for (QWidget *old : std::as_const(m_rowWidgets)) {
        old->hide();
        // The old rows remain children of the list until the event loop deletes them. Without a
        // name, a lookup by object name cannot find one of them in place of its successor.
        old->setObjectName(QString());
        old->deleteLater();
    }
    m_rowWidgets.clear();
    m_rowsFor = competitions;
    QWidget *list = m_rows->parentWidget();
    // Dividers go between rows only: three competitions give row, divider, row, divider, row.
    // These five are then inserted at positions 0 to 4, which pushes retiring rows and the stretch
    // behind them.
    for (int i = 0; i < competitions.size(); ++i) {
        if (i > 0)
            m_rowWidgets << new Divider(list);
        // The handler needs its own copy, since a reference into the flow's list would dangle once
        // that list is replaced.
        const Competition competition = competitions[i];
        m_rowWidgets << new CompetitionRow(competition, [this, competition] { m_flow->select(competition); }, list);
    }
    // Above the closing stretch.
    for (int i = 0; i < m_rowWidgets.size(); ++i)
        m_rows->insertWidget(i, m_rowWidgets[i]);
}

// ---- what the flow asks

QCoro::Task<std::optional<QString>> CompetitionView::askCode()
{
    // The result is empty when the dialog is cancelled, and also when it is accepted with no code,
    // so the caller has one case to handle for "no code given".
    auto *dialog = new CompetitionCodeDialog(this);
    // Taken when the dialog finishes: it is deleted once it has closed.
    auto answer = std::make_shared<std::optional<QString>>();
    // The handler and the waiting coroutine share ownership of the answer, so it outlives the
    // dialog and can be read after the await.
    connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) {
        if (result == QDialog::Accepted && !dialog->code().isEmpty())
            *answer = dialog->code();
    });
    co_await openDialog(dialog);
    const std::optional<QString> code = *answer;
    co_return code;
}

void CompetitionView::tellCode(bool given)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    if (given)
        CompetitionStyle::snack(this, MessageKind::success, t.qrScannedSuccess());
    else
        CompetitionStyle::snack(this, MessageKind::caution, t.qrScannedCanceled());
}

// No failure means that the load worked but found nothing. A failure with an empty text still
// counts as a failure, because the test is whether there is a value.
void CompetitionView::tellListNotShown(std::optional<QString> failure)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    if (failure)
        CompetitionStyle::snack(this, MessageKind::failure, t.errorLoadingCompetitions() + QStringLiteral(": ") + *failure,
                                5000);
    else
        CompetitionStyle::snack(this, MessageKind::neutral, t.noCompetitionsFound());
}

// Hands on the dialog's own task, so the caller's await lasts as long as that task. The services
// are looked up at each call and not kept by the view.
QCoro::Task<void> CompetitionView::assignPilot(QString serial)
{
    return PilotAssignmentDialog::show(this, std::move(serial), m_registry.get<ApiService>(),
                                       m_registry.get<NimbraService>(), m_registry.get<SettingsService>());
}
