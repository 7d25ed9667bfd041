#pragma once

#include "utils/notifier.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class PreferencesStore;
class ServiceRegistry;

// The installation id: the computer's name, a hyphen and a stored 8-character random id.
class DeviceService : public Notifier {
    Q_OBJECT
public:
    using ComputerNameLookup = std::function<std::optional<QString>()>;

    explicit DeviceService(ServiceRegistry &registry);
    explicit DeviceService(PreferencesStore &store, ComputerNameLookup computerName = {});
    ~DeviceService() override;

    // Empty until init() ends.
    const QString &deviceId() const { return m_deviceId; }

    // Reads the stored id, or makes a new one; a new one is stored on the
    // event loop's next turn (or when the service goes, if that is sooner).
    QCoro::Task<void> init();

    // 8 characters of a-z and 0-9 from a cryptographically secure source.
    static QString makeInstallationId();
    static std::optional<QString> systemComputerName();

private:
    void storeNewId();

    PreferencesStore &m_store;
    ComputerNameLookup m_computerName;
    QString m_deviceId;
    QString m_unsavedId;
};
