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

#include "keychain/keychain_loader.h"

#include "utils/async/completer.h"

#include <memory>

namespace {
const QString kKeychainService = QStringLiteral("Altrova");
constexpr int kDialogWidth = 460;

class SecretStoreException : public AppFailure {
public:
    using AppFailure::AppFailure;
    QString toString() const override { return QStringLiteral("SecretStoreException: ") + message(); }
};

// The store's answer; the module opens at the first request.
QCoro::Task<KeychainReply> ask(const std::function<void(KeychainFunctions, KeychainDone)> &start)
{
    QString error;
    const KeychainFunctions functions = keychainFunctions(&error);
    if (!functions.read || !functions.write)
        throw SecretStoreException(QStringLiteral("the credential store cannot be opened: ") + error);
    Completer<KeychainReply> answered;
    start(functions, [answered](const KeychainReply &reply) mutable { answered.complete(reply); });
    co_return co_await answered;
}
} // namespace

QCoro::Task<std::optional<QString>> KeychainSecretStore::readSecret(QString key)
{
    const auto start = [key](KeychainFunctions f, KeychainDone done) { f.read(kKeychainService, key, std::move(done)); };
    const KeychainReply reply = co_await ask(start);
    if (reply.status == KeychainReply::Status::notFound)
        co_return std::nullopt;
    if (reply.status != KeychainReply::Status::ok)
        throw SecretStoreException(reply.error);
    co_return reply.text;
}

QCoro::Task<void> KeychainSecretStore::writeSecret(QString key, QString value)
{
    const auto start = [key, value](KeychainFunctions f, KeychainDone done) {
        f.write(kKeychainService, key, value, std::move(done));
    };
    const KeychainReply reply = co_await ask(start);
    if (reply.status != KeychainReply::Status::ok)
        throw SecretStoreException(reply.error);
}

SecretStore &secretStoreOf(ServiceRegistry &registry)
{
    if (SecretStore *store = registry.find<SecretStore>())
        return *store;
    return registry.set<SecretStore>(std::make_unique<KeychainSecretStore>());
}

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
    m_field->lineEdit()->setFocus(Qt::PopupFocusReason);
}

void BetaZipPasswordDialog::keyPressEvent(QKeyEvent *event)
{
    // Only the buttons and Enter close it.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    AppDialog::keyPressEvent(event);
}

void BetaZipPasswordDialog::submit()
{
    accept();
}

QCoro::Task<std::optional<QString>> BetaZipPasswordDialog::ask(QWidget *screen, QString errorText, QString initialText)
{
    auto *dialog = new BetaZipPasswordDialog(screen, errorText, initialText);
    // Taken when the dialog finishes: it is deleted once it has closed.
    auto answer = std::make_shared<std::optional<QString>>();
    connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) {
        if (result == Accepted)
            *answer = dialog->text();
    });
    co_await openDialog(dialog);
    co_return *answer;
}

QCoro::Task<std::optional<FirmwareZip>> openFirmwareZip(QByteArray bytes, QWidget *screen, bool isBeta,
                                                        SecretStore &secrets, ZipPasswordPrompt prompt)
{
    if (!prompt)
        prompt = &BetaZipPasswordDialog::ask;
    const ViewGuard guard(screen);
    // Asked only while the guard holds: the screen exists then.
    const ZipPasswordAsk askUser = [screen, prompt](QString errorText, QString initialText) {
        return prompt(screen, std::move(errorText), std::move(initialText));
    };
    co_return co_await openFirmwareZipAsking(std::move(bytes), isBeta, secrets, askUser, guard);
}
