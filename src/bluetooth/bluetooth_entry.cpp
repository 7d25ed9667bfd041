#include "bluetooth/bluetooth_module.h"
#include "bluetooth/qt_ble_central.h"

// The module's one entry point (kCreateBleCentralSymbol).
extern "C" Q_DECL_EXPORT BleCentral *altrova_create_ble_central(Clock &clock)
{
    return new QtBleCentral(clock);
}
