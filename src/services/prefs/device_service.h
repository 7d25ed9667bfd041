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

    // Empty until init() ends.
    const QString &deviceId() const { return m_deviceId; }

    QCoro::Task<void> init();

    // 8 characters of a-z and 0-9 from a cryptographically secure source.
    static QString makeInstallationId();
    static std::optional<QString> systemComputerName();

private:
    PreferencesStore &m_store;
    ComputerNameLookup m_computerName;
    QString m_deviceId;
};
