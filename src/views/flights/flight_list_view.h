#pragma once

#include "utils/async/attempts.h"
#include "utils/bin/flight_data_decoder.h"
#include "views/flights/chart_opener.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ApiService;
class AppButton;
class ElidedLabel;
class FlightRowsModel;
class IconButton;
class PlainLabel;
class QLabel;
class QListView;
class QStackedWidget;
class ServiceRegistry;

// What the flights list takes from outside besides the services.
struct FlightListViewSeams {
    // Asks for a flight-log image to open: its path, none when cancelled
    // (none: the system's open dialog, without blocking the event loop).
    std::function<QCoro::Task<std::optional<QString>>(QWidget *context)> pickBinFile;
    // None: pushes the chart screen onto the window's page stack.
    ChartOpener openChart;
};

// Where the flights list stood when it was last left. The main screen keeps
// only the shown view, so a list shown again is a new one: it takes its place
// back when it shows the same rows. Held by the registry for the run.
class FlightListPlace {
public:
    QList<FlightListRow> rows; // the logger's rows, as shown
    int scroll = 0;            // the list's scroll value over them
};

// The flights tab: the connected logger's flights, newest first, or those of a
// flight-log image opened from disk (file mode). A tap on a row opens its chart.
class FlightListView : public QWidget {
    Q_OBJECT
public:
    // The pages under the header, in the order the first that applies is chosen.
    enum class Page { loading, noDevice, list, empty, error };

    explicit FlightListView(ServiceRegistry &registry, FlightListViewSeams seams = {}, QWidget *parent = nullptr);
    ~FlightListView() override;

    // State, for the screen's readers.
    bool isLoading() const { return m_loading; }
    const QList<FlightListRow> &flights() const { return m_flights; }
    const QList<bool> &stripes() const { return m_stripes; }
    const std::optional<QString> &error() const { return m_error; }
    bool errorIsFriendly() const { return m_errorIsFriendly; }
    bool isFileMode() const { return m_binFile.has_value(); }
    const std::optional<QString> &binFileName() const { return m_binFileName; }
    bool showsNoDevice() const { return m_noDevice; }
    Page shownPage() const { return m_page; }
    // The text of the error page as shown.
    QString shownErrorText() const;
    QListView *listView() const { return m_list; }

protected:
    void changeEvent(QEvent *event) override;
    // Asks the window to open the chart page ahead of a tap on a flight.
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<void> fetchFlights(bool forceRefresh = false);
    QCoro::Task<void> openBinFile();
    void closeBinFile();
    void openFlight(int row);
    void refreshView();
    // The rows into the list; the logger's rows shown before keep their place.
    void showRows();
    void applyPendingScroll();
    void onScrolled(int value);
    void retranslate();
    void repaintIcons();

    ApiService &m_api;
    FlightListPlace &m_place;
    FlightListViewSeams m_seams;
    // A place to go back to once the list is laid out far enough.
    std::optional<int> m_pendingScroll;
    bool m_settingRows = false;
    bool m_applyingScroll = false;

    bool m_loading = true;
    Attempts m_fetches;
    QList<FlightListRow> m_flights;
    QList<bool> m_stripes;
    std::optional<QString> m_error;
    bool m_errorIsFriendly = false;
    std::optional<DecodedFlightFile> m_binFile;
    std::optional<QString> m_binFileName;
    QMap<QString, FlightMetadata> m_binFlights;
    bool m_noDevice = false;
    Page m_page = Page::loading;

    // Header.
    QWidget *m_deviceHeader;
    QWidget *m_fileHeader;
    IconButton *m_refreshButton;
    IconButton *m_importButton;
    QLabel *m_fileIcon;
    ElidedLabel *m_fileName;
    IconButton *m_closeButton;
    // Pages.
    QStackedWidget *m_pages;
    QWidget *m_loadingPage;
    QWidget *m_noDevicePage;
    QWidget *m_listPage;
    QWidget *m_emptyPage;
    QWidget *m_errorPage;
    QLabel *m_noDeviceIcon;
    PlainLabel *m_noDeviceText;
    AppButton *m_noDeviceImport;
    QListView *m_list;
    FlightRowsModel *m_model;
    PlainLabel *m_emptyText;
    AppButton *m_emptyReload;
    AppButton *m_emptyImport;
    PlainLabel *m_errorText;
    AppButton *m_errorReload;
    AppButton *m_errorImport;
};
