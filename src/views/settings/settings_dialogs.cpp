/*
 * Builds the modal questions that come before a setting is switched: a name, a pass phrase, or a
 * plain Cancel or Accept. Callers use the static ask methods or askToAccept, which create the
 * dialog, wait for openDialog in a coroutine and turn the dialog's result into a value. None of
 * the dialogs closes on a click outside the card. The caller gets no dialog pointer back, so what
 * it needs has to be in the returned value.
 */
#include "views/settings/settings_dialogs.h"

#include "l10n/app_localizations.h"
#include "widgets/app_theme.h"
#include "widgets/text_field.h"

#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>

namespace {
constexpr int kDialogWidth = 460;

} // namespace

QColor settingsCautionColor()
{
    return QColor(0xFF9800);
}

JudgeNameDialog::JudgeNameDialog(QWidget *anyWidget, const QString &initialName) : AppDialog(anyWidget)
{
    const AppLocalizations &t = AppLocalizations::of(anyWidget);
    setObjectName(QStringLiteral("judgeNameDialog"));
    setBarrierDismissible(false);
    setMaximumCardWidth(kDialogWidth);
    setTitle(t.judgeNameTitle());
    setTitleIcon(QStringLiteral("person"), settingsCautionColor());
    m_field = new TextField(t.judgeNameLabel(), card());
    m_field->setObjectName(QStringLiteral("judgeNameField"));
    m_field->lineEdit()->setText(initialName);
    contentLayout()->addWidget(m_field);
    // Enter ends the dialog with the same result as its two buttons, so ask returns the text in
    // all three cases.
    connect(m_field->lineEdit(), &QLineEdit::returnPressed, this, [this] { done(Accepted); });
    // Both buttons hand the name back: the mode goes on either way.
    addAction(t.cancel(), Accepted)->setObjectName(QStringLiteral("cancelButton"));
    addAction(t.confirm(), Accepted, AppButton::Variant::filled)->setObjectName(QStringLiteral("confirmButton"));
}

QString JudgeNameDialog::name() const
{
    return m_field->lineEdit()->text();
}

void JudgeNameDialog::open()
{
    // The base class opens the dialog first; the field then takes the focus, so the user can type
    // at once.
    AppDialog::open();
    m_field->lineEdit()->setFocus(Qt::PopupFocusReason);
}

QCoro::Task<std::optional<QString>> JudgeNameDialog::ask(QWidget *anyWidget, QString initialName)
{
    auto *dialog = new JudgeNameDialog(anyWidget, initialName);
    // Taken when the dialog finishes: it is deleted once it has closed.
    auto answer = std::make_shared<std::optional<QString>>();
    // The text is read while the dialog still exists and kept in an object shared with the
    // coroutine. A result other than Accepted leaves the answer unset, which callers can tell from
    // an accepted but empty name.
    connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) {
        if (result == Accepted)
            *answer = dialog->name();
    });
    // After this wait the dialog may be deleted, so the code below touches only the shared answer.
    co_await openDialog(dialog);
    co_return *answer;
}

BetaPasswordDialog::BetaPasswordDialog(QWidget *anyWidget, QString expectedPhrase)
    : AppDialog(anyWidget), m_expected(std::move(expectedPhrase))
{
    const AppLocalizations &t = AppLocalizations::of(anyWidget);
    setObjectName(QStringLiteral("betaPasswordDialog"));
    setBarrierDismissible(false);
    setMaximumCardWidth(kDialogWidth);
    // Only a tap on Confirm checks the phrase: Enter confirms nothing here.
    setReturnPressesDefault(false);
    setTitle(t.betaPasswordTitle());
    setTitleIcon(QStringLiteral("lock"), settingsCautionColor());
    m_field = new TextField(t.betaPasswordLabel(), card());
    m_field->setObjectName(QStringLiteral("betaPasswordField"));
    m_field->setPasswordMode();
    contentLayout()->addWidget(m_field);
    addAction(t.cancel(), Rejected)->setObjectName(QStringLiteral("cancelButton"));
    // Confirm closes the dialog only for the right phrase.
    AppButton *confirmButton = addButton(t.confirm(), AppButton::Variant::filled);
    confirmButton->setObjectName(QStringLiteral("confirmButton"));
    // Confirm is added as a plain button rather than an action with a result, so that confirm()
    // decides whether the dialog closes.
    connect(confirmButton, &AppButton::clicked, this, &BetaPasswordDialog::confirm);
}

void BetaPasswordDialog::open()
{
    AppDialog::open();
    m_field->lineEdit()->setFocus(Qt::PopupFocusReason);
}

void BetaPasswordDialog::confirm()
{
    // Exact: case counts and nothing is trimmed.
    if (m_field->lineEdit()->text() == m_expected) {
        accept();
        return;
    }
    // The dialog stays open with the typed text in place, so the user can correct it and try
    // again.
    m_field->setErrorText(AppLocalizations::of(this).betaPasswordIncorrect());
}

QCoro::Task<bool> BetaPasswordDialog::ask(QWidget *anyWidget, QString expectedPhrase)
{
    auto *dialog = new BetaPasswordDialog(anyWidget, std::move(expectedPhrase));
    // A result other than Accepted, from Cancel or from closing the dialog some other way, counts
    // as no.
    co_return co_await openDialog(dialog) == Accepted;
}

// The strings and the colour come by value: the coroutine keeps its own copies, so the caller's
// temporaries may go while the question is open.
QCoro::Task<bool> askToAccept(QWidget *anyWidget, QString objectName, QString iconName, QColor iconColor,
                              QString title, QString message)
{
    const AppLocalizations &t = AppLocalizations::of(anyWidget);
    auto *dialog = new AppDialog(anyWidget, title);
    dialog->setObjectName(objectName);
    dialog->setBarrierDismissible(false);
    // Wider than the two input dialogs, 460 + 60 = 520 pixels, since this card holds a message
    // text.
    dialog->setMaximumCardWidth(kDialogWidth + 60);
    dialog->setTitleIcon(iconName, iconColor);
    dialog->addText(message);
    dialog->addAction(t.cancel(), QDialog::Rejected)->setObjectName(QStringLiteral("cancelButton"));
    dialog->addAction(t.iAccept(), QDialog::Accepted, AppButton::Variant::filled)
        ->setObjectName(QStringLiteral("acceptButton"));
    co_return co_await openDialog(dialog) == QDialog::Accepted;
}
