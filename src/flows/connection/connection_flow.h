#pragma once

#include "flows/flow_screen.h"
#include "services/ble/av_ble_device.h"
#include "utils/async/attempts.h"
#include "utils/async/step_hold.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class ApiService;
class BleService;
class Clock;
class FirmwareUpdateCheck;
class MdnsDiscoveryService;
class NimbraService;
class ServiceRegistry;
class SettingsService;

// Finds loggers and connects to one: the search (the firmware check, the wait
// for a competition, the pilots pre-fetch, LAN discovery and the Bluetooth
// scan), the Wi-Fi connection to an address, and the Bluetooth connection to
// a scanned logger with its one retry; in competition mode it ends with the
// logger's pilot. One connection at a time: a second one would mix two
// loggers' data. Every change of its state ends with changed().
//
// Each step works in the device data service's session it began in (shared
// by every home screen): a later connection, from this screen or another,
// ends what the step shows (busy, its text, the search's ring) at once and
// the step itself at its next check. A search cut off that way before it
// looked leaves its look to the connection, which makes it when it fails.
// Service-side steps run on without the screen; only the screen's own steps
// need it there and shown.
class ConnectionFlow : public QObject {
    Q_OBJECT
public:
    // What the connection asks of the screen that shows it, and tells it.
    class Screen : public FlowScreen {
    public:
        // Puts an address into the address field.
        virtual void showAddress(const QString &address) = 0;
        // The firmware check saved a new archive (its date or name as shown);
        // completes when the user has closed the news.
        virtual QCoro::Task<void> tellFirmwareSaved(QString shown) = 0;
        // Lets the user assign the logger with this serial to a pilot;
        // completes when that is over.
        virtual QCoro::Task<void> assignPilot(QString serial) = 0;
        // The logger set its clock from ours on connecting over Bluetooth.
        virtual void tellClockSynced() = 0;
        virtual void tellConnectionError(const QString &failureText) = 0;
        // The end of a connection: the logger in recovery firmware, else the
        // logger's flights. Either may replace the screen and the flow.
        virtual void showRecovery() = 0;
        virtual void showConnected() = 0;
    };

    ConnectionFlow(ServiceRegistry &registry, Screen &screen, QObject *parent = nullptr);
    ~ConnectionFlow() override;

    bool isBusy() const { return m_busy; }
    // The search runs: until it has started the LAN discovery and the scan,
    // an empty list is no answer yet.
    bool isSearching() const { return !m_searchRuns.isEmpty(); }
    // A search of this flow has started its LAN discovery: before that, an
    // empty list is no answer at all (a search cut off before it looked).
    bool hasLooked() const { return m_looked; }
    // The text below the ring while busy; none: the default one.
    const std::optional<QString> &statusText() const { return m_statusText; }

    // The device search; it also clears the logger connected before.
    QCoro::Task<void> search();
    // Over Wi-Fi to the address given (trimmed); nothing for an empty one.
    QCoro::Task<void> connectWifi(QString address);
    // Over Wi-Fi to a logger of the LAN list: its row leaves the list and its
    // address goes into the field.
    QCoro::Task<void> connectToDevice(QString address);
    QCoro::Task<void> connectBle(AvBleDevice device);

signals:
    void changed();

private:
    class Step;
    enum class BleAttempt { connected, stale };

    static QCoro::Task<void> reportFirmwareCheck(ConnectionFlow *flow, ScreenGuard guard, FirmwareUpdateCheck &check,
                                                 SettingsService &settings);
    // The search's look: LAN discovery, the Bluetooth link dropped, the scan.
    static QCoro::Task<void> look(const Step &step);
    // After a failed connection: the look of a search it cut off, when one is owed.
    QCoro::Task<void> lookIfOwed(Step &step);
    // A search has not started its look: a connection starting now cuts it off.
    bool cutsOffASearch() const;
    // Competition mode: the logger's pilot, with the assignment when there is none.
    static QCoro::Task<void> checkPilot(const Step &step);
    static QCoro::Task<BleAttempt> attemptBle(Step &step, AvBleDevice device, int attempt);
    static QCoro::Task<std::optional<AvBleDevice>> rescanFor(const Step &step, AvBleDevice device);
    void finishConnected();

    // Busy, with the text below the ring, for a connection's duration: the
    // hold's end (every return of the step, while the flow exists) or the
    // replacement of the step's session, whichever comes first, brings the
    // idle form back.
    StepHold holdBusy(Step &step, std::optional<QString> statusText);
    void endBusy();
    // A search (or the look a failed connection owes) runs, in the step's
    // session: until its scan runs, or until that session is replaced.
    StepHold holdSearching(Step &step);
    // A session replaced: what its steps hold for the user ends now.
    void onSessionStarted();
    void setBusy(bool busy);
    // Only for the connection that holds the busy state now.
    void setStatusText(Attempts::Token holder, std::optional<QString> text);
    // The session the step works in now, for what it holds.
    void followSession(const Step &step);
    // While the pilots list of the competition loads, the text below the ring says so.
    StepHold followPilotsList(const Step &step, std::optional<QString> competition);

    ApiService &m_api;
    BleService &m_ble;
    MdnsDiscoveryService &m_discovery;
    SettingsService &m_settings;
    NimbraService &m_nimbra;
    Clock &m_clock;
    Screen &m_screen;

    bool m_busy = false;
    std::optional<QString> m_statusText;
    // The connection that holds the busy state, and the session it works in.
    Attempts m_busyHolders;
    Attempts::Token m_busySession; // of ApiService::session()
    // Searches under way (a tap on Search may start one beside another).
    struct SearchRun {
        quint64 id = 0;
        Attempts::Token session;
        // Its look (discovery and scan) has started.
        bool looking = false;
    };
    QList<SearchRun> m_searchRuns;
    quint64 m_lastSearchRun = 0;
    // A connection made while a search had not looked yet cut it off, and
    // owes its look when it fails.
    bool m_lookOwed = false;
    bool m_looked = false;
};
