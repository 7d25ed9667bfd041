#pragma once

#include "flows/maintenance/maintenance_flow.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class ApiService;
class Clock;
class PreferencesStore;

// The name offered for a flash download at that local time:
// "FlightData-" + yyyyMMdd + "-" + HHmm + ".bin".
QString flashDownloadFileName(const QDateTime &localTime);

// "Download Flight data": the logger's whole flight memory, over Wi-Fi only,
// saved where the user chooses. The download and the file write run to their
// end even when the screen goes away meanwhile, and the flow with them: make
// it with std::make_shared.
class DownloadFlightDataFlow : public QObject, public std::enable_shared_from_this<DownloadFlightDataFlow> {
    Q_OBJECT
public:
    // asking: a notice or the save dialog is open; downloading: the image is
    // on its way (the screen shows a progress that cannot be dismissed);
    // reporting: the outcome is being shown.
    enum class State { idle, asking, downloading, reporting };

    // The folder the last download was saved in, where the save dialog opens next.
    static inline const QString kLastDirKey = QStringLiteral("flight_data_last_dir");

    class Screen : public FlowScreen {
    public:
        // Without a Wi-Fi address: the download needs Wi-Fi; nothing else happens.
        virtual QCoro::Task<void> tellWifiRequired() = 0;
        // The path to save to, none when cancelled.
        virtual QCoro::Task<std::optional<QString>> askSavePath(QString suggestedName, QString startFolder) = 0;
        virtual void tellSaved(QString path) = 0;
        // wifiRequired: the logger can send its flash only over Wi-Fi; else the failure's text.
        virtual QCoro::Task<void> tellFailed(bool wifiRequired, QString failure) = 0;
    };

    DownloadFlightDataFlow(ApiService &api, PreferencesStore &store, Clock &clock, Screen &screen);

    State state() const { return m_state; }
    bool isRunning() const { return m_state != State::idle; }

    // The whole flow; does nothing while it runs already.
    QCoro::Task<void> run();

signals:
    void changed();

private:
    friend class FlowRun<DownloadFlightDataFlow>;

    void setState(State state);

    ApiService &m_api;
    PreferencesStore &m_store;
    Clock &m_clock;
    Screen &m_screen;
    State m_state = State::idle;
};
