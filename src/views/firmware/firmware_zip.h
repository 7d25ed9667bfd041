#pragma once

#include "flows/firmware/firmware_zip_opening.h"
#include "widgets/dialogs.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class ServiceRegistry;
class TextField;

// The user's credential store of the system; never a clear-text fallback.
class KeychainSecretStore : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> readSecret(QString key) override;
    QCoro::Task<void> writeSecret(QString key, QString value) override;
};

// The registry's secret store: the system's credential store unless one was
// put in place (tests put an in-memory one).
SecretStore &secretStoreOf(ServiceRegistry &registry);

// Asks for an archive password over the screen: the text confirmed, or none
// for Cancel.
using ZipPasswordPrompt =
    std::function<QCoro::Task<std::optional<QString>>(QWidget *screen, QString errorText, QString initialText)>;

// The archive password dialog: a hidden field with the focus; Enter and
// Confirm submit, Cancel gives none; neither Escape nor a click outside closes it.
class BetaZipPasswordDialog : public AppDialog {
    Q_OBJECT
public:
    BetaZipPasswordDialog(QWidget *anyWidget, const QString &errorText, const QString &initialText);

    TextField *field() const { return m_field; }
    QString text() const;
    void open() override;

    static QCoro::Task<std::optional<QString>> ask(QWidget *screen, QString errorText, QString initialText);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void submit();

    TextField *m_field;
};

// openFirmwareZipAsking for a screen: the password dialog over it, and none
// once it is no longer shown.
QCoro::Task<std::optional<FirmwareZip>> openFirmwareZip(QByteArray bytes, QWidget *screen, bool isBeta,
                                                        SecretStore &secrets, ZipPasswordPrompt prompt = {});
