/*
 * Drives the export button with mouse clicks and checks what reaches the folder, the snack bar and
 * the exportFinished signal. Most tests build a Fixture, whose button gets a ScriptedDialog: the
 * test sets the flight and the dialog's answer, presses, and looks at the outcome. The tests of
 * the toolkit dialog and the end of the screenshot test open a QtSaveFileDialog instead. The
 * temporary folder, the theme and the default locale are shared by all tests, so init() resets
 * them before each one.
 */
#include "l10n/app_localizations.h"
#include "support/blocking_wait.h"
#include "utils/async/completer.h"
#include "utils/failures.h"
#include "views/chart/flight_export_button.h"
#include "widgets/app_theme.h"
#include "widgets/dialogs.h"
#include "widgets/plain_label.h"
#include "widgets/save_file_dialog.h"
#include "widgets/snack_bar.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

// The save dialog as a test scripts it.
class ScriptedDialog : public SaveFileDialog {
public:
    // Left empty, it stands for a user who cancels.
    std::optional<SaveLocation> answer;
    // When set, it takes precedence over the answer.
    std::exception_ptr failure;
    std::optional<Completer<void>> gate; // when set, the dialog stays open until it completes
    int calls = 0;
    QString suggestedName;
    QList<FileTypeGroup> groups;

    // The arguments are taken by value, so they live in the coroutine's frame and stay valid while
    // it is suspended at the gate.
    QCoro::Task<std::optional<SaveLocation>> getSaveLocation(QWidget *, QString suggested, QList<FileTypeGroup> g) override
    {
        // Recorded before the first suspension, so a test can read the call count, name and groups
        // right after the press, even while the dialog is still open.
        ++calls;
        suggestedName = suggested;
        groups = g;
        if (gate)
            co_await *gate;
        // Thrown inside the coroutine, the exception is kept by the task and comes out where the
        // caller awaits it, just as a failure of a real dialog would.
        if (failure)
            std::rethrow_exception(failure);
        co_return answer;
    }
};

const FileTypeGroup kCsv{"CSV", {"csv"}};
const FileTypeGroup kExcel{"Excel", {"xlsx"}};

// The argument is pasted into the JSON text as the records value, so it has to be valid JSON. A
// parse error is not reported here and would give an empty object.
QJsonObject flight(const char *records = "[[12,1500,1234,1510,57,123,118]]")
{
    return QJsonDocument::fromJson(QByteArray(R"({"FLTnum":42,"data_ver":300,"serialnumber":"AV-1234",
        "takeoff_localsecs":1700000000,"records":)") + records + "}").object();
}

// A file that can't be opened reads as empty, so a missing export fails a comparison with expected
// content.
QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A window with the button in a small app bar, as the chart screens hold it.
struct Fixture {
    // Shared with the button, so the script outlives it when a test deletes the button while the
    // dialog is open. Members are destroyed in reverse order, which means the window and its
    // children go before this reference does.
    std::shared_ptr<ScriptedDialog> dialog = std::make_shared<ScriptedDialog>();
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // The window owns the button through its parents. The QPointer turns null when the button is
    // deleted, which one test relies on.
    QPointer<FlightExportButton> button;

    Fixture()
    {
        window->resize(560, 220);
        auto *column = new QVBoxLayout(window.get());
        auto *bar = new QWidget(window.get());
        bar->setObjectName("appBar");
        auto *row = new QHBoxLayout(bar);
        row->setContentsMargins(16, 4, 8, 4);
        auto *title = new PlainLabel(QStringLiteral("Flight 42 · 14/11/2023 23:13"), bar);
        title->setFont(AppTheme::font(16, QFont::Medium));
        row->addWidget(title, 1);
        button = new FlightExportButton(bar, dialog);
        row->addWidget(button);
        column->addWidget(bar);
        column->addStretch(1);
        window->show();
    }

    // Returns an empty string both when there is no snack bar host and when nothing is showing, so
    // tests can compare with an empty text to prove silence.
    QString snack() const
    {
        auto *host = SnackBarHost::of(window.get());
        return host && host->isShowing() ? host->text() : QString();
    }

    // The click runs the button's handler directly. With no gate set, the scripted dialog answers
    // without suspending, so several tests check the result straight after this call. A disabled
    // button ignores the click.
    void press() { QTest::mouseClick(button, Qt::LeftButton); }
};

} // namespace

class FlightExportButtonTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void writesThePathAndFormatTheDialogChose_data();
    void writesThePathAndFormatTheDialogChose();
    void suggestsANameFromTheFlightNumberElseFLTnum();
    void csvUsesTheDecimalSeparatorOfTheAppLanguage_data();
    void csvUsesTheDecimalSeparatorOfTheAppLanguage();
    void missingFolderShowsTheError();
    void failedEncodingKeepsTheOldFile();
    void cancelWritesNothing();
    void emptyPathIsACancel();
    void dialogFailureShowsTheError();
    void withoutAMapTheButtonIsDisabled();
    void aSecondPressWhileTheDialogIsOpenDoesNothing();
    void buttonDestroyedWhileTheDialogIsOpenWritesNothing();
    void toolkitDialogReportsThePathAndTheChosenGroup();
    void toolkitDialogClosedByReturnHomeIsACancel();
    void screenshots_data();
    void screenshots();

private:
    // One folder serves the whole run, and init() empties it between tests.
    QTemporaryDir m_dir;
    // Built together with the test object, which main() creates after the application.
    AppTheme m_theme;
};

// Qt Test calls this before every test and again for every data row.
void FlightExportButtonTest::init()
{
    // One test changes the default locale, and the expected snack bar texts are English.
    QLocale::setDefault(QLocale(QLocale::English));
    m_theme.setTarget(AppColors::light(), false);
    // Lets a test compare the folder's whole listing with just the files it wrote itself.
    for (const QString &name : QDir(m_dir.path()).entryList(QDir::Files))
        QFile::remove(m_dir.filePath(name));
}

// The cases fix the order of choice: a group for CSV or Excel decides the format, otherwise the
// extension in the name does, and with neither the export is CSV. The file's extension then
// follows the format.
void FlightExportButtonTest::writesThePathAndFormatTheDialogChose_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("group"); // -1 none, 0 CSV, 1 Excel, 2 neither, 3 ".XLSX"
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("xlsx");
    // The extension of the other format is replaced, not added to: flight.CSV saved as Excel
    // becomes flight.xlsx.
    QTest::newRow(".CSV with Excel") << "flight.CSV" << 1 << "flight.xlsx" << true;
    QTest::newRow("no extension, CSV") << "flight" << 0 << "flight.csv" << false;
    QTest::newRow("no extension, Excel") << "flight" << 1 << "flight.xlsx" << true;
    // An extension that belongs to neither format counts as part of the name, so the new one is
    // appended to it.
    QTest::newRow(".txt keeps it, appends") << "flight.txt" << 0 << "flight.txt.csv" << false;
    QTest::newRow(".xlsx with CSV") << "flight.xlsx" << 0 << "flight.csv" << false;
    // The extension is recognised in any case and written in lower case.
    QTest::newRow("no group, .XLSX") << "flight.XLSX" << -1 << "flight.xlsx" << true;
    QTest::newRow("no group, .csv") << "flight.csv" << -1 << "flight.csv" << false;
    QTest::newRow("no group, no extension") << "flight" << -1 << "flight.csv" << false;
    QTest::newRow("group of neither, .xlsx") << "flight.xlsx" << 2 << "flight.xlsx" << true;
    // A group's extension is matched without regard to its leading dot or its case.
    QTest::newRow("group with dotted upper-case extension") << "flight" << 3 << "flight.xlsx" << true;
    // The snack bar names the part after the last slash or backslash.
    QTest::newRow("backslash in the name") << "day\\flight" << 0 << "day\\flight.csv" << false;
}

void FlightExportButtonTest::writesThePathAndFormatTheDialogChose()
{
    QFETCH(QString, chosen);
    QFETCH(int, group);
    QFETCH(QString, written);
    QFETCH(bool, xlsx);
    // The last two are not among the groups the button offers; the scripted dialog returns them
    // anyway to show how the button treats an unexpected group.
    const QList<FileTypeGroup> groups{kCsv, kExcel, {"Text", {"txt"}}, {"Sheet", {".XLSX"}}};

    Fixture f;
    f.button->setFlightData(flight());
    f.dialog->answer = SaveLocation{m_dir.filePath(chosen), group < 0 ? std::nullopt : std::optional(groups[group])};
    // The spy has to exist before the press, because the export can finish within it.
    QSignalSpy finished(f.button, &FlightExportButton::exportFinished);
    f.press();
    QTRY_COMPARE(finished.size(), 1);

    // An exact listing also shows that no second file was left behind, for instance one under the
    // name as chosen.
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files), QStringList{written});
    const QByteArray bytes = contentOf(m_dir.filePath(written));
    // A workbook is a zip file and starts with the zip signature; a CSV starts with the UTF-8 byte
    // order mark and the header.
    if (xlsx)
        QVERIFY(bytes.startsWith("PK\x03\x04"));
    else
        QVERIFY(bytes.startsWith("\xEF\xBB\xBFRecord;Time (s)"));
    // lastIndexOf() returns -1 when there is no backslash, so mid(0) keeps the whole name. For
    // day\flight.csv the index is 3, and mid(4) leaves flight.csv.
    QCOMPARE(f.snack(), "Flight exported to " + written.mid(written.lastIndexOf(u'\\') + 1));
    QCOMPARE(f.dialog->groups, (QList<FileTypeGroup>{kCsv, kExcel}));
}

// The dialog has no answer here, so both presses end as cancels and serve only to record the
// suggested name. The number comes from FLTnum until setFlightNumber() overrides it.
void FlightExportButtonTest::suggestsANameFromTheFlightNumberElseFLTnum()
{
    Fixture f;
    f.button->setFlightData(flight());
    f.press();
    QCOMPARE(f.dialog->suggestedName, QString("Flight_42_AV-1234_20231114_221320"));
    f.button->setFlightNumber(QString("7"));
    f.press();
    QCOMPARE(f.dialog->suggestedName, QString("Flight_7_AV-1234_20231114_221320"));
    // The second call also shows that a cancel leaves the button ready for another press.
    QCOMPARE(f.dialog->calls, 2);
}

void FlightExportButtonTest::csvUsesTheDecimalSeparatorOfTheAppLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QByteArray>("row");
    QTest::newRow("English") << "en" << QByteArray("12;1.5;123.4;1510;5.7;12.3;11.8");
    QTest::newRow("German") << "de" << QByteArray("12;1,5;123,4;1510;5,7;12,3;11,8");
    QTest::newRow("Czech") << "cs" << QByteArray("12;1,5;123,4;1510;5,7;12,3;11,8");
    QTest::newRow("French") << "fr" << QByteArray("12;1,5;123,4;1510;5,7;12,3;11,8");
}

// The language reaches the button through the default locale alone; init() brings English back
// before the next case.
void FlightExportButtonTest::csvUsesTheDecimalSeparatorOfTheAppLanguage()
{
    QFETCH(QString, language);
    QFETCH(QByteArray, row);
    // The app shell makes the language's locale the default.
    QLocale::setDefault(QLocale(language));
    Fixture f;
    f.button->setFlightData(flight());
    f.dialog->answer = SaveLocation{m_dir.filePath("f.csv"), kCsv};
    f.press();
    QCOMPARE(contentOf(m_dir.filePath("f.csv")).split('\n').value(1), row);
}

void FlightExportButtonTest::missingFolderShowsTheError()
{
    Fixture f;
    f.button->setFlightData(flight());
    const QString path = m_dir.filePath("no/such/folder/f.xlsx");
    f.dialog->answer = SaveLocation{path, kExcel};
    f.press();
    // The message holds the path with native separators and then the reason. The reason is not
    // compared, because its wording comes from the system.
    QVERIFY2(f.snack().startsWith("Could not export the flight: " + QDir::toNativeSeparators(path) + ": "),
             qPrintable(f.snack()));
    QVERIFY(!QFile::exists(path));
    // A failed export must not create the missing folders either.
    QVERIFY(!QDir(m_dir.filePath("no")).exists());
}

void FlightExportButtonTest::failedEncodingKeepsTheOldFile()
{
    const QString path = m_dir.filePath("kept.csv");
    {
        // The inner scope closes the file, so its content is on disk before the export starts.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the old export\n");
    }
    Fixture f;
    // The text in the second sample's time column makes the encoding fail after the dialog has
    // already chosen an existing file.
    f.button->setFlightData(flight(R"([[1,1000,10,1500,1,2,3],[2,"soon",10,1500,1,2,3]])"));
    f.dialog->answer = SaveLocation{path, kCsv};
    f.press();
    QCOMPARE(f.snack(), QString("Could not export the flight: FormatException: sample 2 has no number for Time (s)"));
    // Opening the target for writing before the encoding had succeeded would have emptied it.
    QCOMPARE(contentOf(path), QByteArray("the old export\n"));
    // Hidden files are listed too, so a leftover temporary file would show up.
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.csv"});
}

void FlightExportButtonTest::cancelWritesNothing()
{
    Fixture f;
    f.button->setFlightData(flight());
    f.dialog->answer = std::nullopt;
    QSignalSpy finished(f.button, &FlightExportButton::exportFinished);
    f.press();
    // A cancel is also reported by exportFinished, and it arrives within the press, so no waiting
    // is needed.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(f.dialog->calls, 1);
    QCOMPARE(f.snack(), QString());
    QVERIFY(QDir(m_dir.path()).entryList(QDir::Files).isEmpty());
}

void FlightExportButtonTest::emptyPathIsACancel()
{
    // Relative to the working folder an empty path would become ".csv" there.
    const QString before = QDir::currentPath();
    // The working folder belongs to the whole process. Moving it to the temporary folder makes a
    // file written to a relative path land where the test can see it.
    QVERIFY(QDir::setCurrent(m_dir.path()));
    Fixture f;
    f.button->setFlightData(flight());
    f.dialog->answer = SaveLocation{QString(), kCsv};
    QSignalSpy finished(f.button, &FlightExportButton::exportFinished);
    f.press();
    QTRY_COMPARE(finished.size(), 1);
    // Put back before the last checks, since a failed comparison returns from the test at once.
    QDir::setCurrent(before);
    QCOMPARE(f.snack(), QString());
    // On Unix a file named .csv is hidden, so without the Hidden flag this listing would miss the
    // very file it looks for.
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void FlightExportButtonTest::dialogFailureShowsTheError()
{
    Fixture f;
    f.button->setFlightData(flight());
    // This exception's text appears alone in the snack bar, whereas an encoding failure is shown
    // with FormatException in front.
    f.dialog->failure = std::make_exception_ptr(GeneralException("no file dialog on this desktop"));
    f.press();
    QCOMPARE(f.snack(), QString("Could not export the flight: no file dialog on this desktop"));
}

void FlightExportButtonTest::withoutAMapTheButtonIsDisabled()
{
    Fixture f;
    // With an answer ready, a press that got through would open the dialog and write a file
    // instead of passing unnoticed.
    f.dialog->answer = SaveLocation{m_dir.filePath("f.csv"), kCsv};
    QVERIFY(!f.button->isEnabled());
    f.press();
    QCOMPARE(f.dialog->calls, 0);
    f.button->setFlightData(flight());
    QVERIFY(f.button->isEnabled());
    // Taking the flight away must disable the button again, not just leave it in its initial
    // state.
    f.button->setFlightData(std::nullopt);
    QVERIFY(!f.button->isEnabled());
    f.press();
    QCOMPARE(f.dialog->calls, 0);
    // The tooltip stays in place while the button is disabled.
    QCOMPARE(f.button->toolTip(), AppLocalizations::of().exportFlight());
}

void FlightExportButtonTest::aSecondPressWhileTheDialogIsOpenDoesNothing()
{
    Fixture f;
    f.button->setFlightData(flight());
    // Keeps the first export suspended inside the dialog, so the second press arrives while it is
    // still running.
    f.dialog->gate = Completer<void>();
    f.dialog->answer = SaveLocation{m_dir.filePath("once.csv"), kCsv};
    QSignalSpy finished(f.button, &FlightExportButton::exportFinished);
    f.press();
    f.press();
    QCOMPARE(f.dialog->calls, 1);
    // The flight shown at the press is exported, even if the screen moves on meanwhile.
    f.button->setFlightData(flight("[]"));
    // Resumes the waiting coroutine, which goes on to write the file.
    f.dialog->gate->complete();
    QTRY_COMPARE(finished.size(), 1);
    // Two line ends mean a header and one sample, which is the flight at the time of the press.
    // The empty flight set meanwhile would have given one.
    QCOMPARE(contentOf(m_dir.filePath("once.csv")).count('\n'), 2);
    // The coroutine awaited this object, so it is removed only after the export has finished. The
    // next press then runs through without waiting and shows that the button accepts presses
    // again.
    f.dialog->gate.reset();
    f.press();
    QCOMPARE(f.dialog->calls, 2);
}

void FlightExportButtonTest::buttonDestroyedWhileTheDialogIsOpenWritesNothing()
{
    Fixture f;
    f.button->setFlightData(flight());
    f.dialog->gate = Completer<void>();
    f.dialog->answer = SaveLocation{m_dir.filePath("late.csv"), kCsv};
    f.press();
    // Deletes the button while its export is suspended. Qt also takes it out of its parent, so the
    // window won't delete it a second time.
    delete f.button.data();
    QVERIFY(f.button.isNull());
    // The export resumes with its button gone, and must stop without writing or showing anything.
    f.dialog->gate->complete();
    // Gives work that was queued for later a chance to run, so the checks below don't pass merely
    // by being early.
    QCoreApplication::processEvents();
    QVERIFY(!QFile::exists(m_dir.filePath("late.csv")));
    QCOMPARE(f.snack(), QString());
}

void FlightExportButtonTest::toolkitDialogReportsThePathAndTheChosenGroup()
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    QtSaveFileDialog dialog;
    // The outer optional tells whether the coroutine has finished, the inner one whether a
    // location was chosen or the dialog cancelled.
    std::optional<std::optional<SaveLocation>> result;
    // The captures live in the lambda object, not in the coroutine's frame, so the lambda has to
    // be a named variable that outlasts the suspended call.
    auto ask = [&]() -> QCoro::Task<void> {
        QString name = QStringLiteral("Flight_1");
        QList<FileTypeGroup> groups{kCsv, kExcel};
        result = co_await dialog.getSaveLocation(&window, name, groups);
    };
    // Returns as soon as the coroutine waits for the user; the test then plays the user's part.
    ask();
    QFileDialog *fileDialog = nullptr;
    // The search is repeated on every try, because the dialog may appear only once events have
    // been processed.
    QTRY_VERIFY((fileDialog = window.findChild<QFileDialog *>()) && fileDialog->isVisible());
    QCOMPARE(fileDialog->nameFilters(), QStringList({"CSV (*.csv)", "Excel (*.xlsx)"}));
    QCOMPARE(fileDialog->acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(fileDialog->windowModality(), Qt::WindowModal);
    // Until the user picks a type, the first group supplies the extension.
    QCOMPARE(fileDialog->defaultSuffix(), QString("csv"));
    fileDialog->setDirectory(m_dir.path());
    // The user picks the type in the dialog's list.
    auto *types = fileDialog->findChild<QComboBox *>("fileTypeCombo");
    // The list is a child widget of Qt's own file dialog; a native dialog would not have it.
    QVERIFY(types);
    types->setCurrentIndex(1);
    // setCurrentIndex() does not emit the activated signals, which Qt keeps for a choice by the
    // user, so the test sends both itself.
    emit types->activated(1);
    emit types->textActivated(types->itemText(1));
    QCOMPARE(fileDialog->selectedNameFilter(), QString("Excel (*.xlsx)"));
    // The dialog gives a bare name the chosen type's extension, so its question
    // about replacing a file concerns the file that will be written.
    QCOMPARE(fileDialog->defaultSuffix(), QString("xlsx"));
    fileDialog->selectFile("picked");
    // accept() is protected in QFileDialog, so it is called by name through the meta-object.
    QVERIFY(QMetaObject::invokeMethod(fileDialog, "accept"));
    QTRY_VERIFY(result.has_value());
    QVERIFY(result->has_value());
    QCOMPARE(QFileInfo((*result)->path).fileName(), QString("picked.xlsx"));
    QCOMPARE(QFileInfo((*result)->path).absolutePath(), QFileInfo(m_dir.path()).absoluteFilePath());
    QCOMPARE((*result)->group, std::optional<FileTypeGroup>(kExcel));
}

void FlightExportButtonTest::toolkitDialogClosedByReturnHomeIsACancel()
{
    QWidget window;
    window.show();
    QtSaveFileDialog dialog;
    std::optional<std::optional<SaveLocation>> result;
    auto ask = [&]() -> QCoro::Task<void> {
        QString name = QStringLiteral("Flight_1");
        QList<FileTypeGroup> groups{kCsv};
        result = co_await dialog.getSaveLocation(&window, name, groups);
    };
    ask();
    QTRY_VERIFY(window.findChild<QFileDialog *>() && window.findChild<QFileDialog *>()->isVisible());
    // The return value is the number of dialogs closed.
    QCOMPARE(closeOpenDialogs(&window), 1);
    QTRY_VERIFY(result.has_value());
    // The coroutine has ended, and with an empty location: closing from outside counts as a cancel
    // and does not leave the caller waiting.
    QVERIFY(!result->has_value());
}

void FlightExportButtonTest::screenshots_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void FlightExportButtonTest::screenshots()
{
    QFETCH(bool, dark);
    m_theme.setTarget(dark ? AppColors::dark() : AppColors::light(), false);
    Fixture enabled;
    // Makes the widget paint its own background, which the grabbed picture needs.
    enabled.window->setAutoFillBackground(true);
    enabled.window->findChild<QWidget *>("appBar")->setAutoFillBackground(true);
    enabled.button->setFlightData(flight());
    enabled.dialog->answer = SaveLocation{m_dir.filePath("Flight_42_AV-1234_20231114_221320"), kExcel};
    enabled.press();
    QVERIFY(enabled.snack().startsWith("Flight exported to"));
    // Hover look of the button, and its tooltip.
    QTest::mouseMove(enabled.button);
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(enabled.button, &enter);
    QToolTip::showText(enabled.button->mapToGlobal(QPoint(0, enabled.button->height())), enabled.button->toolTip(),
                       enabled.button);

    Fixture disabled;
    disabled.window->setAutoFillBackground(true);

    // Room for two windows with a gap of 40 pixels: at a height of 220 the picture is 480 high and
    // the lower window starts at 260.
    QImage shot(enabled.window->width(), enabled.window->height() * 2 + 40, QImage::Format_ARGB32);
    shot.fill(AppTheme::colors().background);
    QPainter p(&shot);
    p.drawPixmap(0, 0, enabled.window->grab());
    // A tooltip is a top-level window and is missing from the window's own picture, so it is
    // looked up by its class name and painted in separately.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->inherits("QTipLabel") && w->isVisible()) {
            const QPoint at = enabled.button->mapTo(enabled.window.get(), QPoint(-180, enabled.button->height() + 4));
            p.drawPixmap(at, w->grab());
        }
    }
    p.drawPixmap(0, enabled.window->height() + 40, disabled.window->grab());
    // Ends painting before the image is saved.
    p.end();
    QToolTip::hideText();
    // Saving an image does not create folders, so the path is made first.
    QDir().mkpath(ALTROVA_SCREENSHOT_DIR);
    // The folder macro is joined with the text at compile time, so it must expand to a string
    // literal.
    const QString file = QStringLiteral(ALTROVA_SCREENSHOT_DIR "/flight_export_button-%1.png").arg(dark ? "dark" : "light");
    QVERIFY(shot.save(file));

    // The toolkit's save dialog over the window, as the button opens it.
    QtSaveFileDialog saveDialog;
    bool closed = false;
    auto ask = [&]() -> QCoro::Task<void> {
        QString name = QStringLiteral("Flight_42_AV-1234_20231114_221320");
        QList<FileTypeGroup> groups{kCsv, kExcel};
        co_await saveDialog.getSaveLocation(enabled.window.get(), name, groups);
        closed = true;
    };
    ask();
    QFileDialog *fileDialog = nullptr;
    QTRY_VERIFY((fileDialog = enabled.window->findChild<QFileDialog *>()) && fileDialog->isVisible());
    fileDialog->setDirectory(m_dir.path());
    fileDialog->resize(720, 420);
    QVERIFY(fileDialog->grab().save(
        QStringLiteral(ALTROVA_SCREENSHOT_DIR "/flight_export_dialog-%1.png").arg(dark ? "dark" : "light")));
    closeOpenDialogs(enabled.window.get());
    // Waits for the coroutine to end, since it still refers to local variables that disappear when
    // the test returns.
    QTRY_VERIFY(closed);
}

// Written out because the style and the fonts have to be set between creating the application and
// running the tests.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // A fixed style keeps the look independent of the desktop's own.
    QApplication::setStyle("Fusion");
    AppTheme::loadFonts();
    // Created after the application, because the test object holds the theme.
    FlightExportButtonTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_flight_export_button.moc"
