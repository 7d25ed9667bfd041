/*
 * Edits the logger's name, initials, two Wi-Fi networks and connection time, while a shared
 * WifiSetupFlow loads and saves the values and calls back through its Screen interface. A spinner
 * page is up first; the first show queues the load and the network binding, and the flow's changed
 * signal brings in the form once loading is over. Name and initials are filtered as they are
 * typed, and all fields are checked again in handleSave() before the flow gets them.
 * refreshSaveButton() keeps the buttons, the focus and the navigation hold in step with the flow.
 * The scan buttons appear once the binding succeeds and fill a network's name from a list.
 */
#include "views/maintenance/wifi_setup_form.h"

#include "flows/maintenance/wifi_setup_rules.h"
#include "l10n/app_localizations.h"
#include "services/wifi/network_binding_service.h"
#include "services/wifi/wifi_scan_service.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/service_registry.h"
#include "views/maintenance/device_form_widgets.h"
#include "widgets/app_theme.h"
#include "widgets/bottom_sheet.h"
#include "widgets/buttons.h"
#include "widgets/dialogs.h"
#include "widgets/keyboard_focus.h"
#include "widgets/page_column.h"
#include "widgets/plain_label.h"
#include "widgets/progress.h"
#include "widgets/rounded_panel.h"
#include "widgets/snack_bar.h"
#include "widgets/text_field.h"
#include "widgets/view_guard.h"

#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStackedLayout>
#include <QPointer>
#include <QTimer>
#include <QScrollArea>
#include <QUrl>
#include <QValidator>
#include <QVBoxLayout>

#include <memory>

using namespace DeviceFormWidgets;

namespace {

// Keeps what is typed or pasted to printable ASCII and a length; text set
// from code (the logger's own value) is left as it is.
class InsertionFilter : public QValidator {
public:
    InsertionFilter(QLineEdit *edit, int maxLength) : QValidator(edit), m_edit(edit), m_max(maxLength)
    {
        // A validator sees the whole new text, not what was inserted, so the last accepted text is
        // kept for comparison. textChanged comes after validation, so during validate() m_before
        // still holds the text from before the edit.
        m_before = edit->text();
        connect(edit, &QLineEdit::textChanged, this, [this](const QString &text) { m_before = text; });
    }
    static InsertionFilter *of(QLineEdit *edit)
    {
        // validator() hands out a const pointer to an object that was created non-const, so the
        // cast is allowed. The class has no Q_OBJECT, hence dynamic_cast and not qobject_cast. The
        // result is null for a field with no such filter, so call this only for fields made by
        // buildTextField().
        return const_cast<InsertionFilter *>(dynamic_cast<const InsertionFilter *>(edit->validator()));
    }
    void setTextUnfiltered(const QString &text)
    {
        // QLineEdit runs its validator on setText() too, so the filter is off for just this call.
        // textChanged still fires and brings m_before up to date, so the next typed character is
        // compared with the logger's full value.
        m_bypass = true;
        m_edit->setText(text);
        m_bypass = false;
    }
    State validate(QString &input, int &pos) const override
    {
        // The edit takes over the changed input and cursor position. Rewriting the text and
        // calling it acceptable keeps the usable part of a paste, where a rejection would drop all
        // of it.
        if (!m_bypass)
            input = filterInsertion(m_before, input, m_max, &pos);
        return Acceptable;
    }

private:
    QLineEdit *m_edit;
    int m_max;
    QString m_before;
    bool m_bypass = false;
};

// After a save the logger restarts: this stays until OK (no click outside
// and no Escape closes it).
class RestartDialog : public AppDialog {
public:
    explicit RestartDialog(QWidget *anyWidget) : AppDialog(anyWidget)
    {
        const AppLocalizations &t = AppLocalizations::of(anyWidget);
        setObjectName(QStringLiteral("restartDialog"));
        setBarrierDismissible(false);
        setMaximumCardWidth(420);
        setTitle(t.save());
        addText(t.settingsSavedRestart());
        auto *spinner = new CircularProgress(card(), 36);
        contentLayout()->addSpacing(8);
        contentLayout()->addWidget(spinner, 0, Qt::AlignHCenter);
        addAction(t.ok(), Accepted, AppButton::Variant::filled)->setObjectName(QStringLiteral("okButton"));
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // QDialog closes on Escape by default, so the key is swallowed before the base class sees
        // it. Accepting the event also stops it from travelling on to a parent.
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            return;
        }
        AppDialog::keyPressEvent(event);
    }
};

// Opens the Windows settings page for location access, which the message about a scan without
// location leads to. On other platforms it does nothing.
void openPlatformAppSettings()
{
#ifdef Q_OS_WIN
    QDesktopServices::openUrl(QUrl(QStringLiteral("ms-settings:privacy-location")));
#endif
}

QString textOf(const TextField *field)
{
    return field->lineEdit()->text();
}

} // namespace

WifiSetupForm::WifiSetupForm(ServiceRegistry &registry, std::function<void()> onBack, std::function<void()> onDone,
                             QWidget *parent, WifiSetupSeams seams)
    : QWidget(parent), m_api(registry.get<ApiService>()), m_onBack(std::move(onBack)), m_onDone(std::move(onDone)),
      m_seams(std::move(seams)),
      m_flow(std::make_shared<WifiSetupFlow>(m_api, static_cast<WifiSetupFlow::Screen &>(*this)))
{
    setObjectName(QStringLiteral("wifiSetupForm"));
    // A seam left empty gets its real implementation, so a caller can replace one and keep the
    // others.
    if (!m_seams.scanNetworks)
        m_seams.scanNetworks = [] { return scanWifiNetworks(); };
    if (!m_seams.bindToWifi)
        m_seams.bindToWifi = &NetworkBindingService::bindToWifi;
    if (!m_seams.openAppSettings)
        m_seams.openAppSettings = &openPlatformAppSettings;

    m_pages = new QStackedLayout(this);
    // The spinner has to be added first: it is then page 0, which is shown at the start, and the
    // form becomes page 1, the index that the changed handler switches to.
    m_pages->addWidget(spinnerPage(this));

    const PageColumn page = makePageColumn(this, kFormColumnWidth, kFormPageMargins, kFormPageSpacing);
    page.scroll->setObjectName(QStringLiteral("wifiSetupScroll"));
    m_scroll = page.scroll;
    QVBoxLayout *column = page.layout;
    QWidget *content = page.column;

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    m_backButton = new IconButton(QStringLiteral("arrow_back"), content);
    m_backButton->setObjectName(QStringLiteral("backButton"));
    connect(m_backButton, &IconButton::clicked, this, [this] {
        if (m_onBack)
            m_onBack();
    });
    header->addWidget(m_backButton, 0, Qt::AlignVCenter);
    m_title = new PlainLabel(content);
    m_title->setObjectName(QStringLiteral("wifiSetupTitle"));
    m_title->setFont(AppTheme::font(22, QFont::Bold));
    header->addWidget(m_title, 1, Qt::AlignVCenter);
    m_saveButton = new AppButton(QString(), AppButton::Variant::filled, content);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    // The returned task is dropped. A QCoro coroutine starts at the call and runs on without an
    // owner.
    connect(m_saveButton, &AppButton::clicked, this, [this] { handleSave(); });
    header->addWidget(m_saveButton, 0, Qt::AlignVCenter);
    column->addLayout(header);
    column->addSpacing(4);

    // The headings share one object name, so retranslate() has to look for each inside its own
    // card.
    const auto section = [&](const char *name) {
        auto *card = new RoundedPanel(content);
        card->setObjectName(QString::fromLatin1(name));
        auto *inner = new QVBoxLayout(card);
        inner->setContentsMargins(20, 16, 20, 18);
        inner->setSpacing(12);
        PlainLabel *heading = sectionTitle(card);
        heading->setObjectName(QStringLiteral("sectionTitle"));
        inner->addWidget(heading);
        column->addWidget(card);
        return std::pair{card, inner};
    };
    const auto hint = [](QWidget *parent, QVBoxLayout *layout) {
        auto *label = new PlainLabel(parent);
        label->setObjectName(QStringLiteral("fieldHint"));
        label->setFont(AppTheme::font(12));
        label->setWordWrap(true);
        label->setContentsMargins(14, 0, 14, 0);
        label->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(label);
        return label;
    };

    auto [names, namesLayout] = section("deviceNameSection");
    m_nameSection = names;
    m_name = buildTextField(QStringLiteral("nameField"), kDeviceNameMaxLength, names);
    namesLayout->addWidget(m_name);
    m_asciiHints << hint(names, namesLayout);
    m_initials = buildTextField(QStringLiteral("initialsField"), kInitialsMaxLength, names);
    namesLayout->addWidget(m_initials);
    m_asciiHints << hint(names, namesLayout);

    auto [wifi, wifiLayout] = section("wifiSection");
    m_wifiSection = wifi;
    // The field gets the address of the m_password1 member, not its value, which is set only on
    // the next line. The scan button reads it at the click.
    m_ssid1 = buildSsidField(QStringLiteral("ssid1Field"), wifi, &m_password1);
    m_password1 = buildPasswordField(QStringLiteral("password1Field"), wifi, &m_obscurePassword1);
    m_ssid2 = buildSsidField(QStringLiteral("ssid2Field"), wifi, &m_password2);
    m_password2 = buildPasswordField(QStringLiteral("password2Field"), wifi, &m_obscurePassword2);
    for (TextField *f : {m_ssid1, m_password1, m_ssid2, m_password2})
        wifiLayout->addWidget(f);

    auto [time, timeLayout] = section("timeSection");
    m_timeSection = time;
    m_connectTime = new TextField(QString(), time);
    m_connectTime->lineEdit()->setObjectName(QStringLiteral("connectTimeField"));
    // Only a hint for on-screen keyboards: letters can still be typed, and checkFields() is what
    // turns them down.
    m_connectTime->lineEdit()->setInputMethodHints(Qt::ImhPreferNumbers);
    timeLayout->addWidget(m_connectTime);
    m_connectTimeHint = hint(time, timeLayout);
    // Replaces the name given by hint(). This label also stays out of m_asciiHints, because its
    // text is a different one.
    m_connectTimeHint->setObjectName(QStringLiteral("connectTimeHint"));
    column->addStretch(1);
    m_pages->addWidget(page.scroll);

    // Nothing here goes back to the spinner page, so the form stays visible during a save and only
    // its buttons change.
    connect(m_flow.get(), &WifiSetupFlow::changed, this, [this] {
        if (!isLoading())
            m_pages->setCurrentIndex(1);
        refreshSaveButton();
    });
    connect(m_flow.get(), &WifiSetupFlow::sendingChanged, this, &WifiSetupForm::refreshSaveButton);
    // retranslate() writes to the labels and fields of every section, so it can't run before all
    // of them exist.
    retranslate();
    refreshSaveButton();
}

TextField *WifiSetupForm::buildTextField(const QString &objectName, int maxLength, QWidget *parent)
{
    auto *field = new TextField(QString(), parent);
    field->lineEdit()->setObjectName(objectName);
    // A filter, not a maximum length: a longer name from the logger stays whole.
    field->lineEdit()->setValidator(new InsertionFilter(field->lineEdit(), maxLength));
    return field;
}

TextField *WifiSetupForm::buildSsidField(const QString &objectName, QWidget *parent, TextField **password)
{
    auto *field = new TextField(QString(), parent);
    field->lineEdit()->setObjectName(objectName);
    auto *scan = new IconButton(QStringLiteral("search"), field);
    scan->setObjectName(objectName + QStringLiteral("Scan"));
    scan->setIconSize(22);
    scan->setToolTip(QStringLiteral("Scan networks"));
    // Follows m_networkBound, which bindNetwork() sets before it shows or hides these buttons.
    scan->setVisible(m_networkBound);
    // The password field is made after this one.
    connect(scan, &IconButton::clicked, this, [this, field, password] { scanAndPick(field, *password); });
    field->addTrailingWidget(scan);
    m_scanButtons << scan;
    return field;
}

TextField *WifiSetupForm::buildPasswordField(const QString &objectName, QWidget *parent, bool *obscure)
{
    auto *field = new TextField(QString(), parent);
    field->lineEdit()->setObjectName(objectName);
    auto *eye = new IconButton(QString(), field);
    eye->setObjectName(objectName + QStringLiteral("Eye"));
    eye->setIconSize(22);
    // Each password field has its own flag, reached through the pointer, so showing one password
    // leaves the other hidden.
    connect(eye, &IconButton::clicked, this, [this, field, obscure] {
        *obscure = !*obscure;
        refreshPasswordField(field, *obscure);
    });
    field->addTrailingWidget(eye);
    // Has to come after the names are set, because the eye is found by name: for password1Field
    // the search is for password1FieldEye.
    refreshPasswordField(field, *obscure);
    return field;
}

void WifiSetupForm::refreshPasswordField(TextField *field, bool obscure)
{
    field->lineEdit()->setEchoMode(obscure ? QLineEdit::Password : QLineEdit::Normal);
    // The icon shows what a tap will do: a hidden password offers to become visible, a visible one
    // to be hidden.
    if (auto *eye = field->findChild<IconButton *>(field->lineEdit()->objectName() + QStringLiteral("Eye")))
        eye->setIconName(obscure ? QStringLiteral("visibility") : QStringLiteral("visibility_off"));
}

void WifiSetupForm::retranslate()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    m_title->setText(t.deviceConfiguration());
    m_nameSection->findChild<PlainLabel *>(QStringLiteral("sectionTitle"))->setText(t.deviceName());
    m_wifiSection->findChild<PlainLabel *>(QStringLiteral("sectionTitle"))->setText(t.wifiSetup());
    m_timeSection->findChild<PlainLabel *>(QStringLiteral("sectionTitle"))->setText(t.timeToAttemptConnection());
    m_name->setLabel(t.deviceName());
    m_initials->setLabel(t.initials());
    m_ssid1->setLabel(t.ssid1());
    m_password1->setLabel(t.wifiPassword1());
    m_ssid2->setLabel(t.ssid2());
    m_password2->setLabel(t.wifiPassword2());
    m_connectTime->setLabel(t.timeToAttemptConnection());
    for (PlainLabel *h : m_asciiHints)
        h->setText(t.asciiOnlyHint());
    // The same in every language.
    m_connectTimeHint->setText(QStringLiteral("5-30 seconds"));
    refreshSaveButton();
}

void WifiSetupForm::refreshSaveButton()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    // Save is off while saving, and the arrow while the values are on their
    // way. A button disabled while it holds the focus hands it on as a Tab
    // would (to the name field, its text selected behind the restart dialog):
    // the form keeps it meanwhile.
    const bool saving = isSaving();
    const bool sending = m_flow->isSending();
    // This must come before the setEnabled() calls below, since Qt moves the focus on as soon as
    // the button is disabled.
    if ((saving && m_saveButton->hasFocus()) || (sending && m_backButton->hasFocus()))
        setFocus(Qt::OtherFocusReason);
    // A signal that comes after the form was closed must not take the hold again, hence the
    // visibility test.
    m_navigationHold.set(isVisible() && sending);
    m_backButton->setEnabled(!sending);
    m_saveButton->setText(saving ? t.saving() : t.save());
    m_saveButton->setIconName(saving ? QString() : QStringLiteral("save"));
    m_saveButton->setBusy(saving);
    m_saveButton->setEnabled(!saving);
}

void WifiSetupForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Started once the form is on screen, so that the results find it shown.
    if (!m_started) {
        // A widget gets a show event each time it reappears, for instance after the window was
        // minimised. Setting the flag before the call is queued keeps a second show from loading
        // again and overwriting what the user has typed.
        m_started = true;
        // Queued, so that no callback runs inside the host's show().
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Neither is awaited, so loading and binding run side by side and may end in
                // either order. The form can be edited before the scan buttons appear.
                m_flow->load();
                bindNetwork();
            },
            Qt::QueuedConnection);
    }
}

// A minimised window sends a spontaneous hide; the form is still open then and the hold stays.
void WifiSetupForm::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Closed: it is deleted later, and its save no longer shown.
    if (!event->spontaneous())
        m_navigationHold.set(false);
}

void WifiSetupForm::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

QCoro::Task<void> WifiSetupForm::bindNetwork()
{
    ViewGuard guard(this);
    // A binding that fails or throws counts as not bound. That only hides the scan buttons: the
    // network names can still be typed in.
    bool bound = false;
    try {
        auto binding = m_seams.bindToWifi();
        bound = co_await std::move(binding);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("bindToWifi failed: ") + failureText(e));
    }
    if (!guard)
        co_return;
    m_networkBound = bound;
    for (IconButton *scan : m_scanButtons)
        scan->setVisible(bound);
}

void WifiSetupForm::tellLoadFailed(QString failure)
{
    // On the window: the form is closed right after.
    showFailure(this, QStringLiteral("Error loading config: ") + failure);
    // Kept last, because the callback may take the form away and nothing of the form may be used
    // after it.
    if (m_onBack)
        m_onBack();
}

void WifiSetupForm::fillForm(WifiSetupValues values)
{
    // Only these two fields carry the filter. With a plain setText() a name from the logger that
    // is over the limit would be cut, and the next save would write the short one back.
    InsertionFilter::of(m_name->lineEdit())->setTextUnfiltered(values.name);
    InsertionFilter::of(m_initials->lineEdit())->setTextUnfiltered(values.initials);
    m_ssid1->lineEdit()->setText(values.ssid1);
    m_password1->lineEdit()->setText(values.password1);
    m_ssid2->lineEdit()->setText(values.ssid2);
    m_password2->lineEdit()->setText(values.password2);
    m_connectTime->lineEdit()->setText(values.connectTime);
}

// Checks every field, shows or clears its message and returns the first one with a problem, or
// null when the form can be saved.
TextField *WifiSetupForm::checkFields()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const auto message = [&t](std::optional<FieldProblem> problem) -> QString {
        if (!problem)
            return {};
        // There is no default case, so a compiler that checks switches over enums can point out a
        // new FieldProblem without a text. The return after the switch covers a value outside the
        // enum.
        switch (*problem) {
        case FieldProblem::notAscii: return t.asciiOnlyHint();
        case FieldProblem::controlCharacter: return t.fieldControlCharacters();
        case FieldProblem::tooLong: return t.networkNameTooLong();
        }
        return {};
    };
    // In the order of the page, so that the first failing entry is also the topmost field.
    // connectTimeError() gives a finished text, while the other checks give a FieldProblem that
    // message() translates.
    const std::pair<TextField *, QString> checks[] = {
        {m_name, message(nameProblem(textOf(m_name)))},
        {m_initials, message(nameProblem(textOf(m_initials)))},
        {m_ssid1, message(networkNameProblem(textOf(m_ssid1)))},
        {m_password1, message(passwordProblem(textOf(m_password1)))},
        {m_ssid2, message(networkNameProblem(textOf(m_ssid2)))},
        {m_password2, message(passwordProblem(textOf(m_password2)))},
        {m_connectTime, connectTimeError(textOf(m_connectTime)).value_or(QString())},
    };
    TextField *first = nullptr;
    // The loop doesn't stop at the first problem. With bad initials and a bad second network name,
    // both get a message and the initials field is returned. A valid field gets an empty text,
    // which removes the message of an earlier try.
    for (const auto &[field, error] : checks) {
        field->setErrorText(error);
        if (!first && !error.isEmpty())
            first = field;
    }
    return first;
}

void WifiSetupForm::revealInvalidField(TextField *field)
{
    field->lineEdit()->setFocus(Qt::OtherFocusReason);
    if (!m_scroll)
        return;
    // The message under the box takes its place only once the layout has run:
    // keep room for it now, and show the whole field when the layout is done.
    const int messageRoom = 2 * field->fontMetrics().height() + 16;
    m_scroll->ensureWidgetVisible(field->lineEdit(), 50, messageRoom);
    const QPointer<TextField> target(field);
    // A zero timer fires once control is back in the event loop. The form as its context drops the
    // call if the form is deleted, and the QPointer covers the field. This time the whole field is
    // brought into view, not just its edit box.
    QTimer::singleShot(0, this, [this, target] {
        if (target && target->isVisible())
            m_scroll->ensureWidgetVisible(target, 50, 16);
    });
}

QCoro::Task<void> WifiSetupForm::handleSave()
{
    // Covers a click while the values are loading or a save is already running: only the editing
    // state lets one start.
    if (m_flow->state() != WifiSetupFlow::State::editing)
        co_return;
    if (TextField *invalid = checkFields()) {
        // Below the fold on a short window.
        revealInvalidField(invalid);
        co_return;
    }
    // A copy of the texts at the moment of the click, so later typing doesn't change what is
    // saved.
    const WifiSetupValues values{textOf(m_name),  textOf(m_initials),  textOf(m_ssid1),      textOf(m_password1),
                                 textOf(m_ssid2), textOf(m_password2), textOf(m_connectTime)};
    // Save hands the focus to the form while it is off; a failed save gives it back.
    FocusReturn how;
    how.parked = this;
    // The hold is a local, so it lasts until the coroutine ends, after the flow's save has
    // finished in one way or the other.
    const StepHold focus = focusReturn(this, how);
    // The local pointer keeps the flow alive if the form is deleted during the save. No member is
    // read after the await, so no ViewGuard is needed here.
    const std::shared_ptr<WifiSetupFlow> flow = m_flow;
    auto saving = flow->save(values);
    co_await std::move(saving);
}

void WifiSetupForm::tellSaveFailed(QString failure)
{
    showFailure(this, QStringLiteral("Error saving WiFi: ") + failure);
}

QCoro::Task<bool> WifiSetupForm::askRestarted()
{
    // Save stays disabled behind the dialog: the logger is restarting.
    auto *dialog = new RestartDialog(this);
    const int result = co_await openDialog(dialog);
    // Escape and clicks outside are blocked, so any result other than Accepted means that the
    // dialog ended without an OK.
    co_return result == QDialog::Accepted;
}

void WifiSetupForm::finish()
{
    if (m_onDone)
        m_onDone();
}

// Shows a waiting sheet during the scan, then the networks found, and writes the chosen one into
// the field. The user may close the sheet or the form in the meantime, so both are checked again
// after the scan.
QCoro::Task<void> WifiSetupForm::scanAndPick(TextField *ssid, TextField *password)
{
    ViewGuard guard(this);
    auto *waiting = new BottomSheet(this);
    waiting->setObjectName(QStringLiteral("scanWaitingSheet"));
    waiting->setPanelHeight(120);
    auto *spinner = new CircularProgress(waiting->panel());
    waiting->contentLayout()->addStretch(1);
    waiting->contentLayout()->addWidget(spinner, 0, Qt::AlignCenter);
    waiting->contentLayout()->addStretch(1);
    // The user can close the sheet during the scan and it may then be deleted, so it is reached
    // only through this pointer from here on.
    const QPointer<BottomSheet> waitingSheet = waiting;
    // open() returns at once, so the scan below runs while the sheet is up.
    waiting->open();

    QStringList names;
    std::optional<QString> failure;
    try {
        auto scanning = m_seams.scanNetworks();
        names = co_await std::move(scanning);
    } catch (const std::exception &e) {
        // Only noted here: the waiting sheet has to be closed before the message is shown.
        failure = failureText(e);
    }
    if (!guard) {
        // The sheet may still be up although the form is gone, so it is closed here; nothing else
        // would end it when the scan does.
        if (waitingSheet)
            waitingSheet->reject();
        co_return;
    }
    // Closed by the user while waiting: that scan is dropped.
    if (!waitingSheet || !waitingSheet->isVisible())
        co_return;
    waitingSheet->accept();

    const AppLocalizations &t = AppLocalizations::of(this);
    if (failure) {
        // The cause is recognised by this word within the failure text, so the scan has to keep it
        // in its error. Any other text gets the general message without the settings button.
        if (failure->contains(QLatin1String("location_disabled"))) {
            SnackBarOptions options;
            options.actionLabel = t.navSettings();
            options.onAction = m_seams.openAppSettings;
            options.durationMs = 6000;
            SnackBarHost::show(this, MessageKind::failure, t.wifiLocationDisabled(), options);
        } else {
            showFailure(this, t.wifiScanError(*failure));
        }
        co_return;
    }
    if (names.isEmpty()) {
        SnackBarHost::show(this, MessageKind::neutral, t.wifiNoNetworksFound());
        co_return;
    }
    auto *list = new BottomSheet(this);
    list->setObjectName(QStringLiteral("networkListSheet"));
    for (const QString &name : names)
        list->addRow(QStringLiteral("wifi"), name)->setObjectName(QStringLiteral("networkRow"));
    // Shared by the coroutine and the lambda. The row is noted when the list finishes, because the
    // list itself may not be there any more once openDialog() returns. The value -1 stands for no
    // row, since 0 is the first network.
    auto chosen = std::make_shared<int>(-1);
    connect(list, &QDialog::finished, list, [chosen, list](int) { *chosen = list->chosenRow(); });
    const int result = co_await openDialog(list);
    if (!guard)
        co_return;
    // Rows were added in the order of names, so the row number is also the index. With three
    // networks 0 to 2 pass, while -1 and 3 leave both fields untouched.
    if (result == QDialog::Accepted && *chosen >= 0 && *chosen < names.size()) {
        ssid->lineEdit()->setText(names.at(*chosen));
        // The old password belonged to the network that was there before, so it is cleared along
        // with the change of name, even when the same network is picked again.
        password->lineEdit()->clear();
    }
}
