#include "services/wifi/wifi_scan_service.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

#include <windows.h>
#include <wlanapi.h>

namespace {

// Each list the API hands out goes back through WlanFreeMemory, on every path.
template <class T>
class WlanList {
public:
    WlanList() = default;
    ~WlanList()
    {
        if (m_list)
            WlanFreeMemory(m_list);
    }
    WlanList(const WlanList &) = delete;
    WlanList &operator=(const WlanList &) = delete;

    T **out() { return &m_list; }
    T *operator->() const { return m_list; }
    explicit operator bool() const { return m_list != nullptr; }

private:
    T *m_list = nullptr;
};

class WlanClient {
public:
    WlanClient() = default;
    ~WlanClient()
    {
        if (m_handle)
            WlanCloseHandle(m_handle, nullptr);
    }
    WlanClient(const WlanClient &) = delete;
    WlanClient &operator=(const WlanClient &) = delete;

    bool open()
    {
        DWORD negotiatedVersion = 0;
        HANDLE handle = nullptr;
        if (WlanOpenHandle(2, nullptr, &negotiatedVersion, &handle) != ERROR_SUCCESS)
            return false;
        m_handle = handle;
        return true;
    }
    HANDLE handle() const { return m_handle; }

private:
    HANDLE m_handle = nullptr;
};

// The API's own calls are synchronous; they read the list the system's
// background scans keep, so they return quickly.
QList<QList<QByteArray>> readAvailableSsids()
{
    QList<QList<QByteArray>> result;
    WlanClient client;
    if (!client.open())
        return result;

    // Declared after the client: released before the handle is closed.
    WlanList<WLAN_INTERFACE_INFO_LIST> interfaces;
    if (WlanEnumInterfaces(client.handle(), nullptr, interfaces.out()) != ERROR_SUCCESS || !interfaces)
        return result;
    if (interfaces->dwNumberOfItems == 0)
        return result;

    for (DWORD i = 0; i < interfaces->dwNumberOfItems; ++i) {
        GUID guid = interfaces->InterfaceInfo[i].InterfaceGuid;
        WlanList<WLAN_AVAILABLE_NETWORK_LIST> networks;
        if (WlanGetAvailableNetworkList(client.handle(), &guid, 0, nullptr, networks.out()) != ERROR_SUCCESS
            || !networks)
            continue;
        QList<QByteArray> ssids;
        for (DWORD n = 0; n < networks->dwNumberOfItems; ++n) {
            const DOT11_SSID &ssid = networks->Network[n].dot11Ssid;
            // A length beyond the 32-byte buffer cannot be read; the name rules skip it anyway.
            if (ssid.uSSIDLength == 0 || ssid.uSSIDLength > DOT11_SSID_MAX_LENGTH)
                continue;
            ssids.append(QByteArray(reinterpret_cast<const char *>(ssid.ucSSID), int(ssid.uSSIDLength)));
        }
        result.append(ssids);
    }
    return result;
}

class WlanWifiScanBackend final : public WifiScanBackend {
public:
    QCoro::Task<QList<QList<QByteArray>>> rawSsids() override { co_return readAvailableSsids(); }
};

} // namespace

std::unique_ptr<WifiScanBackend> makePlatformWifiScanBackend()
{
    return std::make_unique<WlanWifiScanBackend>();
}

#endif
