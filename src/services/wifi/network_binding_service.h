#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// Where the app would bind its traffic to the logger's Wi-Fi network. On the
// desktop the operating system routes by itself, so every step is a no-op.
class NetworkBindingService {
public:
    static QCoro::Task<std::optional<QString>> getCurrentSsid();
    static QCoro::Task<bool> bindToWifi();
    static QCoro::Task<void> unbind();
};
