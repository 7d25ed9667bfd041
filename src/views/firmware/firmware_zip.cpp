/*
 * Keeps secrets in the system keychain, asks the user for an archive password and brings both
 * together for opening a firmware zip. openFirmwareZip hands the bytes, the store, a prompt and a
 * guard on the screen to openFirmwareZipAsking, which it leaves the opening to. Each keychain
 * request is a job that run turns into a reply to wait for; a read without an entry gives nullopt,
 * and other errors are thrown as SecretStoreException.
 */
#include "views/firmware/firmware_zip.h"

#include "l10n/app_localizations.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/service_registry.h"
#include "widgets/app_theme.h"
#include "widgets/text_field.h"
#include "widgets/view_guard.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <qt6keychain/keychain.h>

#include "utils/async/completer.h"

#include <memory>

namespace {
// Entries are filed under this name, so changing it would put the secrets already stored out of
// reach.
const QString kKeychainService = QStringLiteral("Altrova");
constexpr int kDialogWidth = 460;

class SecretStoreException : public AppFailure {
public:
    using AppFailure::AppFailure;
    QString toString() const override { return QStringLiteral("SecretStoreException: ") + message(); }
};

// What the store answered to one job.
struct KeychainReply {
    // Starts as an error, so a reply that was never filled in cannot pass for success.
    QKeychain::Error error = QKeychain::OtherError;
    QString errorText;
    QString text; // the secret read
};

// Runs the job and completes with its answer, taken in finished(): the job
// deletes itself after it. Never a clear-text fallback: without a usable store
// the request fails.
QCoro::Task<KeychainReply> run(QKeychain::Job *job)
{
    job->setInsecureFallback(false);
    Completer<KeychainReply> answered;
    QObject::connect(job, &QKeychain::Job::finished, job, [answered](QKeychain::Job *finished) mutable {
        KeychainReply reply;
        reply.error = finished->error();
        reply.errorText = finished->errorString();
        // Only a read job carries a text: for a write the cast gives null and the text stays
        // empty.
        if (auto *reading = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
            reply.text = reading->textData();
        answered.complete(reply);
    });
    // Started after the connection is made, so the finish cannot be missed.
    job->start();
    co_return co_await answered;
}
} // namespace

// No entry for the key gives nullopt, while an entry with an empty text gives an empty string, so
// a caller can tell the two apart.
QCoro::Task<std::optional<QString>> KeychainSecretStore::readSecret(QString key)
{
    auto *job = new QKeychain::ReadPasswordJob(kKeychainService);
    job->setKey(key);
    const KeychainReply reply = co_await run(job);
    if (reply.error == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (reply.error != QKeychain::NoError)
        throw SecretStoreException(reply.errorText);
    co_return reply.text;
}

// Completes normally only if the store reported NoError; unlike in readSecret, EntryNotFound
// throws here too.
QCoro::Task<void> KeychainSecretStore::writeSecret(QString key, QString value)
{
    auto *job = new QKeychain::WritePasswordJob(kKeychainService);
    job->setKey(key);
    job->setTextData(value);
    const KeychainReply reply = co_await run(job);
    if (reply.error != QKeychain::NoError)
        throw SecretStoreException(reply.errorText);
}

// A store registered beforehand wins. Otherwise the first call creates the keychain one and hands
// its ownership to the registry, where later calls find it.
SecretStore &secretStoreOf(ServiceRegistry &registry)
{
    if (SecretStore *store = registry.find<SecretStore>())
        return *store;
    return registry.set<SecretStore>(std::make_unique<KeychainSecretStore>());
}

// Cancel closes with Rejected, while Confirm and Enter in the field both go through submit. With
// errorText and initialText a caller can ask again, showing what went wrong and the earlier input.
BetaZipPasswordDialog::BetaZipPasswordDialog(QWidget *anyWidget, const QString &errorText, const QString &initialText)
    : AppDialog(anyWidget)
{
    const AppLocalizations &t = AppLocalizations::of(anyWidget);
    setObjectName(QStringLiteral("betaZipPasswordDialog"));
    setBarrierDismissible(false);
    setMaximumCardWidth(kDialogWidth);
    setTitle(t.betaZipPasswordTitle());
    setTitleIcon(QStringLiteral("lock"), AppTheme::colors().primary);
    addText(t.betaZipPasswordLabel());
    m_field = new TextField(QString(), card());
    m_field->setObjectName(QStringLiteral("betaZipPasswordField"));
    m_field->setPasswordMode();
    m_field->lineEdit()->setText(initialText);
    m_field->setErrorText(errorText);
    contentLayout()->addWidget(m_field);
    connect(m_field->lineEdit(), &QLineEdit::returnPressed, this, &BetaZipPasswordDialog::submit);
    addAction(t.cancel(), Rejected)->setObjectName(QStringLiteral("cancelButton"));
    AppButton *confirm = addButton(t.confirm(), AppButton::Variant::filled);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    connect(confirm, &AppButton::clicked, this, &BetaZipPasswordDialog::submit);
}

QString BetaZipPasswordDialog::text() const
{
    return m_field->lineEdit()->text();
}

void BetaZipPasswordDialog::open()
{
    AppDialog::open();
    // Focus goes to the field after the base class has opened the dialog, so typing can begin at
    // once.
    m_field->lineEdit()->setFocus(Qt::PopupFocusReason);
}

void BetaZipPasswordDialog::keyPressEvent(QKeyEvent *event)
{
    // Only the buttons and Enter close it.
    if (event->key() == Qt::Key_Escape) {
        // QDialog rejects on Escape, so the key is used up here and does not reach the base class.
        event->accept();
        return;
    }
    AppDialog::keyPressEvent(event);
}

// Takes any text, an empty one included; judging it is left to whoever asked.
void BetaZipPasswordDialog::submit()
{
    accept();
}

QCoro::Task<std::optional<QString>> BetaZipPasswordDialog::ask(QWidget *screen, QString errorText, QString initialText)
{
    auto *dialog = new BetaZipPasswordDialog(screen, errorText, initialText);
    // Taken when the dialog finishes: it is deleted once it has closed.
    auto answer = std::make_shared<std::optional<QString>>();
    // The handler and the coroutine share one result: it is filled while the dialog still exists
    // and read after the wait, when the dialog may be gone. Cancel leaves it nullopt, Confirm on
    // an empty field gives an empty string.
    connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) {
        if (result == Accepted)
            *answer = dialog->text();
    });
    co_await openDialog(dialog);
    co_return *answer;
}

// The store is held by reference across the wait, so it must outlive the returned task. The screen
// may go earlier, which is what the guard is for.
QCoro::Task<std::optional<FirmwareZip>> openFirmwareZip(QByteArray bytes, QWidget *screen, bool isBeta,
                                                        SecretStore &secrets, ZipPasswordPrompt prompt)
{
    // An empty prompt means the real dialog.
    if (!prompt)
        prompt = &BetaZipPasswordDialog::ask;
    const ViewGuard guard(screen);
    // Asked only while the guard holds: the screen exists then.
    const ZipPasswordAsk askUser = [screen, prompt](QString errorText, QString initialText) {
        return prompt(screen, std::move(errorText), std::move(initialText));
    };
    co_return co_await openFirmwareZipAsking(std::move(bytes), isBeta, secrets, askUser, guard);
}
