#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// What the firmware update gets from the system tab, which builds it; never
// changed by the update. With `bytes` the handed-over ".bin" is uploaded
// directly and no list is shown.
struct FirmwareFlowRequest {
    bool isUi = false;
    std::optional<QByteArray> bytes;
    std::optional<QString> fileName;
    std::function<void()> onBack;
    std::function<void()> onDone;
    std::function<void()> onBleUpsell;
};
