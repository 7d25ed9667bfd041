#pragma once

#include "utils/archive/firmware_archive.h"
#include "widgets/dialogs.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class ServiceRegistry;
class TextField;

// An opened firmware archive and the password that opened it (none for a plain one).
struct FirmwareZip {
    FirmwareArchive archive;
    std::optional<QString> password;
};

// Where the last password that opened a beta archive is kept, protected by
// the operating system. Reads and writes may fail (no keyring, say).
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // None when nothing is stored under the key.
    virtual QCoro::Task<std::optional<QString>> readSecret(QString key) = 0;
    virtual QCoro::Task<void> writeSecret(QString key, QString value) = 0;
};

// The user's credential store of the system; never a clear-text fallback.
class KeychainSecretStore : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> readSecret(QString key) override;
    QCoro::Task<void> writeSecret(QString key, QString value) override;
};

// The registry's secret store: the system's credential store unless one was
// put in place (tests put an in-memory one).
SecretStore &secretStoreOf(ServiceRegistry &registry);

inline const QString kBetaZipPasswordKey = QStringLiteral("beta_fw_zip_password");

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

// Opens a firmware archive for the screen. A plain archive opens at once (its
// failure reaches the caller). A beta archive opens with the stored password
// when that still works, else with one the user types, asked again until it
// works; the one that worked is stored. None when the user cancelled or the
// screen is no longer shown.
QCoro::Task<std::optional<FirmwareZip>> openFirmwareZip(QByteArray bytes, QWidget *screen, bool isBeta,
                                                        SecretStore &secrets, ZipPasswordPrompt prompt = {});
