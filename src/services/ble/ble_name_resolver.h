#pragma once

#include "services/ble/av_ble_device.h"
#include "utils/async/completer.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>

#include <optional>

class BleLinkSession;
class BleLoggerCommands;
class BleNameCache;
class BleScanner;

// Background name resolution: while a scan runs and nobody uses the link, it
// connects to the first listed logger whose name or short id is unknown,
// asks the logger, caches the answers and scans again. Each logger is tried
// once; one that was out of reach again at the next scan started from outside.
class BleNameResolver : public QObject {
    Q_OBJECT
public:
    BleNameResolver(BleScanner &scanner, BleNameCache &names, BleLinkSession &link, BleLoggerCommands &commands,
                    QObject *parent = nullptr);

    // A user's connection waits here for a running resolution to end, and no
    // new one starts until its connection sequence has begun. False when the
    // resolver went away meanwhile.
    QCoro::Task<bool> awaitUserTurn();
    // Before a scan started from outside: unreachable loggers may be tried again.
    void retryUnreachable();
    void dispose() { m_disposed = true; }

private:
    void maybeResolveNames();
    QCoro::Task<void> resolveName(AvBleDevice device);

    BleScanner &m_scanner;
    BleNameCache &m_names;
    BleLinkSession &m_link;
    BleLoggerCommands &m_commands;
    bool m_disposed = false;
    QSet<QString> m_nameTried;
    QSet<QString> m_nameUnreachable; // tried, but the connection failed
    std::optional<Completer<void>> m_resolving;
    int m_connectsWaiting = 0; // user connections waiting for a resolution to end
};
