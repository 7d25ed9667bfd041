/*
 * Lets the user give a logger, known by its serial, to one of the selected competition's pilots.
 * show() opens the dialog and starts a load if nobody has asked for the list; render() then
 * follows the changed signals of both services, first settling whether the serial already has an
 * owner, then rebuilding the rows and updating the buttons. A click on a row stores the pilot, and
 * assignDevice() sends the choice to the cloud and closes the dialog, or reports a conflict or
 * failure and leaves it open. Since the dialog can go away during an await, code after one must
 * check before touching it.
 */
#include "views/competition/pilot_assignment_dialog.h"

#include "l10n/app_localizations.h"
#include "services/cloud/nimbra_service.h"
#include "services/device/api_service.h"
#include "services/prefs/settings_service.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/json_text.h"
#include "utils/async/step_hold.h"
#include "views/competition/busy_button.h"
#include "views/competition/competition_style.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/keyboard_focus.h"
#include "widgets/page_column.h"
#include "widgets/plain_label.h"
#include "widgets/progress.h"
#include "widgets/view_guard.h"

#include <QApplication>
#include <QButtonGroup>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QMouseEvent>
#include <QPointer>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
// Used for the service's JSON pilots and also for the variant maps that conflictListText() reads.
const QString kNumberKey = QStringLiteral("pilot_number");

// True for a missing key and for an explicit null. An empty string is not absent, so callers that
// need a usable value must test for that as well.
bool absent(const QJsonValue &v)
{
    return v.isUndefined() || v.isNull();
}

// A row is the chosen one by its pilot number; a pilot without a number only by itself.
bool samePilot(const QJsonObject &a, const QJsonObject &b)
{
    const QJsonValue na = a.value(kNumberKey);
    const QJsonValue nb = b.value(kNumberKey);
    // Numbers decide even when other fields differ, so a pilot whose loggers have changed since
    // the last load is still the same pilot.
    if (!absent(na) && !absent(nb))
        return jsonText(na) == jsonText(nb);
    return a == b;
}

// One pilot: a radio button with the name and, below it, the number. A click
// anywhere on the row chooses it.
class PilotRow : public QWidget {
public:
    PilotRow(const QString &title, const QString &subtitle, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("pilotRow"));
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(4, 6, 8, 6);
        row->setSpacing(12);
        // The radio is only reachable through radio(): the dialog puts it in its button group and
        // listens to its clicked signal.
        m_radio = new QRadioButton(this);
        m_radio->setObjectName(QStringLiteral("pilotRadio"));
        row->addWidget(m_radio, 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *name = new PlainLabel(title, this);
        name->setObjectName(QStringLiteral("pilotTitle"));
        name->setFont(AppTheme::font(15, QFont::Medium));
        name->setWordWrap(true);
        texts->addWidget(name);
        auto *number = new PlainLabel(subtitle, this);
        number->setObjectName(QStringLiteral("pilotSubtitle"));
        number->setFont(AppTheme::font(13));
        QPalette pal = number->palette();
        pal.setColor(QPalette::WindowText, AppTheme::colors().onSurfaceVariant);
        number->setPalette(pal);
        texts->addWidget(number);
        row->addLayout(texts, 1);
    }

    QRadioButton *radio() const { return m_radio; }

protected:
    // Going through click() makes the radio emit clicked, so a tap on the texts takes the same
    // path as one on the button. A release outside the row, after dragging away, chooses nothing.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_radio->isEnabled())
            m_radio->click();
    }

private:
    QRadioButton *m_radio;
};
} // namespace

// Creates the widgets for all states at once and lets the closing render() hide those that do not
// apply, so that call must stay after every member it touches has been set. The services are held
// by reference and must outlive the dialog.
PilotAssignmentDialog::PilotAssignmentDialog(QWidget *context, const QString &serial, ApiService &api,
                                             NimbraService &cloud, SettingsService &settings)
    : AppDialog(context), m_serial(serial), m_api(api), m_cloud(cloud), m_settings(settings)
{
    const AppLocalizations &t = AppLocalizations::of(context);
    setObjectName(QStringLiteral("pilotAssignmentDialog"));
    // A click beside the card does not close the dialog; the user leaves through its buttons or
    // Esc.
    setBarrierDismissible(false);
    setMaximumCardWidth(520);
    setTitle(t.assignDeviceTitle());
    setTitleIcon(QStringLiteral("person"), AppTheme::colors().primary);

    // Holds the refresh button as page 0 and a progress ring as page 1, and updateButtons() picks
    // one. The fixed size keeps the title bar from shifting when they swap.
    m_refreshSlot = new QStackedWidget;
    m_refreshSlot->setFixedSize(40, 40);
    m_refresh = new IconButton(QStringLiteral("refresh"), m_refreshSlot);
    m_refresh->setObjectName(QStringLiteral("refreshPilotsButton"));
    m_refresh->setToolTip(QStringLiteral("Refrescar pilotos"));
    m_refreshSlot->addWidget(m_refresh);
    auto *ringBox = new QWidget(m_refreshSlot);
    auto *ringLayout = new QHBoxLayout(ringBox);
    ringLayout->setContentsMargins(0, 0, 0, 0);
    auto *ring = new CircularProgress(ringBox, 18);
    ring->setStrokeWidth(2.5);
    ringLayout->addWidget(ring, 0, Qt::AlignCenter);
    m_refreshSlot->addWidget(ringBox);
    addTitleWidget(m_refreshSlot);

    const PageColumn list = makeDialogList(card(), QMargins(0, 0, 4, 0), 10);
    QScrollArea *scroll = list.scroll;
    scroll->setObjectName(QStringLiteral("pilotScroll"));
    QWidget *content = list.column;
    QVBoxLayout *column = list.layout;
    m_message = new PlainLabel(t.assignDeviceMessage(serial), content);
    m_message->setObjectName(QStringLiteral("pilotAssignmentSerial"));
    m_message->setWordWrap(true);
    m_message->setFont(AppTheme::font(14));
    column->addWidget(m_message);
    m_assignedText = new PlainLabel(content);
    m_assignedText->setObjectName(QStringLiteral("pilotAssignedText"));
    m_assignedText->setWordWrap(true);
    m_assignedText->setFont(AppTheme::font(14));
    column->addWidget(m_assignedText);
    m_prompt = new PlainLabel(t.assignDeviceSelectPilot(), content);
    m_prompt->setWordWrap(true);
    m_prompt->setFont(AppTheme::font(14, QFont::Bold));
    column->addWidget(m_prompt);

    // The list on its way, or its load failed.
    m_loadingView = new QWidget(content);
    m_loadingView->setObjectName(QStringLiteral("pilotsLoadingView"));
    auto *loadingRow = new QHBoxLayout(m_loadingView);
    loadingRow->setContentsMargins(0, 8, 0, 8);
    loadingRow->setSpacing(10);
    auto *loadingRing = new CircularProgress(m_loadingView, 18);
    loadingRing->setStrokeWidth(2.5);
    loadingRow->addWidget(loadingRing);
    auto *loadingText = new PlainLabel(t.loadingPilots(), m_loadingView);
    loadingText->setFont(AppTheme::font(14));
    loadingRow->addWidget(loadingText, 1);
    column->addWidget(m_loadingView);
    m_failureHeading = new PlainLabel(t.errorLoadingPilots(), content);
    m_failureHeading->setObjectName(QStringLiteral("pilotsFailureHeading"));
    m_failureHeading->setFont(AppTheme::font(14, QFont::DemiBold));
    m_failureHeading->setWordWrap(true);
    column->addWidget(m_failureHeading);
    m_failureText = new PlainLabel(content);
    m_failureText->setObjectName(QStringLiteral("pilotsFailureText"));
    m_failureText->setFont(AppTheme::font(13));
    m_failureText->setWordWrap(true);
    column->addWidget(m_failureText);
    for (PlainLabel *label : {m_failureHeading, m_failureText}) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, AppTheme::colors().error);
        label->setPalette(pal);
    }
    // Only the rows live in this nested layout, so rebuildRows() can empty it without touching the
    // texts above or the stretch below.
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(0);
    column->addLayout(m_rows);
    column->addStretch(1);
    scroll->setMinimumHeight(220);
    contentLayout()->addWidget(scroll, 1);
    // Qt's automatic exclusivity works only among radio buttons with the same parent. Here each
    // one sits in its own PilotRow, so the group has to tie them together.
    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);

    m_cancel = addAction(t.cancel(), Rejected);
    // Named as the stand-in's only button was: callers close the dialog with it.
    m_cancel->setObjectName(QStringLiteral("closeButton"));
    m_assign = new BusyButton(t.assign(), AppButton::Variant::filled);
    m_assign->setObjectName(QStringLiteral("assignButton"));
    addButton(m_assign);

    connect(m_refresh, &QAbstractButton::clicked, this, [this] { refresh(); });
    connect(m_assign, &QAbstractButton::clicked, this, [this] { assignDevice(); });
    // The list, its load and the choices follow the service.
    connect(&m_api, &Notifier::changed, this, &PilotAssignmentDialog::render);
    connect(&m_settings, &Notifier::changed, this, &PilotAssignmentDialog::render);
    render();
}

QCoro::Task<void> PilotAssignmentDialog::show(QWidget *context, QString serial, ApiService &api, NimbraService &cloud,
                                              SettingsService &settings)
{
    auto *dialog = new PilotAssignmentDialog(context, serial, api, cloud, settings);
    // The opening starts here but is awaited last, so that the load runs while the dialog is on
    // screen. Awaiting it first would delay the load until the dialog had closed.
    auto opened = openDialog(dialog);
    dialog->loadIfNotAsked();
    co_await std::move(opened);
}

// Gives "LastName, FirstName". With one of them missing, null or empty, the other stands alone
// without a comma; with both missing the text for an unknown pilot is used.
QString PilotAssignmentDialog::pilotTitle(const QJsonObject &pilot, const QString &unknown)
{
    QStringList parts;
    for (const QString &key : {QStringLiteral("LastName"), QStringLiteral("FirstName")}) {
        const QJsonValue v = pilot.value(key);
        const QString text = absent(v) ? QString() : jsonText(v);
        if (!text.isEmpty())
            parts << text;
    }
    return parts.isEmpty() ? unknown : parts.join(QStringLiteral(", "));
}

// The next letter after the loggers the pilot already has: none gives "A", two give "C". A missing
// "models" entry, or one that is not an array, reads as an empty array and also gives "A".
QString PilotAssignmentDialog::modelIdFor(const QJsonObject &pilot)
{
    const qsizetype loggers = pilot.value(QStringLiteral("models")).toArray().size();
    return QString(QChar(char16_t(u'A' + loggers)));
}

// Joins the holders as "name (#number)", for example "X (#12), Y (#?)", where the question mark
// stands for a missing or null value. Used for the owner found in the list and for the pilots
// reported with a conflict.
QString PilotAssignmentDialog::conflictListText(const QVariantList &pilots)
{
    const auto textOf = [](const QVariantMap &pilot, const QString &key) {
        const QVariant v = pilot.value(key);
        return !v.isValid() || v.isNull() ? QStringLiteral("?") : valueText(v);
    };
    QStringList parts;
    for (const QVariant &item : pilots) {
        const QVariantMap pilot = item.toMap();
        parts << textOf(pilot, QStringLiteral("name")) + QStringLiteral(" (#") + textOf(pilot, kNumberKey) + u')';
    }
    return parts.join(QStringLiteral(", "));
}

// Decides m_assigned first, because rebuildRows() and updateButtons() both read it. The buttons
// come last since they also check the radio of the chosen pilot, and a rebuild has just created
// new, unchecked ones.
void PilotAssignmentDialog::render()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const std::optional<QString> competition = m_settings.competitionId();
    const ApiService::PilotsState state = m_api.pilotsState(competition);
    // Only the selected competition's pilots are offered.
    const bool listed = m_api.holdsPilotsOf(competition);
    // The list gives the logger a pilot: no offer to assign it to another
    // (the cloud keeps the first assignment). Not while our own assignment
    // ends, which closes the dialog.
    const std::optional<QJsonObject> owner =
        m_assigning ? std::nullopt : m_api.getPilotForSerial(m_serial, competition);
    m_assigned = owner.has_value();
    // "Not assigned to any pilot" only from a list that loaded; while it
    // loads, or after its load failed, the title says nothing about it.
    const bool unlisted = !m_assigned && listed && state == ApiService::PilotsState::present;
    setTitle(m_assigned ? t.assignDeviceConflictTitle() : unlisted ? t.assignDeviceTitle() : t.pilotAssignmentTitle());
    m_message->setVisible(unlisted);
    m_prompt->setVisible(!m_assigned && listed);
    m_assignedText->setVisible(m_assigned);
    if (owner) {
        const QJsonValue number = owner->value(kNumberKey);
        QVariantMap holder{{QStringLiteral("name"), pilotTitle(*owner, t.unknownPilot())}};
        // Left out when absent, so that conflictListText() prints its question mark.
        if (!absent(number))
            holder.insert(kNumberKey, jsonText(number));
        m_assignedText->setText(t.assignDeviceConflictMessage(conflictListText({holder})));
    }
    m_loadingView->setVisible(!m_assigned && state == ApiService::PilotsState::loading);
    const bool failed = !m_assigned && state == ApiService::PilotsState::failed;
    m_failureHeading->setVisible(failed);
    m_failureText->setVisible(failed);
    m_failureText->setText(m_api.pilotsFailure(competition));
    // An assigned logger, or a list belonging to another competition, passes no pilots, which
    // clears the rows.
    rebuildRows(listed && !m_assigned ? m_api.pilotsIn(competition) : QList<QJsonObject>());
    updateButtons();
}

void PilotAssignmentDialog::rebuildRows(const QList<QJsonObject> &pilots)
{
    const std::optional<QString> competition = m_settings.competitionId();
    // "None" only from a list that loaded; nothing while there is no list.
    const bool noneListed = !m_assigned && m_api.holdsPilotsOf(competition) && pilots.isEmpty();
    // The chosen pilot follows its number into a new list; with no match the old map stays chosen.
    if (m_selectedPilot) {
        // Taking over the new map matters beyond the display: modelIdFor() counts the loggers in
        // it. If the chosen pilot had one logger and the reloaded list shows two, the next letter
        // becomes "C" instead of "B".
        for (const QJsonObject &pilot : pilots) {
            if (samePilot(pilot, *m_selectedPilot) && !absent(pilot.value(kNumberKey))) {
                m_selectedPilot = pilot;
                break;
            }
        }
    }
    // The "none" label, when shown, is the first item, and is recognised by its object name.
    const bool showsNone = m_rows->count() > 0 && m_rows->itemAt(0)->widget()
                           && m_rows->itemAt(0)->widget()->objectName() == QLatin1String("noPilotsLabel");
    // Unchanged rows are kept, and with them the scroll position and keyboard focus. Comparing the
    // pilots is not enough: before a load and after one that found nobody the list is empty both
    // times, but only the second shows the label.
    if (pilots == m_shownPilots && showsNone == noneListed && (m_rows->count() > 0 || !noneListed))
        return;
    m_shownPilots = pilots;
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            if (auto *row = dynamic_cast<PilotRow *>(w))
                m_group->removeButton(row->radio());
            w->hide();
            w->setObjectName(QString());
            w->deleteLater();
        }
        // takeAt() hands the layout item to the caller, and deleting the item does not delete its
        // widget, hence the separate deleteLater() above.
        delete item;
    }

    const AppLocalizations &t = AppLocalizations::of(this);
    // A nested layout reports the widget of the layout it sits in, here the scrolled content.
    QWidget *content = m_rows->parentWidget();
    if (noneListed) {
        auto *none = new PlainLabel(t.noPilotsAvailable(), content);
        none->setObjectName(QStringLiteral("noPilotsLabel"));
        none->setFont(AppTheme::font(14));
        m_rows->addWidget(none);
    }
    for (const QJsonObject &pilot : pilots) {
        const QJsonValue number = pilot.value(kNumberKey);
        auto *row = new PilotRow(pilotTitle(pilot, t.unknownPilot()),
                                 t.pilotNumberLabel(absent(number) ? QStringLiteral("-") : jsonText(number)), content);
        m_group->addButton(row->radio());
        // The handler captures its own copy of the pilot, which stays valid when the list is
        // replaced.
        connect(row->radio(), &QRadioButton::clicked, this, [this, pilot] { choose(pilot); });
        m_rows->addWidget(row);
    }
}

// Keeps the whole map and not just the number, because assigning also needs the pilot's loggers.
void PilotAssignmentDialog::choose(const QJsonObject &pilot)
{
    m_selectedPilot = pilot;
    updateButtons();
}

// Enters the busy state and returns the hold that leaves it again. The hold lives in the caller's
// coroutine, which may outlast the dialog, so it is tied to the dialog's lifetime through the
// guard.
StepHold PilotAssignmentDialog::holdBusy()
{
    setBusy(true);
    return StepHold(LifetimeGuard(this), [this] { setBusy(false); });
}

// The focus has to be moved before updateButtons() disables the buttons, and given back only after
// it has enabled them again, because takeFocusBack() passes over disabled widgets.
void PilotAssignmentDialog::setBusy(bool busy)
{
    if (busy && !m_busy) {
        // A button about to be disabled hands the keyboard to the dialog, not
        // to the page below it; it gets it back when the job ends.
        QWidget *focus = QApplication::focusWidget();
        if (focus && (focus == m_cancel || focus == m_assign || focus == m_refresh)) {
            m_focusBeforeBusy = focus;
            setFocus(Qt::OtherFocusReason);
        }
    }
    m_busy = busy;
    updateButtons();
    if (!busy)
        takeFocusBack();
}

// Does nothing if an enabled widget inside the dialog has the focus, so a user who moved on during
// the job is not pulled back. Otherwise it tries the button used before the job, then Assign, then
// Cancel; Cancel is the fallback when Assign is hidden or disabled.
void PilotAssignmentDialog::takeFocusBack()
{
    if (!isVisible())
        return;
    QWidget *focus = QApplication::focusWidget();
    const bool inDialog = focus && focus != this && isAncestorOf(focus) && focus->isEnabled();
    if (inDialog)
        return;
    for (QWidget *w : {static_cast<QWidget *>(m_focusBeforeBusy.data()), static_cast<QWidget *>(m_assign),
                       static_cast<QWidget *>(m_cancel)}) {
        if (w && w->isEnabled() && w->isVisibleTo(this)) {
            moveFocusTo(w);
            break;
        }
    }
    m_focusBeforeBusy.clear();
}

void PilotAssignmentDialog::keyPressEvent(QKeyEvent *event)
{
    // Esc is Cancel, which waits for the job as its button does.
    if (m_busy && event->key() == Qt::Key_Escape) {
        // Accepted so that the key stops here and is not offered to the parent widget.
        event->accept();
        return;
    }
    AppDialog::keyPressEvent(event);
}

// Derives the state of the buttons and radios from the fields and the service alone, so it may be
// called after any change. A load started elsewhere also shows the ring and blocks refreshing, but
// Cancel is disabled only by the dialog's own jobs.
void PilotAssignmentDialog::updateButtons()
{
    const bool loading = m_api.pilotsState(m_settings.competitionId()) == ApiService::PilotsState::loading;
    m_refreshSlot->setCurrentIndex(m_busy || loading ? 1 : 0);
    m_refresh->setEnabled(!m_busy && !loading);
    m_cancel->setEnabled(!m_busy);
    m_assign->showBusy(m_busy);
    m_assign->setVisible(!m_assigned);
    // Not offered while the list is on its way: it may give the logger a pilot.
    m_assign->setEnabled(m_selectedPilot && !m_busy && !loading && !m_assigned);
    // Walks the radios in the order rebuildRows() added them, so the i-th button belongs to the
    // i-th shown pilot.
    int i = 0;
    for (QAbstractButton *radio : m_group->buttons()) {
        const bool chosen = m_selectedPilot && i < m_shownPilots.size() && samePilot(m_shownPilots[i], *m_selectedPilot);
        // Exclusive groups refuse to uncheck their checked button directly.
        m_group->setExclusive(false);
        radio->setChecked(chosen);
        m_group->setExclusive(true);
        ++i;
    }
}

QCoro::Task<void> PilotAssignmentDialog::loadIfNotAsked()
{
    // Opened before anyone asked for the competition's pilots: ask now rather
    // than show "none" for a list nobody loaded.
    const std::optional<QString> code = m_settings.competitionUuid();
    // Without a competition code there is nothing to load, and in any state but notAsked a load
    // has already been requested.
    if (m_api.pilotsState(m_settings.competitionId()) != ApiService::PilotsState::notAsked || !code || code->isEmpty())
        co_return;
    try {
        // show() does not wait for this task, so the dialog may close first; nothing after the
        // await uses a member. A failure is only logged here, and render() shows it if the service
        // reports the failed state.
        co_await m_api.loadPilots(m_cloud, m_settings, ApiService::PilotsFetch::ifNotLoaded);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Error refreshing pilots: ") + failureText(e));
    }
}

// Asks for a fresh list even when one is held. The busy hold ends with the coroutine, whether the
// load worked, failed or was skipped for lack of a code.
QCoro::Task<void> PilotAssignmentDialog::refresh()
{
    if (m_busy)
        co_return;
    ApiService &api = m_api;
    NimbraService &cloud = m_cloud;
    SettingsService &settings = m_settings;
    const StepHold busy = holdBusy();
    const std::optional<QString> code = settings.competitionUuid();
    if (code && !code->isEmpty()) {
        try {
            co_await api.loadPilots(cloud, settings, ApiService::PilotsFetch::fresh);
        } catch (const std::exception &e) {
            debugPrint(QStringLiteral("Error refreshing pilots: ") + failureText(e));
        }
    }
}

QCoro::Task<void> PilotAssignmentDialog::assignDevice()
{
    // The enabled state is checked as well because updateButtons() puts the remaining conditions
    // into it: no load under way and no owner for the logger.
    if (m_busy || !m_selectedPilot || !m_assign->isEnabled())
        co_return;
    // Tested after each await, including those that end in an exception, before the dialog is used
    // again.
    ViewGuard guard(this);
    ApiService &api = m_api;
    NimbraService &cloud = m_cloud;
    SettingsService &settings = m_settings;
    // Copies, because a changed signal during an await can make rebuildRows() replace
    // m_selectedPilot, and the dialog itself may be gone.
    const QJsonObject pilot = *m_selectedPilot;
    const QString serial = m_serial;
    const QPointer<QWidget> window = parentWidget();
    const AppLocalizations &t = AppLocalizations::of(this);
    StepHold busy = holdBusy();
    // While this is set, render() looks up no owner. Otherwise the reload below would find the
    // logger's new pilot and turn the dialog into its "already assigned" form just before it
    // closes.
    m_assigning = true;
    const StepHold assigning(LifetimeGuard(this), [this] {
        m_assigning = false;
        render();
    });

    // Filled in the handlers and dealt with after them, since co_await is not allowed inside a
    // catch block.
    std::optional<QVariantList> conflict;
    QString failure;
    try {
        const std::optional<QString> code = settings.competitionUuid();
        const QJsonValue number = pilot.value(kNumberKey);
        const QString pilotNumber = absent(number) ? QString() : jsonText(number);
        // A pilot without a number can be chosen in the list but not assigned: this throw lands in
        // the handler below and is shown as a failure, without a call to the cloud.
        if (!code || code->isEmpty() || pilotNumber.isEmpty())
            throw GeneralException(QStringLiteral("Faltan datos para la asignación"));
        co_await cloud.updatePilotModel(serial, modelIdFor(pilot), pilotNumber, settings);
        if (!guard)
            co_return;
        // The list the pilot was chosen from predates the assignment.
        try {
            co_await api.loadPilots(cloud, settings, ApiService::PilotsFetch::fresh);
        } catch (const std::exception &e) {
            // The assignment has already been stored at this point, so a failed reload is logged
            // and the steps go on to success.
            debugPrint(QStringLiteral("Error refreshing pilots list: ") + failureText(e));
        }
        if (!guard)
            co_return;
        co_await api.updateCurrentPilotInfo(cloud, settings);
        if (!guard)
            co_return;
        // The dialog closes first, so the message goes to its parent. The QPointer becomes null if
        // that widget was destroyed in the meantime.
        accept();
        CompetitionStyle::snack(window, MessageKind::success, t.assignDeviceSuccess(), 4000);
        co_return;
    } catch (const PilotModelConflictException &e) {
        conflict = e.conflictPilots();
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    if (!guard)
        co_return;
    // Released by hand, as the hold would otherwise keep the buttons disabled until the conflict
    // dialog had closed. The other hold stays until the coroutine ends, and only then does
    // render() look for an owner again.
    busy.release();
    if (conflict) {
        co_await showConflict(*conflict);
        // The closed conflict dialog may leave the focus nowhere useful, so it is brought back
        // into this one, if it still exists.
        if (guard)
            takeFocusBack();
        co_return;
    }
    // The dialog stays open with the pilot still chosen, so the message appears on it and the user
    // can try again.
    CompetitionStyle::snack(this, MessageKind::failure, t.assignDeviceError(failure), 4000);
}

QCoro::Task<void> PilotAssignmentDialog::showConflict(QVariantList pilots)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    // A child of this dialog with a single closing button. Its result is not read: awaiting it
    // only makes assignDevice() wait until the user has seen the message.
    auto *dialog = new AppDialog(this);
    dialog->setObjectName(QStringLiteral("assignConflictDialog"));
    dialog->setMaximumCardWidth(460);
    dialog->setTitle(t.assignDeviceConflictTitle());
    dialog->setTitleIcon(QStringLiteral("warning-fill"), AppTheme::colors().error);
    dialog->addText(t.assignDeviceConflictMessage(conflictListText(pilots)))
        ->setObjectName(QStringLiteral("conflictMessage"));
    dialog->addAction(t.close(), QDialog::Rejected, AppButton::Variant::filled)
        ->setObjectName(QStringLiteral("closeConflictButton"));
    co_await openDialog(dialog);
}
