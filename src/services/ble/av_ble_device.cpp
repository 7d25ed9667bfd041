/*
 * Recognises loggers among Bluetooth scan results and turns firmware and link values into text.
 * tryParse() reads the manufacturer block byte by byte, and the fwType it yields is the code that
 * fwCode() maps to a label prefix.
 */
#include "services/ble/av_ble_device.h"

QString connStateText(BleConnState state)
{
    switch (state) {
    case BleConnState::disconnected:
        return QStringLiteral("BleConnState.disconnected");
    case BleConnState::connecting:
        return QStringLiteral("BleConnState.connecting");
    case BleConnState::connected:
        return QStringLiteral("BleConnState.connected");
    }
    return {};
}

std::optional<AvBleDevice> AvBleDevice::tryParse(const BleScanResult &result)
{
    auto it = result.manufacturerData.constFind(kManufacturerId);
    if (it == result.manufacturerData.cend())
        return std::nullopt;
    const QByteArray &data = it.value();
    // The block must open with the ASCII letters "AV" and hold three firmware bytes. For example
    // 41 56 02 05 07 gives major 2, type 5, minor 7 and an empty name.
    if (data.size() < 5 || data.at(0) != 0x41 || data.at(1) != 0x56)
        return std::nullopt;

    AvBleDevice device;
    // The casts matter where char is signed: a type byte of 0xFF must become 255, kRecoveryFwType,
    // not -1.
    device.fwMajor = static_cast<quint8>(data.at(2));
    device.fwType = static_cast<quint8>(data.at(3));
    device.fwMinor = static_cast<quint8>(data.at(4));
    if (data.size() >= 6) {
        // QString::fromUtf8 replaces malformed sequences with U+FFFD.
        device.name = QString::fromUtf8(data.mid(5)).trimmed();
    }
    device.id = result.id;
    device.label = result.name.isEmpty() ? result.id : result.name;
    return device;
}

QString fwCode(int fwType)
{
    switch (fwType) {
    case 0: return QStringLiteral("STD_");
    case 1: return QStringLiteral("FAI_F");
    case 2: return QStringLiteral("FAI_S");
    case 3: return QStringLiteral("F5L_");
    case 4: return QStringLiteral("ALES_");
    case 5: return QStringLiteral("F5K_");
    case 6: return QStringLiteral("eF3K_");
    case 7: return QStringLiteral("F5L7_");
    case 8: return QStringLiteral("RCE7_");
    case 9: return QStringLiteral("F3G_");
    case 12: return QStringLiteral("K4K6_");
    default: return QStringLiteral("?_");
    }
}
