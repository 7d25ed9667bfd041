/*
 * Shows the flights of the connected logger or of an image file, both of which end up in m_flights
 * and m_stripes. Fetching, opening and closing change the state fields first and then call
 * refreshView, which derives the page from them, hands the rows to the model and sets the texts.
 * File mode is nothing more than m_binFile holding a value. The two coroutines can be suspended
 * while the view is destroyed or its source changes, so after their wait they test the view before
 * they touch it. The scroll place lives outside the view in FlightListPlace, written only for the
 * logger's rows, so a visit to a file does not disturb it.
 */
#include "views/flights/flight_list_view.h"

#include "flows/flights/flight_rules.h"
#include "l10n/app_localizations.h"
#include "services/device/api_service.h"
#include "utils/async/lifetime_guard.h"
#include "utils/async/step_hold.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/flight_times.h"
#include "utils/formatters.h"
#include "utils/service_registry.h"
#include "views/chart/chart_page_preload.h"
#include "views/flights/flight_row_delegate.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/dialogs.h"
#include "widgets/icons.h"
#include "widgets/plain_label.h"
#include "widgets/progress.h"
#include "widgets/snack_bar.h"
#include "widgets/view_guard.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QShortcut>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimeZone>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {
// None means the row has no such column; a column that is there but empty gives an empty string
// instead.
std::optional<QString> flightNumberOf(const FlightListRow &row)
{
    const auto it = row.constFind(QStringLiteral("FLTnum"));
    return it == row.constEnd() ? std::nullopt : std::optional<QString>(*it);
}
} // namespace

// The shown rows for the list's delegate.
class FlightRowsModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // Rows and flags are swapped inside one reset, so the attached list cannot read new rows with
    // the flags of the old ones.
    void setRows(QList<FlightListRow> rows, QList<bool> stripes)
    {
        beginResetModel();
        m_rows = std::move(rows);
        m_stripes = std::move(stripes);
        endResetModel();
    }

    // A flat list: Qt's models ask for 0 under a valid parent, since rows have no children.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }

    QVariant data(const QModelIndex &index, int role) const override
    {
        // isValid already rules out negative rows, so only the upper end is tested here.
        if (!index.isValid() || index.row() >= m_rows.size())
            return {};
        const FlightListRow &row = m_rows.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
            // The delegate draws from the two roles below; this text serves Qt's own readers, such
            // as the view's keyboard search.
            return FlightRules::flightNumberText(flightNumberOf(row));
        case FlightRowDelegate::rowRole:
            return QVariant::fromValue(row);
        case FlightRowDelegate::stripeRole:
            // More rows than flags: the missing ones count as false.
            return index.row() < m_stripes.size() && m_stripes.at(index.row());
        default:
            return {};
        }
    }

private:
    QList<FlightListRow> m_rows;
    QList<bool> m_stripes;
};

namespace {
// The list stops growing at this width, and the layout then centres it in a wider window.
constexpr int kColumnMaxWidth = 880;

// The rows with a little room between the cards and the scroll bar.
class RowList : public QListView {
public:
    explicit RowList(QWidget *parent) : QListView(parent) { setViewportMargins(0, 0, 6, 0); }
};

// The system's open dialog, opened without blocking the event loop.
QCoro::Task<std::optional<QString>> pickWithOpenDialog(QWidget *context)
{
    // The dialog frees itself when it closes, through WA_DeleteOnClose, so nothing here uses it
    // after the wait.
    auto *dialog = new QFileDialog(context ? context->window() : nullptr,
                                   AppLocalizations::of(context).importBinFile());
    dialog->setObjectName(QStringLiteral("binFileOpenDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("FlightData (*.bin)"));
    co_return co_await chosenFile(dialog);
}

QString errorTextOf(const std::exception_ptr &error)
{
    return withoutExceptionPrefix(failureText(error));
}

// Rethrows to learn the type of the stored exception. The pointer must hold one: rethrowing a null
// exception_ptr is undefined, so fetchFlights calls this only after its success branch has
// returned.
bool isDisconnection(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DeviceDisconnectedException &) {
        return true;
    } catch (...) {
    }
    return false;
}

// Makes a page whose column sits above the middle: the stretches share the spare height 1 to 2, so
// of 300 spare pixels 100 go above and 200 below. The caller gets the page as the result and fills
// the layout put into *column; it still has to add the page to the stack.
QWidget *centredPage(QWidget *parent, QVBoxLayout **column)
{
    auto *page = new QWidget(parent);
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);
    auto *row = new QHBoxLayout;
    auto *body = new QWidget(page);
    body->setMaximumWidth(560);
    *column = new QVBoxLayout(body);
    (*column)->setContentsMargins(0, 0, 0, 0);
    (*column)->setSpacing(16);
    row->addWidget(body, 1);
    outer->addLayout(row);
    outer->addStretch(2);
    return page;
}

} // namespace

// The service and the saved place are kept as references into the registry, so the registry's
// objects must outlive the view.
FlightListView::FlightListView(ServiceRegistry &registry, FlightListViewSeams seams, QWidget *parent)
    : QWidget(parent),
      m_api(registry.get<ApiService>()),
      m_place(registry.get<FlightListPlace>()),
      m_seams(std::move(seams))
{
    setObjectName(QStringLiteral("flightListView"));
    // Both seams are filled here when empty, so the later calls need no test of their own.
    if (!m_seams.pickBinFile)
        m_seams.pickBinFile = &pickWithOpenDialog;
    if (!m_seams.openChart)
        m_seams.openChart = pushChartPage(registry);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Header: device mode or file mode, one row above every page.
    auto *header = new QWidget(this);
    header->setFixedHeight(56);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 4, 12, 4);
    // Device and file header share one row with equal stretch; refreshView shows one and hides the
    // other, which gives the shown one the full width.
    m_deviceHeader = new QWidget(header);
    auto *deviceRow = new QHBoxLayout(m_deviceHeader);
    deviceRow->setContentsMargins(0, 0, 0, 0);
    deviceRow->addStretch(1);
    m_refreshButton = new IconButton(QStringLiteral("refresh"), m_deviceHeader);
    m_refreshButton->setObjectName(QStringLiteral("refreshButton"));
    deviceRow->addWidget(m_refreshButton);
    m_importButton = new IconButton(QStringLiteral("folder_open"), m_deviceHeader);
    m_importButton->setObjectName(QStringLiteral("importBinButton"));
    deviceRow->addWidget(m_importButton);
    headerRow->addWidget(m_deviceHeader, 1);

    m_fileHeader = new QWidget(header);
    auto *fileRow = new QHBoxLayout(m_fileHeader);
    fileRow->setContentsMargins(0, 0, 0, 0);
    fileRow->setSpacing(10);
    m_fileIcon = new QLabel(m_fileHeader);
    m_fileIcon->setFixedSize(22, 22);
    fileRow->addWidget(m_fileIcon);
    m_fileName = new ElidedLabel(m_fileHeader);
    m_fileName->setObjectName(QStringLiteral("binFileSource"));
    m_fileName->setFont(AppTheme::font(15, QFont::DemiBold));
    fileRow->addWidget(m_fileName, 1);
    m_closeButton = new IconButton(QStringLiteral("close"), m_fileHeader);
    m_closeButton->setObjectName(QStringLiteral("closeBinButton"));
    fileRow->addWidget(m_closeButton);
    headerRow->addWidget(m_fileHeader, 1);
    outer->addWidget(header);

    // Pages are chosen by pointer in refreshView, so the order in which they are added here does
    // not matter.
    m_pages = new QStackedWidget(this);
    outer->addWidget(m_pages, 1);

    // Loading.
    m_loadingPage = new QWidget(m_pages);
    auto *loadingLayout = new QVBoxLayout(m_loadingPage);
    loadingLayout->addStretch(1);
    auto *spinner = new CircularProgress(m_loadingPage);
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    loadingLayout->addStretch(2);
    m_pages->addWidget(m_loadingPage);

    // No device.
    QVBoxLayout *column = nullptr;
    m_noDevicePage = centredPage(m_pages, &column);
    m_noDevicePage->setObjectName(QStringLiteral("noDevicePage"));
    m_noDeviceIcon = new QLabel(m_noDevicePage);
    m_noDeviceIcon->setFixedSize(64, 64);
    column->addWidget(m_noDeviceIcon, 0, Qt::AlignHCenter);
    m_noDeviceText = PlainLabel::centred(m_noDevicePage, 16);
    m_noDeviceText->setObjectName(QStringLiteral("noDeviceText"));
    column->addWidget(m_noDeviceText);
    m_noDeviceImport = new AppButton(QString(), AppButton::Variant::filled, m_noDevicePage);
    m_noDeviceImport->setObjectName(QStringLiteral("noDeviceImportButton"));
    m_noDeviceImport->setIconName(QStringLiteral("folder_open"));
    column->addWidget(m_noDeviceImport, 0, Qt::AlignHCenter);
    m_pages->addWidget(m_noDevicePage);

    // The rows.
    m_listPage = new QWidget(m_pages);
    auto *listCentering = new QHBoxLayout(m_listPage);
    listCentering->setContentsMargins(12, 0, 12, 0);
    m_list = new RowList(m_listPage);
    m_list->setObjectName(QStringLiteral("flightList"));
    m_list->setMaximumWidth(kColumnMaxWidth);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the list measure one row for all of them. This holds as long as the delegate's sizeHint
    // gives every row the same height.
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    // The delegate paints only the cards, so with both backgrounds off the page behind shows in
    // the gaps between them.
    m_list->setAutoFillBackground(false);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->viewport()->setCursor(Qt::PointingHandCursor);
    m_model = new FlightRowsModel(this);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new FlightRowDelegate(m_list));
    listCentering->addWidget(m_list, 1);
    m_pages->addWidget(m_listPage);

    // No rows.
    m_emptyPage = centredPage(m_pages, &column);
    m_emptyPage->setObjectName(QStringLiteral("emptyPage"));
    m_emptyText = PlainLabel::centred(m_emptyPage, 18, QFont::DemiBold);
    m_emptyText->setObjectName(QStringLiteral("emptyText"));
    column->addWidget(m_emptyText);
    m_emptyReload = new AppButton(QString(), AppButton::Variant::filled, m_emptyPage);
    m_emptyReload->setObjectName(QStringLiteral("emptyReloadButton"));
    column->addWidget(m_emptyReload, 0, Qt::AlignHCenter);
    m_emptyImport = new AppButton(QString(), AppButton::Variant::outlined, m_emptyPage);
    m_emptyImport->setObjectName(QStringLiteral("emptyImportButton"));
    m_emptyImport->setIconName(QStringLiteral("folder_open"));
    column->addWidget(m_emptyImport, 0, Qt::AlignHCenter);
    m_pages->addWidget(m_emptyPage);

    // An error.
    m_errorPage = centredPage(m_pages, &column);
    m_errorPage->setObjectName(QStringLiteral("errorPage"));
    m_errorText = PlainLabel::centred(m_errorPage, 16);
    m_errorText->setObjectName(QStringLiteral("errorText"));
    column->addWidget(m_errorText);
    m_errorReload = new AppButton(QString(), AppButton::Variant::filled, m_errorPage);
    m_errorReload->setObjectName(QStringLiteral("errorReloadButton"));
    column->addWidget(m_errorReload, 0, Qt::AlignHCenter);
    m_errorImport = new AppButton(QString(), AppButton::Variant::outlined, m_errorPage);
    m_errorImport->setObjectName(QStringLiteral("errorImportButton"));
    m_errorImport->setIconName(QStringLiteral("folder_open"));
    column->addWidget(m_errorImport, 0, Qt::AlignHCenter);
    m_pages->addWidget(m_errorPage);

    // The task returned by openBinFile is dropped: a QCoro task starts at once and runs on without
    // its handle. The same goes for the fetches below.
    const auto open = [this] { openBinFile(); };
    connect(m_importButton, &QAbstractButton::clicked, this, open);
    connect(m_noDeviceImport, &QAbstractButton::clicked, this, open);
    connect(m_emptyImport, &QAbstractButton::clicked, this, open);
    connect(m_errorImport, &QAbstractButton::clicked, this, open);
    connect(m_closeButton, &QAbstractButton::clicked, this, [this] { closeBinFile(); });
    connect(m_emptyReload, &QAbstractButton::clicked, this, [this] { fetchFlights(); });
    connect(m_errorReload, &QAbstractButton::clicked, this, [this] { fetchFlights(); });
    // A pull to refresh has no desktop form: the header's button and F5 force a fresh list.
    connect(m_refreshButton, &QAbstractButton::clicked, this, [this] { fetchFlights(true); });
    auto *f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
    f5->setContext(Qt::WindowShortcut); // only while the list is the shown page of the window
    // In file mode the refresh button is hidden, but the shortcut still fires, so it has to test
    // the mode itself.
    connect(f5, &QShortcut::activated, this, [this] {
        if (!isFileMode())
            fetchFlights(true);
    });
    QScrollBar *bar = m_list->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &FlightListView::onScrolled);
    // The range grows while the list is laid out, and a scroll place that was out of reach before
    // is tried again then.
    connect(bar, &QScrollBar::rangeChanged, this, &FlightListView::applyPendingScroll);
    connect(m_list, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) { openFlight(index.row()); });
    connect(m_list, &QAbstractItemView::activated, this, [this](const QModelIndex &index) { openFlight(index.row()); });

    // Both write to labels and buttons on every page, so they can run only once all the pages are
    // built.
    repaintIcons();
    retranslate();

    // The fetch runs inside the constructor up to its first wait, so all it uses must be set up by
    // now. Without a session m_loading has to be cleared by hand, since it starts as true and
    // would keep the loading page up.
    if (m_api.hasDeviceSession()) {
        fetchFlights();
    } else {
        m_noDevice = true;
        m_loading = false;
        refreshView();
    }
}

FlightListView::~FlightListView() = default;

// --- loading

QCoro::Task<void> FlightListView::fetchFlights(bool forceRefresh)
{
    // The latest fetch is the one the list waits for; an earlier one's result is not shown.
    const Attempts::Token attempt = m_fetches.start();
    // The rows of an earlier fetch stay in m_flights meanwhile; they are hidden because loading is
    // the first thing refreshView tests.
    m_loading = true;
    m_error.reset();
    m_noDevice = false;
    refreshView();
    // Every ending of the fetch the list waits for ends the loading, whatever
    // return it takes; a later fetch or a file opened meanwhile holds the list by then.
    const StepHold loading(LifetimeGuard(this), [this, attempt] {
        // The success and failure branches below have cleared m_loading themselves, so nothing is
        // left to do after them. A newer attempt makes this one stale and keeps its own loading
        // page.
        if (!m_fetches.isCurrent(attempt) || !m_loading)
            return;
        m_loading = false;
        refreshView();
    });

    // Made while the view surely exists; after the wait it is asked first, before any member is
    // read.
    ViewGuard guard(this);
    ApiService &api = m_api;
    // Taken before the wait, so that a change of logger during the transfer can be noticed
    // afterwards.
    const ApiService::SessionToken session = api.session();
    QList<FlightListRow> rows;
    std::exception_ptr failure;
    try {
        const QString text = co_await api.getAllFlightRecordsCsv(forceRefresh);
        // Parsed inside the try, so text that cannot be parsed ends in the same failure handling
        // as a broken transfer.
        rows = parseAllFlightsCsv(text);
    } catch (...) {
        // Only kept here and judged after the checks below, because the failure of an outdated
        // fetch must not be shown either.
        failure = std::current_exception();
    }
    // The first fetch starts before the view is shown. A file opened meanwhile
    // keeps its rows; a later fetch shows its own.
    if (!guard.exists() || isFileMode() || !m_fetches.isCurrent(attempt))
        co_return;
    // Another logger's list is not this one's: the list of the logger now connected is fetched.
    if (!api.isCurrent(session)) {
        // The new fetch starts its own attempt, so the end of this one leaves its loading page
        // alone. This comes before the failure is looked at: an error from the former logger says
        // nothing about the new one.
        fetchFlights();
        co_return;
    }

    if (!failure) {
        std::reverse(rows.begin(), rows.end()); // the logger's last line first
        // Flags match rows by index, so they are worked out after the reversal, and before the
        // move empties the local list.
        m_stripes = FlightRules::calculatePajamaStriping(rows);
        m_flights = std::move(rows);
        m_loading = false;
        refreshView();
        co_return;
    }

    const std::optional<QString> friendly = friendlyTransferError(failure, AppLocalizations::of(this));
    const bool disconnected = isDisconnection(failure);
    // A lost connection has two outcomes. With no session left the no-device page appears and the
    // error is cleared; with a session still there the error page appears and the return home is
    // requested below. Other failures only show the error page.
    const bool noDevice = disconnected && !api.hasDeviceSession();
    debugPrint(QStringLiteral("Error in fetchFlights: ") + failureText(failure));
    m_noDevice = noDevice;
    // Decides how retranslate words the error: a friendly text stands alone, another is put into
    // the generic sentence. It must be set before refreshView, which calls retranslate.
    m_errorIsFriendly = friendly.has_value();
    if (noDevice)
        m_error.reset();
    else
        m_error = friendly ? *friendly : errorTextOf(failure);
    m_loading = false;
    refreshView();
    // A remembered logger that cannot be reached: the main screen goes home shortly.
    if (disconnected && !noDevice)
        api.returnToHomeAfterMessage();
}

// Asks for a file and replaces the shown rows with its flights. The members that hold rows are
// replaced only after reading and decoding have succeeded, so a file that fails there does not
// switch to file mode.
QCoro::Task<void> FlightListView::openBinFile()
{
    ViewGuard guard(this);
    std::optional<QString> path;
    try {
        path = co_await m_seams.pickBinFile(this);
    } catch (...) {
        // The view may be gone by the time the picker fails, and then there is nothing to show a
        // message on.
        if (guard)
            SnackBarHost::show(this, MessageKind::failure,
                               AppLocalizations::of(this).binFileError(errorTextOf(std::current_exception())));
        co_return;
    }
    // Cancelling changes no state: the page shown before stays, and so does a fetch that is under
    // way.
    if (!guard || !path)
        co_return;

    // From here on nothing waits: the file is read and decoded in one go.
    m_loading = true;
    m_error.reset();
    refreshView();

    try {
        QFile file(*path);
        // Thrown to the catch at the end of this try, so opening, reading and decoding report
        // their errors in one place.
        if (!file.open(QIODevice::ReadOnly))
            throw GeneralException(file.errorString());
        const QByteArray bytes = file.readAll();
        // readAll hands back what it has read even when it stops on an error, so a cut-off file
        // shows only in the error state.
        if (file.error() != QFileDevice::NoError)
            throw GeneralException(file.errorString());
        DecodedFlightFile decoded = DecodedFlightFile::fromBytes(bytes);

        // A copy, because decoded itself is moved into m_binFile below.
        QList<FlightMetadata> valid = decoded.flights;
        // Stable, so flights with equal numbers keep their order in the file. Flights 7a, 3, 7b
        // become 3, 7a, 7b here; the rows are then shown as 7b, 7a, 3, and the map holds 7b under
        // "7".
        std::stable_sort(valid.begin(), valid.end(),
                         [](const FlightMetadata &a, const FlightMetadata &b) { return a.fltNum < b.fltNum; });
        QMap<QString, FlightMetadata> byNumber;
        QList<FlightListRow> rows;
        for (const FlightMetadata &flight : valid) {
            rows.append(flight.toCsvRow());
            // openFlight looks a flight up by the FLTnum text of its row, so this key has to be
            // spelled just as toCsvRow spells that field.
            byNumber.insert(QString::number(flight.fltNum), flight); // a later equal number wins
        }
        std::reverse(rows.begin(), rows.end()); // highest flight number first
        m_binFlights = std::move(byNumber);
        // This switches the view to file mode. A fetch still waiting sees that when it resumes and
        // drops its result.
        m_binFile = std::move(decoded);
        // The name after either separator, whatever the platform.
        m_binFileName = QFileInfo(QString(*path).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName();
        m_stripes = FlightRules::calculatePajamaStriping(rows);
        m_flights = std::move(rows);
        m_loading = false;
        refreshView();
        // Counted from m_flights, since the local rows have been moved away by now.
        SnackBarHost::show(this, MessageKind::neutral, AppLocalizations::of(this).binFileLoaded(QString::number(m_flights.size()),
                                                                        *m_binFileName));
    } catch (...) {
        const QString text = errorTextOf(std::current_exception());
        debugPrint(QStringLiteral("Error in openBinFile: ") + text);
        m_error = text;
        m_errorIsFriendly = false;
        m_loading = false;
        refreshView();
        // When no device was connected, refreshView still picks the no-device page, as it tests
        // m_noDevice before m_error; the snack bar is then what tells of the failure.
        SnackBarHost::show(this, MessageKind::failure, AppLocalizations::of(this).binFileError(text));
    }
}

// Leaves file mode and goes back to the logger. The file's rows are cleared so that they cannot
// pass for the logger's. The saved place was not touched in file mode, so if the fetch brings the
// same rows as before, the list returns to where it stood.
void FlightListView::closeBinFile()
{
    m_binFile.reset();
    m_binFileName.reset();
    m_binFlights.clear();
    m_flights.clear();
    m_stripes.clear();
    if (m_api.hasDeviceSession()) {
        fetchFlights();
        return;
    }
    m_noDevice = true;
    m_loading = false;
    refreshView();
}

void FlightListView::openFlight(int index)
{
    // Covers the -1 of an invalid index as well as a row beyond the current list.
    if (index < 0 || index >= m_flights.size())
        return;
    const FlightListRow row = m_flights.at(index);
    const QString id = row.value(QStringLiteral("FLTnum"), QStringLiteral("?"));
    const QString shownNumber = FlightRules::flightNumberText(flightNumberOf(row));
    // Either the data or the list of numbers is filled. A file's flight is passed decoded, with no
    // numbers to step through; a logger's flight is passed by number, with the numbers of all rows
    // in the order shown.
    std::optional<FlightDataMap> data;
    std::optional<QStringList> ids;
    if (m_binFile) {
        // Decoded at the tap: an image holds hundreds of flights.
        if (const auto it = m_binFlights.constFind(id); it != m_binFlights.constEnd())
            data = m_binFile->decodeFlight(*it).toFlightDataJson();
    } else {
        QStringList numbers;
        numbers.reserve(m_flights.size());
        for (const FlightListRow &shown : m_flights)
            numbers << shown.value(QStringLiteral("FLTnum"));
        ids = numbers;
    }
    m_seams.openChart(this, std::move(data), id, AppLocalizations::of(this).flightNumber() + u' ' + shownNumber,
                      std::move(ids));
}

// --- view

void FlightListView::refreshView()
{
    // Derives everything visible from the state fields, so a caller sets all of them first and
    // calls this once, last.
    const bool fileMode = isFileMode();
    m_deviceHeader->setVisible(!fileMode);
    m_fileHeader->setVisible(fileMode);
    m_fileName->setText(AppLocalizations::of(this).binFileSource(m_binFileName.value_or(QString())));

    // The order of the tests matters. Loading wins over everything. In file mode neither
    // m_noDevice nor m_error counts, so a file gives the list or, with 0 flights, the empty page.
    // For the logger an error wins over rows left from an earlier fetch.
    Page page;
    if (m_loading)
        page = Page::loading;
    else if (m_noDevice && !fileMode)
        page = Page::noDevice;
    else if ((!m_error || fileMode) && !m_flights.isEmpty())
        page = Page::list;
    else if (!m_error || fileMode)
        page = Page::empty;
    else
        page = Page::error;
    m_page = page;

    // The model is filled only for the list page; on other pages it keeps its former rows unseen.
    if (page == Page::list)
        showRows();
    retranslate();
    // Indexed by the enum's value, so the order must match Page: loading 0, noDevice 1, list 2,
    // empty 3, error 4. A new page has to be added at the same position in both.
    QWidget *const pages[] = {m_loadingPage, m_noDevicePage, m_listPage, m_emptyPage, m_errorPage};
    m_pages->setCurrentWidget(pages[int(page)]);
}

void FlightListView::showRows()
{
    const bool device = !isFileMode();
    // Compared by content before the place is overwritten below, so a new view with freshly
    // fetched but equal rows counts as the same list.
    const bool same = device && m_place.rows == m_flights;
    const int saved = m_place.scroll;
    // New rows scroll the list to its top: what that moves is not the user's place.
    m_settingRows = true;
    m_model->setRows(m_flights, m_stripes);
    m_settingRows = false;
    // A scroll still waiting belonged to the former rows.
    m_pendingScroll.reset();
    if (!device)
        return;
    // With a saved place of 480, equal rows lead back to 480; if one flight has been added, the
    // new rows are remembered and the place becomes 0, the top.
    if (!same) {
        m_place.rows = m_flights;
        m_place.scroll = 0;
        return;
    }
    m_pendingScroll = saved;
    applyPendingScroll();
}

void FlightListView::applyPendingScroll()
{
    if (!m_pendingScroll)
        return;
    QScrollBar *bar = m_list->verticalScrollBar();
    // setValue reports the change at once. Without the flag onScrolled would take it for the
    // user's scrolling, store the shortened value and forget the pending one.
    m_applyingScroll = true;
    // With 480 pending and a maximum of 200 the bar goes to 200 and 480 stays pending; once the
    // maximum has grown to 900 it goes to 480 and is done.
    bar->setValue(std::min(*m_pendingScroll, bar->maximum()));
    m_applyingScroll = false;
    // Before the list is laid out its range is short of the place: it is tried again as it grows.
    if (bar->maximum() >= *m_pendingScroll)
        m_pendingScroll.reset();
}

void FlightListView::onScrolled(int value)
{
    if (m_settingRows || m_applyingScroll)
        return;
    // Scrolled by the user (or to a row): that is the place now.
    m_pendingScroll.reset();
    // In file mode, or with another page up, the bar's value says nothing about the logger's rows
    // and is not kept.
    if (!isFileMode() && m_page == Page::list)
        m_place.scroll = value;
}

QString FlightListView::shownErrorText() const
{
    return m_errorText->text();
}

// Runs on a language change and also from refreshView, because some texts and the visibility of
// the empty page's buttons depend on the state.
void FlightListView::retranslate()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    m_refreshButton->setToolTip(t.reloadData());
    m_importButton->setToolTip(t.importBinFile());
    m_closeButton->setToolTip(t.binFileClose());
    m_fileName->setText(t.binFileSource(m_binFileName.value_or(QString())));
    m_noDeviceText->setText(t.flightListNoDevice());
    m_noDeviceImport->setText(t.importBinFile());
    const bool fileMode = isFileMode();
    m_emptyText->setText(fileMode ? t.binFileEmpty() : t.noTelemetryData());
    m_emptyReload->setVisible(!fileMode);
    m_emptyImport->setVisible(!fileMode);
    m_emptyReload->setText(t.reloadData());
    m_emptyImport->setText(t.importBinFile());
    // m_error holds the bare message, so the sentence around an unfriendly one is built anew in
    // the current language.
    m_errorText->setText(m_errorIsFriendly ? m_error.value_or(QString()) : t.errorGeneric(m_error.value_or(QString())));
    m_errorReload->setText(t.reloadData());
    m_errorImport->setText(t.importBinFile());
}

// Pixmaps carry their colour and pixel density, so they are made again when the palette changes.
// Colours are set on the labels and not on this view, whose own palette change would lead back
// here through changeEvent.
void FlightListView::repaintIcons()
{
    const AppColors &c = AppTheme::colors();
    const qreal dpr = devicePixelRatioF();
    m_fileIcon->setPixmap(Icons::pixmap(QStringLiteral("description"), c.primary, 22, dpr));
    m_noDeviceIcon->setPixmap(Icons::pixmap(QStringLiteral("folder_open"), c.onSurfaceVariant, 64, dpr));
    // A changed copy of the label's palette, so its other colours stay as they are.
    QPalette muted = m_noDeviceText->palette();
    muted.setColor(QPalette::WindowText, c.onSurfaceVariant);
    m_noDeviceText->setPalette(muted);
    QPalette error = m_errorText->palette();
    error.setColor(QPalette::WindowText, c.error);
    m_errorText->setPalette(error);
    // The delegate reads the theme's colours as it paints, so drawing the rows again is enough.
    m_list->viewport()->update();
}

void FlightListView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    ChartPagePreload::prepare(this);
}

void FlightListView::changeEvent(QEvent *event)
{
    // Both events still go on to the base class below, which does its own work for them.
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    else if (event->type() == QEvent::PaletteChange)
        repaintIcons();
    QWidget::changeEvent(event);
}
