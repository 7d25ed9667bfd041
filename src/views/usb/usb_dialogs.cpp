/*
 * Builds the modal dialogs of the USB flow: pickers for a model, a partition scheme and a firmware
 * folder, a wait box, and a progress box that runs the flash write. Each picker has a static ask()
 * coroutine that creates the dialog, waits in openDialog() and returns the answer, or none when
 * the dialog did not end as accepted. The answer is copied out while the finished signal runs,
 * because the dialog may be gone once the coroutine resumes. The progress box works from UsbFlow
 * instead: it starts the write after it is first shown and redraws from the flow's state when the
 * flow reports a change.
 */
#include "views/usb/usb_dialogs.h"

#include "l10n/app_localizations.h"
#include "views/usb/usb_parts.h"
#include "widgets/app_theme.h"
#include "widgets/page_column.h"
#include "widgets/plain_label.h"
#include "widgets/progress.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace {
constexpr int kDialogWidth = 480;

// Handed to UsbIcon by address, so the icon gets a way to look the colour up and not a fixed
// value; each call reads what AppTheme holds at that moment.
QColor brandColor()
{
    return AppTheme::colors().primary;
}

QColor errorColor()
{
    return AppTheme::colors().error;
}

// Sets only the look. The caller adds the button to a layout and to the QButtonGroup that makes
// the choices exclusive.
QRadioButton *radio(const QString &text, QWidget *parent)
{
    auto *button = new QRadioButton(text, parent);
    button->setFont(AppTheme::font(15));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}
} // namespace

UsbFixedDialog::UsbFixedDialog(QWidget *anyWidget, const QString &title) : AppDialog(anyWidget, title)
{
    // This covers the click beside the card; Escape takes a separate path and is stopped in
    // keyPressEvent().
    setBarrierDismissible(false);
}

void UsbFixedDialog::keyPressEvent(QKeyEvent *event)
{
    // QDialog answers Escape with reject(), so the key must not reach the base class. Accepting it
    // also keeps it from travelling on to a parent widget. Other keys keep their usual effect.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    AppDialog::keyPressEvent(event);
}

// ---- model picker

ModelPickerDialog::ModelPickerDialog(QWidget *anyWidget) : UsbFixedDialog(anyWidget)
{
    const AppLocalizations &t = AppLocalizations::of(anyWidget);
    setObjectName(QStringLiteral("modelPickerDialog"));
    setMaximumCardWidth(kDialogWidth);
    setTitle(t.usbModelPickerTitle());
    setTitleIcon(QStringLiteral("memory"), AppTheme::colors().primary);
    addText(t.usbModelPickerMessage());
    m_group = new QButtonGroup(this);
    const QList<std::pair<QString, QString>> models{{QStringLiteral("VEXV1"), QStringLiteral("Altrova VEX v1")},
                                                    {QStringLiteral("LUMOV1"), QStringLiteral("Altrova LUMO v1")}};
    for (const auto &[code, label] : models) {
        QRadioButton *button = radio(label, card());
        // The object name carries the data: chosen() returns it as the model code and choice()
        // searches by it. Changing it changes the dialog's result, while the label is free to
        // change.
        button->setObjectName(code);
        m_group->addButton(button);
        contentLayout()->addWidget(button);
    }
    // One button must be checked from the start, because chosen() dereferences checkedButton()
    // without a test. An exclusive group does not let a click uncheck its last button, so this
    // then holds for the dialog's life. It has to follow the loop, since choice() looks among
    // buttons already created.
    choice(QStringLiteral("VEXV1"))->setChecked(true);
    addAction(t.ok(), Accepted, AppButton::Variant::filled)->setObjectName(QStringLiteral("okButton"));
}

QString ModelPickerDialog::chosen() const
{
    return m_group->checkedButton()->objectName();
}

// Gives null for a code that none of the buttons carries.
QRadioButton *ModelPickerDialog::choice(const QString &code) const
{
    return card()->findChild<QRadioButton *>(code);
}

QCoro::Task<std::optional<QString>> ModelPickerDialog::ask(QWidget *anyWidget)
{
    auto *dialog = new ModelPickerDialog(anyWidget);
    // Taken when it finishes: the dialog is deleted once it has closed.
    auto answer = std::make_shared<std::optional<QString>>();
    // The lambda and the coroutine share ownership of the answer, so it stays valid whichever of
    // them ends first. With the dialog as context object, the connection goes when the dialog
    // does. Any result other than Accepted leaves the answer empty.
    connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) {
        if (result == Accepted)
            *answer = dialog->chosen();
    });
    co_await openDialog(dialog);
    co_return *answer;
}

// ---- scheme picker

SchemePickerDialog::SchemePickerDialog(QWidget *anyWidget, PartitionScheme currentScheme)
    : AppDialog(anyWidget),
      m_current(currentScheme),
      m_selected(currentScheme == PartitionScheme::unknown ? PartitionScheme::bluetooth : currentScheme)
{
    const AppLocalizations &t = AppLocalizations::of(anyWidget);
    setObjectName(QStringLiteral("schemePickerDialog"));
    setMaximumCardWidth(kDialogWidth + 40);
    setTitle(t.usbReflashTitle());
    setTitleIcon(QStringLiteral("flash_on"), AppTheme::colors().error);
    addText(t.usbSelectScheme());
    m_legacy = radio(UsbBoard::getSchemeName(PartitionScheme::legacy, t), card());
    m_legacy->setObjectName(QStringLiteral("legacyChoice"));
    m_bluetooth = radio(UsbBoard::getSchemeName(PartitionScheme::bluetooth, t), card());
    m_bluetooth->setObjectName(QStringLiteral("bluetoothChoice"));
    // The group makes the two buttons exclusive; which one counts as selected is kept in
    // m_selected, not read back from the group.
    auto *group = new QButtonGroup(this);
    group->addButton(m_legacy);
    group->addButton(m_bluetooth);
    contentLayout()->addWidget(m_legacy);
    contentLayout()->addWidget(m_bluetooth);
    // A switch emits toggled twice, off for one button and on for the other, so only the "on"
    // signal is acted on. select() leads to render(), which uses m_warning, so no button may be
    // checked before the note box below exists.
    connect(m_legacy, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            select(PartitionScheme::legacy);
    });
    connect(m_bluetooth, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            select(PartitionScheme::bluetooth);
    });
    m_warning = new UsbNoteBox(QStringLiteral("warning"), &UsbParts::errorContainer, &errorColor, card());
    m_warning->setObjectName(QStringLiteral("schemeWarning"));
    m_warning->label()->setFont(AppTheme::font(13));
    contentLayout()->addWidget(m_warning);
    addAction(t.cancel(), Rejected)->setObjectName(QStringLiteral("cancelButton"));
    addAction(t.usbSelectFirmware(), Accepted, AppButton::Variant::filled)
        ->setObjectName(QStringLiteral("selectFirmwareButton"));
    // Checks the preselected button and sets the warning's first state; it needs both buttons and
    // the note box in place.
    render();
}

// With an unknown current scheme this is false whatever is picked, as there is nothing known to
// switch from. Example: current legacy and selected bluetooth gives true; current unknown and
// selected bluetooth, the preselection, gives false.
bool SchemePickerDialog::isSwitching() const
{
    return m_current != PartitionScheme::unknown && m_selected != m_current;
}

// Serves both a click and a call from code. In the second case render() moves the check mark to
// match.
void SchemePickerDialog::select(PartitionScheme scheme)
{
    m_selected = scheme;
    render();
}

// Everything except legacy maps to the bluetooth button, unknown included, which agrees with the
// constructor's preselection.
QRadioButton *SchemePickerDialog::choice(PartitionScheme scheme) const
{
    return scheme == PartitionScheme::legacy ? m_legacy : m_bluetooth;
}

void SchemePickerDialog::render()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    QRadioButton *checked = choice(m_selected);
    // Checking the button emits toggled, which comes back here through select() with the same
    // scheme. By then the button is checked, so the inner call runs through and the nesting stops
    // at one level.
    if (!checked->isChecked())
        checked->setChecked(true);
    // The text follows the scheme being switched to and is set even while the box stays hidden.
    m_warning->setText(m_selected == PartitionScheme::bluetooth ? t.usbWarnToBluetooth() : t.usbWarnToLegacy());
    // A style sheet colour would win over the palette, so it is cleared before the palette colour
    // is set.
    m_warning->label()->setStyleSheet(QString());
    QPalette palette = m_warning->label()->palette();
    palette.setColor(QPalette::WindowText, UsbParts::onErrorContainer());
    m_warning->label()->setPalette(palette);
    m_warning->setVisible(isSwitching());
}

QCoro::Task<std::optional<PartitionScheme>> SchemePickerDialog::ask(QWidget *anyWidget, PartitionScheme currentScheme)
{
    auto *dialog = new SchemePickerDialog(anyWidget, currentScheme);
    auto answer = std::make_shared<std::optional<PartitionScheme>>();
    // Cancel and a click beside the card are normal ways out here, and both leave the answer
    // empty.
    connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) {
        if (result == Accepted)
            *answer = dialog->selected();
    });
    co_await openDialog(dialog);
    co_return *answer;
}

// ---- firmware choice

FirmwareChoiceDialog::FirmwareChoiceDialog(QWidget *anyWidget, const QList<FirmwareChoice> &choices)
    : AppDialog(anyWidget)
{
    const AppLocalizations &t = AppLocalizations::of(anyWidget);
    setObjectName(QStringLiteral("firmwareChoiceDialog"));
    setMaximumCardWidth(kDialogWidth);
    setTitle(t.selectFirmwareType());

    const PageColumn list = makeDialogList(card(), QMargins(), 8);
    QScrollArea *scroll = list.scroll;
    QWidget *rows = list.column;
    QVBoxLayout *column = list.layout;
    for (const FirmwareChoice &choice : choices) {
        auto *row = new UsbCard(rows);
        row->setObjectName(QStringLiteral("firmwareChoice"));
        // Keeps the folder name readable from the row widget itself, as all rows share one object
        // name.
        row->setProperty("dirName", choice.dirName);
        row->setClickable(true);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(14, 10, 14, 10);
        line->setSpacing(14);
        line->addWidget(new UsbIcon(QStringLiteral("memory"), 24, &brandColor, row));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *title = new PlainLabel(choice.dirName, row);
        title->setObjectName(QStringLiteral("choiceTitle"));
        title->setFont(AppTheme::font(15, QFont::DemiBold));
        texts->addWidget(title);
        auto *subtitle = new PlainLabel(choice.binName, row);
        subtitle->setObjectName(QStringLiteral("choiceSubtitle"));
        subtitle->setFont(AppTheme::font(13));
        QPalette muted = subtitle->palette();
        muted.setColor(QPalette::WindowText, AppTheme::colors().onSurfaceVariant);
        subtitle->setPalette(muted);
        texts->addWidget(subtitle);
        line->addLayout(texts, 1);
        // The click comes long after the constructor has returned, so the lambda holds its own
        // copy and not a reference into the list.
        const QString dirName = choice.dirName;
        connect(row, &UsbCard::clicked, this, [this, dirName] {
            // Must be set before done(), which emits finished; ask() reads chosen() while that
            // signal runs.
            m_chosen = dirName;
            done(Accepted);
        });
        column->addWidget(row);
    }
    // The list is as tall as its rows up to 420 pixels and scrolls beyond that: rows of 200 give a
    // minimum of 200, rows of 900 give 420. The size hint is only right once all rows have been
    // added.
    scroll->setMinimumHeight(qMin(rows->sizeHint().height(), 420));
    scroll->setMaximumHeight(420);
    contentLayout()->addWidget(scroll);
}

QCoro::Task<std::optional<QString>> FirmwareChoiceDialog::ask(QWidget *anyWidget, QList<FirmwareChoice> choices)
{
    auto *dialog = new FirmwareChoiceDialog(anyWidget, choices);
    auto answer = std::make_shared<std::optional<QString>>();
    connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) {
        if (result == Accepted)
            *answer = dialog->chosen();
    });
    co_await openDialog(dialog);
    co_return *answer;
}

// ---- wait

UsbWaitDialog::UsbWaitDialog(QWidget *anyWidget, const QString &text) : UsbFixedDialog(anyWidget)
{
    setObjectName(QStringLiteral("usbWaitDialog"));
    setMaximumCardWidth(kDialogWidth);
    auto *row = new QHBoxLayout;
    row->setSpacing(20);
    row->addWidget(new CircularProgress(card(), 36));
    auto *label = new PlainLabel(text, card());
    label->setObjectName(QStringLiteral("waitText"));
    label->setFont(AppTheme::font(15));
    label->setWordWrap(true);
    // The stretch gives the label the width left beside the circle, within which it wraps.
    row->addWidget(label, 1);
    contentLayout()->addLayout(row);
}

// ---- flash progress

FlashProgressDialog::FlashProgressDialog(QWidget *anyWidget, UsbFlow &flow) : UsbFixedDialog(anyWidget), m_flow(&flow)
{
    const AppLocalizations &t = AppLocalizations::of(anyWidget);
    setObjectName(QStringLiteral("flashProgressDialog"));
    setMaximumCardWidth(kDialogWidth + 40);

    // Two panels are built up front, this one for the running write and m_ended for its outcome.
    // render() shows exactly one of them.
    m_running = new QWidget(card());
    auto *running = new QVBoxLayout(m_running);
    running->setContentsMargins(0, 4, 0, 4);
    running->setSpacing(10);
    m_bar = new LinearProgress(m_running);
    m_bar->setObjectName(QStringLiteral("flashProgressBar"));
    running->addWidget(m_bar);
    auto *line = new QHBoxLayout;
    m_statusLine = new PlainLabel(m_running);
    m_statusLine->setObjectName(QStringLiteral("flashStatus"));
    m_statusLine->setFont(AppTheme::font(13));
    line->addWidget(m_statusLine, 1);
    m_percent = new PlainLabel(m_running);
    m_percent->setObjectName(QStringLiteral("flashPercent"));
    m_percent->setFont(AppTheme::font(13, QFont::DemiBold));
    line->addWidget(m_percent);
    running->addLayout(line);
    contentLayout()->addWidget(m_running);

    m_ended = new QWidget(card());
    auto *ended = new QVBoxLayout(m_ended);
    ended->setContentsMargins(0, 0, 0, 0);
    ended->setSpacing(12);
    m_endIcon = new UsbIcon(QStringLiteral("check_circle"), 64, &UsbParts::successGreen, m_ended);
    ended->addWidget(m_endIcon, 0, Qt::AlignHCenter);
    m_message = PlainLabel::centred(m_ended, 14);
    m_message->setObjectName(QStringLiteral("flashMessage"));
    // Lets the user select and copy the message, which may be an error text.
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ended->addWidget(m_message);
    m_bootWarning = new QWidget(m_ended);
    auto *warning = new QHBoxLayout(m_bootWarning);
    warning->setContentsMargins(0, 4, 0, 0);
    warning->setSpacing(10);
    warning->addWidget(new UsbIcon(QStringLiteral("info"), 20, &UsbParts::orange, m_bootWarning), 0, Qt::AlignTop);
    auto *bootText = new PlainLabel(t.usbFlashBootWarning(), m_bootWarning);
    bootText->setObjectName(QStringLiteral("bootWarning"));
    bootText->setWordWrap(true);
    bootText->setFont(AppTheme::font(12));
    QPalette orange = bootText->palette();
    orange.setColor(QPalette::WindowText, UsbParts::orange());
    bootText->setPalette(orange);
    warning->addWidget(bootText, 1);
    ended->addWidget(m_bootWarning);
    contentLayout()->addWidget(m_ended);

    m_ok = addAction(t.ok(), Accepted, AppButton::Variant::filled);
    m_ok->setObjectName(QStringLiteral("okButton"));

    // Changes are drawn only while the dialog is visible. The connection ends with the flow or
    // with the dialog, whichever goes first.
    connect(&flow, &UsbFlow::changed, this, [this] {
        if (isVisible())
            render();
    });
    render();
}

// Gives an empty string when no step is active, which includes the case where the flow no longer
// exists, provided a default FlashState has no step.
QString FlashProgressDialog::status() const
{
    const AppLocalizations &t = AppLocalizations::of(this);
    switch (state().step) {
    case UsbFlow::FlashStep::preparing: return t.usbFlashingPreparing();
    case UsbFlow::FlashStep::flashing: return t.usbFlashingTitle();
    case UsbFlow::FlashStep::none: break;
    }
    return QString();
}

void FlashProgressDialog::showEvent(QShowEvent *event)
{
    UsbFixedDialog::showEvent(event);
    // A show event can arrive more than once for the same dialog, but the write may be started
    // only once.
    if (m_started)
        return;
    m_started = true;
    // After the first frame; the timer dies with the dialog.
    QTimer::singleShot(0, this, [this] {
        // The dialog may have been hidden, or the flow destroyed, between the show event and this
        // call; in either case nothing is written.
        if (isVisible() && m_flow)
            m_flow->writeFlash();
    });
}

void FlashProgressDialog::render()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    // Success is tested first, then the absence of an error, so a state with neither gets the
    // neutral flashing title.
    if (isDone()) {
        setTitle(t.usbFlashSuccess());
        setTitleKind(MessageKind::success);
    } else if (!error()) {
        setTitle(t.usbFlashingTitle());
        setTitleKind(MessageKind::neutral);
    } else {
        setTitle(QStringLiteral("Error"));
        setTitleKind(MessageKind::failure);
    }

    // One copy of the state serves the panels below, so bar, percentage and outcome agree with
    // each other.
    const UsbFlow::FlashState flash = state();
    const bool running = flash.isRunning();
    m_running->setVisible(running);
    // Zero progress is passed as no value instead of 0, so the bar can tell "nothing measured yet"
    // from a real fraction.
    m_bar->setValue(flash.progress > 0 ? std::optional<qreal>(flash.progress) : std::nullopt);
    m_statusLine->setText(status());
    // Progress is a fraction, rounded to the nearest whole percent: 0.456 becomes "46 %", and
    // 0.996 already reads "100 %".
    m_percent->setText(QString::number(std::lround(flash.progress * 100)) + QStringLiteral(" %"));

    m_ended->setVisible(!running);
    // When neither done nor error is set, the icon and message keep what they had.
    if (flash.done) {
        m_endIcon->setIconName(QStringLiteral("check_circle"));
        m_endIcon->setColor(&UsbParts::successGreen);
        m_message->setText(t.usbFlashSuccessMessage());
        m_message->setFont(AppTheme::font(14));
        // An empty palette drops the red that an earlier failure may have left on the label; the
        // font is set in both branches for the same reason.
        m_message->setPalette(QPalette());
    } else if (flash.error) {
        m_endIcon->setIconName(QStringLiteral("error"));
        m_endIcon->setColor(&errorColor);
        m_message->setText(*flash.error);
        m_message->setFont(AppTheme::font(13));
        QPalette red = m_message->palette();
        red.setColor(QPalette::WindowText, AppTheme::colors().error);
        m_message->setPalette(red);
    }
    m_bootWarning->setVisible(flash.done);
    m_ok->setVisible(!running);
}
