/*
 * Builds the score form, fills it from the logger's last flight and passes each user action to a
 * ScoreSubmission. That flow object holds the chosen round, group and landing; the boxes are a
 * drawing of it, redrawn whenever it emits changed. The flow calls back through the Screen
 * overrides to show dialogs, to ask for a pilot and to report that the score was sent. The
 * constructor draws the first state and then starts the status load, while the flight's values and
 * the pilot check wait until the view has been shown once.
 */
#include "views/competition/send_flight_data_view.h"

#include "flows/flights/flight_rules.h"
#include "l10n/app_localizations.h"
#include "services/cloud/nimbra_service.h"
#include "services/device/api_service.h"
#include "services/prefs/settings_service.h"
#include "utils/service_registry.h"
#include "views/competition/busy_button.h"
#include "views/competition/competition_style.h"
#include "views/competition/pilot_assignment_dialog.h"
#include "widgets/app_theme.h"
#include "widgets/back_request.h"
#include "widgets/buttons.h"
#include "widgets/dialogs.h"
#include "widgets/drop_down.h"
#include "widgets/keyboard_focus.h"
#include "widgets/navigation_lock.h"
#include "widgets/plain_label.h"
#include "widgets/progress.h"
#include "widgets/rounded_panel.h"
#include "widgets/text_field.h"
#include "widgets/view_guard.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kColumnMaxWidth = 760;

PlainLabel *captionLabel(const QString &text, QWidget *parent)
{
    auto *caption = new PlainLabel(text, parent);
    caption->setFont(AppTheme::font(13, QFont::Medium));
    QPalette pal = caption->palette();
    pal.setColor(QPalette::WindowText, AppTheme::colors().onSurfaceVariant);
    caption->setPalette(pal);
    return caption;
}

// A choice with its fixed label above it; beside the label, when asked for,
// a sign that what the choice offers still loads (hidden at first). The sign
// fits the label's line, so nothing moves when it comes or goes.
QWidget *labelled(QWidget *parent, const QString &label, QWidget *control, QWidget **loadingSign = nullptr)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *captionRow = new QHBoxLayout;
    captionRow->setSpacing(8);
    captionRow->addWidget(captionLabel(label, box));
    // The round and group boxes ask for a sign; the landing box passes no pointer, so its caption
    // row has only the label and the stretch.
    if (loadingSign) {
        auto *sign = new QWidget(box);
        auto *signRow = new QHBoxLayout(sign);
        signRow->setContentsMargins(0, 0, 0, 0);
        signRow->setSpacing(6);
        auto *ring = new CircularProgress(sign, 12);
        ring->setStrokeWidth(2);
        signRow->addWidget(ring, 0, Qt::AlignVCenter);
        auto *text = new PlainLabel(AppLocalizations::of(parent).loading(), sign);
        text->setObjectName(QStringLiteral("statusLoadingText"));
        text->setFont(AppTheme::font(12));
        QPalette pal = text->palette();
        pal.setColor(QPalette::WindowText, AppTheme::colors().onSurfaceVariant);
        text->setPalette(pal);
        signRow->addWidget(text, 0, Qt::AlignVCenter);
        sign->hide();
        captionRow->addWidget(sign);
        *loadingSign = sign;
    }
    // Takes the spare width, so the caption and its sign stay together at the left edge.
    captionRow->addStretch(1);
    column->addLayout(captionRow);
    // The drop-downs are created without a parent. From here the box owns them, and they are
    // destroyed with the form.
    control->setParent(box);
    column->addWidget(control);
    return box;
}

} // namespace

// The cast to Screen has to be written out here: the base is private, so only code inside this
// class may convert to it, and the conversion inside make_shared would not compile. The flow
// receives the view before any of its controls exist, so the first call that sets the flow to work
// stands at the very end of the body.
SendFlightDataView::SendFlightDataView(ServiceRegistry &registry, std::function<void()> onSent,
                                       std::function<void()> onCancel, QWidget *parent)
    : QWidget(parent),
      m_registry(registry),
      m_onSent(std::move(onSent)),
      m_onCancel(std::move(onCancel)),
      m_flow(std::make_shared<ScoreSubmission>(registry, static_cast<ScoreSubmission::Screen &>(*this))),
      m_navigationHold(std::make_unique<NavigationHold>(this))
{
    setObjectName(QStringLiteral("sendFlightDataView"));
    const AppLocalizations &t = AppLocalizations::of(this);

    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(20, 16, 20, 24);
    auto *columnWidget = new QWidget(this);
    // The column grows with the view until the view is 800 wide (760 plus the two side margins of
    // 20); beyond that the extra width stays empty.
    columnWidget->setMaximumWidth(kColumnMaxWidth);
    auto *column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    outer->addWidget(columnWidget, 1);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    m_back = new IconButton(QStringLiteral("arrow_back"), columnWidget);
    m_back->setObjectName(QStringLiteral("sendBackButton"));
    titleRow->addWidget(m_back);
    auto *title = new PlainLabel(t.sendFlightDataTitle(), columnWidget);
    title->setFont(AppTheme::font(24, QFont::Bold));
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);

    auto *card = new RoundedPanel(columnWidget);
    auto *grid = new QGridLayout(card);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(16);
    m_round = new DropDown;
    m_round->setObjectName(QStringLiteral("roundBox"));
    grid->addWidget(labelled(card, QStringLiteral("Round"), m_round, &m_roundLoading), 0, 0);
    m_roundLoading->setObjectName(QStringLiteral("roundLoading"));
    m_group = new DropDown;
    m_group->setObjectName(QStringLiteral("groupBox"));
    grid->addWidget(labelled(card, QStringLiteral("Group"), m_group, &m_groupLoading), 0, 1);
    m_groupLoading->setObjectName(QStringLiteral("groupLoading"));

    m_height = new TextField(t.f5jHeight(), card);
    m_height->setObjectName(QStringLiteral("heightField"));
    // Height and time are results of the logger, not input: afterFirstFrame() writes them, and
    // sendData() reads them back from the same fields.
    m_height->lineEdit()->setReadOnly(true);
    m_height->lineEdit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    grid->addWidget(m_height, 1, 0);
    m_time = new TextField(t.flightTime(), card);
    m_time->setObjectName(QStringLiteral("timeField"));
    m_time->lineEdit()->setReadOnly(true);
    grid->addWidget(m_time, 1, 1);

    m_landing = new DropDown;
    m_landing->setObjectName(QStringLiteral("landingBox"));
    grid->addWidget(labelled(card, t.distance(), m_landing), 2, 0, 1, 2);
    m_penalty = new TextField(t.penalty(), card);
    m_penalty->setObjectName(QStringLiteral("penaltyField"));
    // The hint only selects the layout of an on-screen keyboard. It does not check the text, which
    // goes to the flow as it was typed.
    m_penalty->lineEdit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // A form in which the penalty is left untouched sends "0" and not an empty text.
    m_penalty->lineEdit()->setText(QStringLiteral("0"));
    grid->addWidget(m_penalty, 3, 0, 1, 2);
    // Equal stretch keeps round and group, and height and time below them, at the same width
    // whatever their contents.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    column->addWidget(card);

    // While the logger has no pilot number: the competition's pilots load, or failed to.
    m_pilotsNote = new QWidget(columnWidget);
    m_pilotsNote->setObjectName(QStringLiteral("pilotsNote"));
    auto *noteRow = new QHBoxLayout(m_pilotsNote);
    noteRow->setContentsMargins(4, 0, 4, 0);
    noteRow->setSpacing(10);
    m_pilotsRing = new CircularProgress(m_pilotsNote, 18);
    m_pilotsRing->setObjectName(QStringLiteral("pilotsRing"));
    m_pilotsRing->setStrokeWidth(2.5);
    noteRow->addWidget(m_pilotsRing, 0, Qt::AlignTop);
    // Two lines beside the ring: what is going on, and below it the reason of a failure, which is
    // hidden while there is none.
    auto *noteTexts = new QVBoxLayout;
    noteTexts->setSpacing(2);
    m_pilotsNoteText = new PlainLabel(m_pilotsNote);
    m_pilotsNoteText->setObjectName(QStringLiteral("pilotsNoteText"));
    m_pilotsNoteText->setFont(AppTheme::font(14, QFont::Medium));
    m_pilotsNoteText->setWordWrap(true);
    noteTexts->addWidget(m_pilotsNoteText);
    m_pilotsFailureText = new PlainLabel(m_pilotsNote);
    m_pilotsFailureText->setObjectName(QStringLiteral("pilotsFailureText"));
    m_pilotsFailureText->setFont(AppTheme::font(13));
    m_pilotsFailureText->setWordWrap(true);
    noteTexts->addWidget(m_pilotsFailureText);
    noteRow->addLayout(noteTexts, 1);
    column->addWidget(m_pilotsNote);

    m_send = new BusyButton(t.sendFlightDataButton(), AppButton::Variant::filled, columnWidget);
    m_send->setObjectName(QStringLiteral("sendButton"));
    m_send->setIconName(QStringLiteral("send"));
    m_send->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(m_send);
    m_cancel = new AppButton(t.cancel(), AppButton::Variant::outlined, columnWidget);
    m_cancel->setObjectName(QStringLiteral("sendCancelButton"));
    m_cancel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(m_cancel);
    column->addStretch(1);

    // onCancel is called without a test for being empty, here and for the Cancel button, so the
    // creator of the view must pass a callable one. onSent, in contrast, may be empty.
    connect(m_back, &QAbstractButton::clicked, this, [this] { m_onCancel(); });
    // Escape and the mouse's back button leave as the arrow does.
    BackRequestHandler::forArrow(this, m_back);
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { m_onCancel(); });
    connect(m_send, &QAbstractButton::clicked, this, [this] { sendData(); });
    // QComboBox emits activated only for a choice made by the user. The setCurrentIndex() calls in
    // refreshChoices() therefore do not come back here as new selections. The flow gets the item's
    // data and not its label: choosing "Next" selects "99".
    connect(m_round, &QComboBox::activated, this, [this](int index) {
        const QVariant value = m_round->itemData(index);
        if (value.isValid())
            m_flow->selectRound(value.toString());
    });
    connect(m_group, &QComboBox::activated, this, [this](int index) {
        const QVariant value = m_group->itemData(index);
        if (value.isValid())
            m_flow->selectGroup(value.toString());
    });
    // The landing is passed by its position, which works because refreshChoices() fills the box
    // from the flow's own landingOptions() in the same order.
    connect(m_landing, &QComboBox::activated, this, [this](int index) { m_flow->selectLanding(index); });
    // The flow is held by a shared pointer and may have other owners; with the view as context,
    // the connection ends when the view is destroyed.
    connect(m_flow.get(), &ScoreSubmission::changed, this, [this] {
        refreshChoices();
        updateActions();
        updatePilotsNote();
    });

    // The state before any answer is drawn by hand, since no changed signal has been handled yet.
    // loadStatus() comes last so that whatever it reports finds the controls built and the signal
    // connected.
    refreshChoices();
    updateActions();
    updatePilotsNote();
    m_flow->loadStatus();
}

// Defined here because the header only declares NavigationHold, and destroying the unique_ptr to
// it needs the complete type.
SendFlightDataView::~SendFlightDataView() = default;

// Not inline like the other getters: the header only declares BusyButton, and turning it into an
// AppButton pointer needs its definition.
AppButton *SendFlightDataView::sendButton() const
{
    return m_send;
}

// With max 3 and current "7" the values are 1, 2, 3, 99, 7; with current "2" they are 1, 2, 3, 99.
// Without a max, or with one of 0 or less, only "Next" and the current value remain.
QList<SendFlightDataView::DropdownItem> SendFlightDataView::buildDropdownOptions(std::optional<int> max,
                                                                                const QString &current)
{
    QList<DropdownItem> items;
    if (max && *max > 0) {
        // 99 is "Next"; a larger limit would also never end the loop at the int limit.
        const int last = std::min(*max, CompetitionStatus::kMaxListedNumber);
        for (int i = 1; i <= last; ++i)
            items.append({QString::number(i), QString::number(i)});
    }
    items.append({QStringLiteral("99"), QStringLiteral("Next")});
    // Adding a current value that the limits do not cover means refreshChoices() can find the
    // selection among the items, so the box does not go blank when the limit is unknown or lower
    // than the choice.
    const bool listed = std::any_of(items.cbegin(), items.cend(), [&current](const DropdownItem &item) {
        return item.value == current;
    });
    if (!listed)
        items.append({current, current});
    return items;
}

// The actions are updated on every showing because the navigation hold depends on isVisible():
// hideEvent() gave it up, and a form shown again during a send has to take it back.
void SendFlightDataView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateActions();
    if (m_firstFrameSeen)
        return;
    // Set before the timer is started, so hiding and showing the view again cannot fill the fields
    // or check the pilot a second time.
    m_firstFrameSeen = true;
    // After the first frame has been painted; the timer dies with the view.
    QTimer::singleShot(0, this, [this] {
        if (ViewGuard(this))
            afterFirstFrame();
    });
}

void SendFlightDataView::hideEvent(QHideEvent *event)
{
    // A spontaneous hide comes from the window system, for example when the window is minimised.
    // The form is then still open, and a send under way keeps its hold.
    QWidget::hideEvent(event);
    // Closed (or its window gone): the way out is no longer this form's to hold.
    if (!event->spontaneous())
        m_navigationHold->set(false);
}

// Runs once per view. It copies the last flight into the read-only fields and only then lets the
// flow check the pilot, so the values are already in place if that check leads to a dialog over
// the form.
void SendFlightDataView::afterFirstFrame()
{
    ApiService &api = m_registry.get<ApiService>();
    const std::optional<QMap<QString, QString>> &flight = api.lastFlight();
    // The flight tab's rule: a part the logger cannot have counted gives no time to send.
    m_time->lineEdit()->setText(flight ? FlightRules::flightTimeText(*flight) : QStringLiteral("00:00"));
    // Without a flight, or with one that has no F5J_height entry, the field shows "-", and that is
    // also the text sendData() would pass on.
    m_height->lineEdit()->setText(flight && flight->contains(QStringLiteral("F5J_height"))
                                      ? flight->value(QStringLiteral("F5J_height"))
                                      : QStringLiteral("-"));
    m_flow->checkPilot();
}

// Draws the flow's selections and options into the three boxes. It runs on each changed signal, so
// it has to cope with being called when nothing in the boxes differs.
void SendFlightDataView::refreshChoices()
{
    // Refilled only when the items differ, so a box is not rebuilt under the
    // choice the user is making in it.
    const auto fill = [](DropDown *box, const QList<DropdownItem> &items, const QString &value) {
        // The sizes are compared first; when they differ, the loop does not start, and items[i] is
        // read only at positions both lists have.
        bool same = box->count() == items.size();
        for (int i = 0; same && i < box->count(); ++i)
            same = box->itemText(i) == items[i].label && box->itemData(i).toString() == items[i].value;
        if (!same) {
            box->clear();
            for (const DropdownItem &item : items)
                box->addItem(item.label, item.value);
        }
        // Has to follow the refill, because adding the first item to an empty combo box makes that
        // item current. It also runs when the items were the same, since the selection alone may
        // have changed.
        box->setCurrentIndex(box->findData(value));
    };
    const ScoreSubmission &flow = *m_flow;
    fill(m_round, buildDropdownOptions(flow.maxRound(), flow.selectedRound()), flow.selectedRound());
    fill(m_group, buildDropdownOptions(flow.maxGroup(), flow.selectedGroup()), flow.selectedGroup());
    const QStringList &landings = flow.landingOptions();
    // The same comparison for the landings, which are plain texts without data, so only the labels
    // count.
    bool same = m_landing->count() == landings.size();
    for (int i = 0; same && i < m_landing->count(); ++i)
        same = m_landing->itemText(i) == landings[i];
    if (!same) {
        m_landing->clear();
        m_landing->addItems(landings);
    }
    const std::optional<QString> &landing = flow.selectedLanding();
    // No selection gives -1, and so does a landing that the present options do not contain; in
    // both cases the box shows no choice.
    m_landing->setCurrentIndex(landing ? int(landings.indexOf(*landing)) : -1);
    const bool statusLoading = flow.showsStatusLoading();
    m_roundLoading->setVisible(statusLoading);
    m_groupLoading->setVisible(statusLoading);
}

void SendFlightDataView::updateActions()
{
    const bool sending = m_flow->isSending();
    m_send->showBusy(sending);
    m_send->setEnabled(m_flow->canSend());
    // From Send until its result is shown, no way leaves the form (the arrow,
    // Cancel, Escape and the mouse's back button with the arrow, the main
    // rail and bar by the window's lock): the outcome is always seen, and a
    // score is never sent a second time from a form opened again.
    m_back->setEnabled(!sending);
    m_cancel->setEnabled(!sending);
    // Only a visible form holds the window's navigation. If changed arrives while the form is
    // hidden, the hold stays released even during a send.
    m_navigationHold->set(sending && isVisible());
}

// Maps the flow's three note states to the row: none hides it, loading shows ring and text, failed
// shows the error text without the ring.
void SendFlightDataView::updatePilotsNote()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const AppColors &c = AppTheme::colors();
    const ScoreSubmission::PilotsNote note = m_flow->pilotsNote();
    const bool failed = note == ScoreSubmission::PilotsNote::failed;
    m_pilotsNote->setVisible(note != ScoreSubmission::PilotsNote::none);
    m_pilotsRing->setVisible(note == ScoreSubmission::PilotsNote::loading);
    m_pilotsNoteText->setText(failed ? t.errorLoadingPilots() : t.loadingPilots());
    // The reason is asked for only in the failed state; otherwise the text is emptied, so an
    // earlier reason does not stay visible once loading starts again.
    const QString failure = failed ? m_flow->pilotsFailure() : QString();
    m_pilotsFailureText->setText(failure);
    m_pilotsFailureText->setVisible(!failure.isEmpty());
    // The colour is set on each call in both directions: a note that was red after a failure
    // returns to the normal colour when the state changes.
    for (PlainLabel *label : {m_pilotsNoteText, m_pilotsFailureText}) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, failed ? c.error : c.onSurfaceVariant);
        label->setPalette(pal);
    }
}

QCoro::Task<void> SendFlightDataView::warnFlightClosed()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    auto *dialog = new AppDialog(this, t.flightClosedWarningTitle());
    dialog->setObjectName(QStringLiteral("flightClosedDialog"));
    // A click beside the card does not close the warning; it has to be answered.
    dialog->setBarrierDismissible(false);
    dialog->setMaximumCardWidth(460);
    dialog->setTitleIcon(QStringLiteral("warning-fill"), QColor(0xFF9800));
    dialog->addText(t.flightClosedWarningMessage());
    // Close is the only action added here, and its result is not read: the flow just continues
    // once the dialog has closed.
    dialog->addAction(t.close(), QDialog::Rejected, AppButton::Variant::filled)
        ->setObjectName(QStringLiteral("closeButton"));
    co_await openDialog(dialog);
}

// Not a coroutine itself: it hands the dialog's task straight to the caller, who awaits it. The
// services are looked up at the time of the call and passed by reference, so they must live as
// long as the dialog.
QCoro::Task<void> SendFlightDataView::assignPilot(QString serial)
{
    return PilotAssignmentDialog::show(this, std::move(serial), m_registry.get<ApiService>(),
                                       m_registry.get<NimbraService>(), m_registry.get<SettingsService>());
}

// Only the texts of the fields are passed. Round, group and landing are already in the flow, put
// there by the select calls when the user chose them.
void SendFlightDataView::sendData()
{
    m_flow->sendData(m_time->lineEdit()->text(), m_height->lineEdit()->text(), m_penalty->lineEdit()->text());
}

void SendFlightDataView::sent()
{
    if (m_onSent)
        m_onSent();
}

QCoro::Task<void> SendFlightDataView::showResultDialog(bool success, QString message)
{
    // The result arrives after a wait for the network, and by then the view may no longer be there
    // to carry a dialog.
    if (!ViewGuard(this))
        co_return;
    auto *dialog = new AppDialog(this);
    dialog->setObjectName(QStringLiteral("sendResultDialog"));
    dialog->setBarrierDismissible(false);
    dialog->setMaximumCardWidth(480);
    dialog->setTitleIcon(success ? QStringLiteral("check_circle") : QStringLiteral("error"),
                         success ? CompetitionStyle::success() : AppTheme::colors().error);
    dialog->setTitle(AppLocalizations::of(this).sendFlightDataTitle());
    dialog->setTitleKind(success ? MessageKind::success : MessageKind::failure);
    dialog->addText(message)->setObjectName(QStringLiteral("resultMessage"));
    dialog->addAction(QStringLiteral("OK"), QDialog::Accepted, AppButton::Variant::filled)
        ->setObjectName(QStringLiteral("okButton"));
    // Taken before the wait and tested after it: the view can be destroyed while the dialog is
    // open, and m_send must not be touched then.
    const ViewGuard guard(this);
    co_await openDialog(dialog);
    // The send had taken the button: the keys go back to Send (to send again),
    // or to the form while Send is off, not where the button handed them on.
    if (!guard)
        co_return;
    // Falls back to the form itself when the button does not take the focus.
    if (!moveFocusTo(m_send))
        moveFocusTo(this);
}
