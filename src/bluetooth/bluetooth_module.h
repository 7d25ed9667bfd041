#pragma once

class BleCentral;
class Clock;

// The Bluetooth LE central over Qt Bluetooth, as the Bluetooth module provides
// it. Qt Bluetooth loads with the module, when the app first reaches the radio;
// the app links none of it and sees only this entry point. The central made
// belongs to the caller. The module uses the app's own central interface and
// clock (exported by the executable).
using CreateBleCentralFunction = BleCentral *(*)(Clock &clock);
inline constexpr const char *kCreateBleCentralSymbol = "altrova_create_ble_central";
