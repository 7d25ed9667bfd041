/*
 * Turns a press on the button into a saved CSV or XLSX file. The owner hands in the flight's map
 * and, optionally, a number for the suggested name; the button is enabled while a map is set. A
 * press starts runExport, which admits one export at a time, and exportFlight does the work: it
 * copies the map, asks for a place, settles format and path, encodes, writes and shows the outcome
 * in a snack bar.
 */
#include "views/chart/flight_export_button.h"

#include "l10n/app_localizations.h"
#include "utils/debug_print.h"
#include "utils/export/flight_export.h"
#include "utils/failures.h"
#include "utils/file_writes.h"
#include "widgets/save_file_dialog.h"
#include "widgets/snack_bar.h"

#include "widgets/view_guard.h"

#include <QDir>
#include <QLocale>
#include <QPointer>

namespace {

const FileTypeGroup &csvGroup()
{
    static const FileTypeGroup g{QStringLiteral("CSV"), {QStringLiteral("csv")}};
    return g;
}

const FileTypeGroup &excelGroup()
{
    static const FileTypeGroup g{QStringLiteral("Excel"), {QStringLiteral("xlsx")}};
    return g;
}

// Compares without a leading dot and without regard to case, so a group holding ".XLSX" matches
// "xlsx".
bool lists(const FileTypeGroup &group, const QString &extension)
{
    for (QString ext : group.extensions) {
        if (ext.startsWith(u'.'))
            ext.remove(0, 1);
        if (ext.compare(extension, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The file type picked in the dialog wins over the typed name. The path's ending decides only when
// there is no group or it lists neither type, and anything but ".xlsx" then means CSV.
FlightExportFormat formatFor(const SaveLocation &location)
{
    if (location.group) {
        if (lists(*location.group, QStringLiteral("xlsx")))
            return FlightExportFormat::xlsx;
        if (lists(*location.group, QStringLiteral("csv")))
            return FlightExportFormat::csv;
    }
    return location.path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive) ? FlightExportFormat::xlsx
                                                                               : FlightExportFormat::csv;
}

QString fileNameOf(const QString &path)
{
    const qsizetype cut = qMax(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}

} // namespace

FlightExportButton::FlightExportButton(QWidget *parent, std::shared_ptr<SaveFileDialog> dialog)
    : IconButton(QStringLiteral("save"), parent),
      m_dialog(dialog ? std::move(dialog) : std::make_shared<QtSaveFileDialog>())
{
    setObjectName(QStringLiteral("flightExportButton"));
    setIconSize(20);
    setToolTip(AppLocalizations::of(this).exportFlight());
    setAccessibleName(AppLocalizations::of(this).exportFlight());
    setEnabled(false);
    // The task is dropped here, so runExport has to catch failures itself.
    connect(this, &QAbstractButton::clicked, this, [this] { runExport(); });
}

void FlightExportButton::setFlightData(std::optional<FlightDataMap> map)
{
    m_flightData = std::move(map);
    setEnabled(m_flightData.has_value());
}

void FlightExportButton::setFlightNumber(std::optional<QString> number)
{
    m_flightNumber = std::move(number);
}

QCoro::Task<void> FlightExportButton::runExport()
{
    // One dialog at a time: a press while an export runs does nothing.
    if (m_running)
        co_return;
    // Taken before the await: the button may be destroyed while the dialog is open, and no member
    // may be touched afterwards until the guard confirms that it still exists.
    ViewGuard guard(this);
    m_running = true;
    try {
        co_await exportFlight();
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Error in exportFlight: ") + failureText(e));
    }
    if (!guard.exists())
        co_return;
    // Cleared before the signal, so a slot may start the next export at once.
    m_running = false;
    emit exportFinished();
}

QCoro::Task<void> FlightExportButton::exportFlight()
{
    if (!m_flightData)
        co_return;
    // The flight shown at the press is the one exported, whatever the screen loads meanwhile.
    const FlightDataMap map = *m_flightData;
    QString number;
    // A number that was set wins, even an empty one. A string in the map is taken as it stands,
    // other values go through valueText; with neither, the number stays empty.
    if (m_flightNumber)
        number = *m_flightNumber;
    else if (const QJsonValue n = map.value(QLatin1String("FLTnum")); !n.isUndefined() && !n.isNull())
        number = n.isString() ? n.toString() : valueText(n.toVariant());
    // The app sets the default locale to its language.
    const QString decimalSeparator = QLocale().decimalPoint();
    const QString suggested = FlightExport::suggestedName(map, number);

    ViewGuard guard(this);
    // This copy keeps the dialog alive through the await even if the button, and m_dialog with it,
    // is destroyed.
    std::shared_ptr<SaveFileDialog> dialog = m_dialog;
    std::optional<SaveLocation> location;
    try {
        QList<FileTypeGroup> groups{csvGroup(), excelGroup()};
        location = co_await dialog->getSaveLocation(this, suggested, groups);
    } catch (const std::exception &e) {
        if (guard.exists())
            showSnack(MessageKind::failure, AppLocalizations::of(this).exportFlightError(withoutExceptionPrefix(failureText(e))));
        co_return;
    }
    // A button gone while the dialog was open: nothing more to do. A chosen
    // place is still written to, as the user asked.
    if (!guard.exists() || !location || location->path.isEmpty())
        co_return;

    const FlightExportFormat format = formatFor(*location);
    const QString path = withExtension(location->path, format == FlightExportFormat::xlsx ? QStringLiteral("xlsx")
                                                                                           : QStringLiteral("csv"));
    // Nothing suspends from here to the end, so the guard's check above still holds when the snack
    // bar is shown.
    try {
        const QByteArray bytes = FlightExport::encode(map, format, decimalSeparator);
        writeFileAtomically(path, bytes);
    } catch (const std::exception &e) {
        showSnack(MessageKind::failure, AppLocalizations::of(this).exportFlightError(withoutExceptionPrefix(failureText(e))));
        co_return;
    }
    showSnack(MessageKind::neutral, AppLocalizations::of(this).exportFlightDone(fileNameOf(path)));
}

void FlightExportButton::showSnack(MessageKind kind, const QString &text)
{
    SnackBarHost::show(this, kind, text);
}

// Replaces a known ending or adds one: "log.CSV" becomes "log.xlsx", while "log.v2" becomes
// "log.v2.xlsx", as other endings count as part of the name.
QString FlightExportButton::withExtension(const QString &path, const QString &extension)
{
    for (const QLatin1String ending : {QLatin1String(".csv"), QLatin1String(".xlsx")}) {
        if (path.endsWith(ending, Qt::CaseInsensitive))
            return path.left(path.size() - ending.size()) + u'.' + extension;
    }
    return path + u'.' + extension;
}
