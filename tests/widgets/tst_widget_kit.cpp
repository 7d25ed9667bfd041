/*
 * Exercises the widgets inside real shown windows and checks results, focus, geometry and painted
 * pixels. Dialog tests follow one path: awaitDialog() opens the dialog as a coroutine and stores
 * its result in a local, the test acts on the dialog, then turns the event loop until the result
 * or the task is there. That wait has to come before the test returns, because the coroutine
 * writes into the test's own frame. ScreenWindow supplies a screen that counts the back requests
 * reaching it, and the theme tests set the colours that AppTheme then hands out statically.
 * Painting tests grab widgets and compare whole pictures or single pixels, with a tolerance where
 * edges are smoothed.
 */
#include "l10n/app_localizations.h"
#include "utils/async/step_hold.h"
#include "widgets/app_theme.h"
#include "widgets/back_request.h"
#include "widgets/bottom_sheet.h"
#include "widgets/buttons.h"
#include "widgets/card.h"
#include "widgets/dialogs.h"
#include "widgets/icons.h"
#include "widgets/keyboard_focus.h"
#include "widgets/navigation.h"
#include "widgets/drop_down.h"
#include "widgets/page_stack.h"
#include "widgets/plain_label.h"
#include "widgets/progress.h"
#include "widgets/rounded_panel.h"
#include "widgets/snack_bar.h"
#include "widgets/text_field.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoro/QCoroTask>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <optional>

// Lets the kind travel through a test table, whose cells are stored by metatype. The macro
// specialises a Qt template, so it has to stand outside any namespace.
Q_DECLARE_METATYPE(MessageKind)

namespace {
// The three inputs that must close an open popup alike. The unnamed namespace ends right after it
// so that the metatype macro can follow at global scope.
enum class BackWay { mouseBack, backKey, escape };
} // namespace
Q_DECLARE_METATYPE(BackWay)

namespace {
// The colour of the icon's opaque pixels, and whether there are any.
std::optional<QColor> inkOf(const QPixmap &pixmap)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    // Goes row by row from the top left, and the first pixel with full alpha decides. The partly
    // covered pixels of a smoothed edge are passed over, since they say less about the colour
    // asked for.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255)
                return image.pixelColor(x, y);
    // Reached when no pixel is fully opaque, as with an icon drawn in a translucent colour. A
    // caller that uses value() on this gets an exception.
    return std::nullopt;
}

// The task starts at once and runs up to its await, so the dialog is already open when the call
// returns. The coroutine keeps a reference to the caller's optional and writes it when it resumes,
// so that variable must outlive the coroutine.
QCoro::Task<void> awaitDialog(QDialog *dialog, std::optional<int> &out)
{
    out = co_await openDialog(dialog);
}

// Sends the deletions that deleteLater() has posted, for every object. Turning the loop with
// processEvents() does not deliver them by itself, so a check that a widget is gone would fail
// without this call.
void dropDeleted()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Puts the theme in force at once, for as long as the scope lasts.
struct ThemeScope {
    AppTheme theme;
    explicit ThemeScope(bool dark) { theme.setTarget(dark ? AppColors::dark() : AppColors::light(), false); }
    // Runs also when a failed check leaves the test early, so the next test does not start in dark
    // colours. The member theme is still alive here, as members are destroyed after the
    // destructor's body.
    ~ThemeScope() { theme.setTarget(AppColors::light(), false); }
};

// Adds up the differences of the three channels and leaves alpha out. The result runs from 0 to
// 765 (black against white); (10, 20, 30) against (13, 18, 30) gives 3 + 2 + 0 = 5.
int distance(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
}

// How far the image's most distinct pixel lies from the colour.
int largestContrast(const QImage &image, const QColor &against)
{
    // An empty image, or one wholly in the given colour, leaves this at 0, so a check for a
    // minimum contrast fails on a widget that painted nothing.
    int most = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            most = qMax(most, distance(image.pixelColor(x, y), against));
    return most;
}

// The tolerance is for the sum over the channels and is inclusive: 24 lets each channel be off by
// 8, or a single one by 24. The search ends at the first match.
bool containsColor(const QImage &image, const QColor &color, int tolerance)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (distance(image.pixelColor(x, y), color) <= tolerance)
                return true;
    return false;
}

// A window with one screen that answers back requests, with a field and a
// button on it.
struct ScreenWindow {
    QWidget window;
    // Created without a parent; the layouts put the screen, the field and the button under the
    // window, which deletes them. A test that deletes one itself leaves this struct's plain
    // pointer dangling and has to hold its own QPointer.
    QWidget *screen = new QWidget;
    TextField *field = new TextField(QStringLiteral("Penalty"));
    AppButton *button = new AppButton(QStringLiteral("Send"));
    int backs = 0;

    ScreenWindow()
    {
        (new QVBoxLayout(&window))->addWidget(screen);
        auto *column = new QVBoxLayout(screen);
        column->addWidget(field);
        column->addWidget(button);
        // Counts the back requests that get as far as the screen. An Escape used up by a dialog or
        // sheet leaves the count as it was, which is how the tests tell who took the key.
        new BackRequestHandler(screen, [this] { ++backs; });
        window.resize(700, 500);
        // Shown but not yet active: a test that sends keys or reads the focus first waits with
        // qWaitForWindowActive().
        window.show();
    }
    // A key as the keyboard sends it: to wherever the window's focus is.
    void press(Qt::Key key) { QTest::keyClick(window.windowHandle(), key); }
    // The window's own record of its focused child, which holds even while the window is not the
    // active one, unlike QApplication::focusWidget().
    QWidget *focus() const { return window.focusWidget(); }
};

// The outer widget itself counts as inside, which isAncestorOf() alone would not say. No focus at
// all (null) counts as outside.
bool inside(const QWidget *outer, const QWidget *w)
{
    return w && (w == outer || outer->isAncestorOf(w));
}
} // namespace

// Qt Test runs the private slots as test functions. One whose name ends in _data fills the table
// for its namesake, which then runs once per row and reads the row with QFETCH.
class WidgetKitTest : public QObject {
    Q_OBJECT
private slots:
    void dialogEndsWithTheChosenAction();
    void barrierClickDismissesOnlyWhenAllowed_data();
    void barrierClickDismissesOnlyWhenAllowed();
    void tabStaysInsideTheDialog();
    void closeOpenDialogsResumesEveryWaiter();
    void dialogDeletedWhileOpenCountsAsRejected();
    void dialogKeysPressItsButtons_data();
    void dialogKeysPressItsButtons();
    void dialogsGiveTheFocusBack_data();
    void dialogsGiveTheFocusBack();
    void focusReturnsStayInAnOpenDialog_data();
    void focusReturnsStayInAnOpenDialog();
    void popupsCloseOnTheWaysBack_data();
    void popupsCloseOnTheWaysBack();
    void snackBarShowsPlainTextAndRunsItsAction();
    void snackBarReplacesTheMessageOnScreen();
    void messageColoursFollowTheKind_data();
    void messageColoursFollowTheKind();
    void pageStackDeletesPoppedPages();
    void pushedPageTakesTheKeys();
    void labelsShowOutsideTextAsPlainText();
    void elidedLabelCutsToItsLines();
    void textFieldFontIsTheEditsAlone();
    void floatingLabelKeepsItsDescenders_data();
    void floatingLabelKeepsItsDescenders();
    void progressSpinsOnlyWithoutAValue();
    void iconRenderingsAreKeptByKey_data();
    void iconRenderingsAreKeptByKey();
    void iconCacheIsBounded();
    void railIconsFollowTheTheme();
    void keyboardGoesOnFromTheSelection_data();
    void keyboardGoesOnFromTheSelection();
    void returnInAFieldPressesTheDefaultButton_data();
    void returnInAFieldPressesTheDefaultButton();
    void focusShowsOnlyFromTheKeyboard();
    void toolkitControlsFollowTheTheme_data();
    void toolkitControlsFollowTheTheme();
    void cardActivatesOnlyWhileClickable_data();
    void cardActivatesOnlyWhileClickable();
    void cardShowsItsStateOnlyWhileClickable();
    void cardMayBeDeletedByItsHandler();
    void roundedPanelAsksItsLookAtPaintTime_data();
    void roundedPanelAsksItsLookAtPaintTime();
};

void WidgetKitTest::dialogEndsWithTheChosenAction()
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    auto *dialog = new AppDialog(&window, QStringLiteral("Delete?"));
    dialog->addText(QStringLiteral("All flights go."));
    dialog->addAction(QStringLiteral("Cancel"), QDialog::Rejected);
    AppButton *yes = dialog->addAction(QStringLiteral("Delete"), QDialog::Accepted, AppButton::Variant::filled);
    // The dialog deletes itself after closing, so the plain pointer may not be used to find out
    // whether it still exists.
    QPointer<AppDialog> guard(dialog);
    std::optional<int> result;
    auto task = awaitDialog(dialog, result);
    // True without any turn of the event loop, since awaitDialog() runs into openDialog() before
    // it first suspends.
    QVERIFY(dialog->isVisible());
    QVERIFY(!dialog->isWindow()); // drawn inside the window
    QCOMPARE(dialog->geometry(), window.rect());
    // The open dialog has to follow its window within the resize itself: no event is processed
    // before the next line compares the geometry.
    window.resize(900, 700);
    QCOMPARE(dialog->geometry(), window.rect());
    QVERIFY(!result);
    QTest::mouseClick(yes, Qt::LeftButton);
    QTRY_COMPARE(result, std::optional<int>(QDialog::Accepted));
    // Closing only posts the deletion, so it has to be delivered before the guard can read null.
    dropDeleted();
    QVERIFY(!guard); // closed dialogs go away
}

void WidgetKitTest::barrierClickDismissesOnlyWhenAllowed_data()
{
    QTest::addColumn<bool>("dismissible");
    QTest::newRow("dismissible") << true;
    QTest::newRow("not dismissible") << false;
}

void WidgetKitTest::barrierClickDismissesOnlyWhenAllowed()
{
    QFETCH(bool, dismissible);
    QWidget window;
    window.resize(800, 600);
    window.show();
    auto *dialog = new AppDialog(&window, QStringLiteral("Pilot"));
    dialog->setBarrierDismissible(dismissible);
    std::optional<int> result;
    auto task = awaitDialog(dialog, result);
    // Lets the opening settle, so that the card has its final place when its centre is used as the
    // click's target.
    QCoreApplication::processEvents();
    // Inside the card nothing happens; outside it only a dismissible dialog closes.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, dialog->card()->geometry().center());
    // A wrong close would deliver its result on a later turn. Without this one the empty result
    // below would prove nothing.
    QCoreApplication::processEvents();
    QVERIFY(!result);
    // The dialog covers the whole window, so a point near its corner lies on the barrier, away
    // from the card.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
    if (dismissible) {
        QTRY_VERIFY(result.has_value());
    } else {
        QCoreApplication::processEvents();
        QVERIFY(!result);
        // Escape must close even a dialog that ignores clicks on its barrier. It also ends the
        // waiter before this function's result goes out of scope.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_COMPARE(result, std::optional<int>(QDialog::Rejected));
    }
}

void WidgetKitTest::tabStaysInsideTheDialog()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *below = new AppButton(QStringLiteral("Below"));
    layout->addWidget(below);
    window.resize(800, 600);
    window.show();
    (void)QTest::qWaitForWindowActive(&window);
    auto *dialog = new AppDialog(&window, QStringLiteral("Choose"));
    AppButton *a = dialog->addAction(QStringLiteral("A"), 1);
    AppButton *b = dialog->addAction(QStringLiteral("B"), 2);
    std::optional<int> result;
    auto task = awaitDialog(dialog, result);
    // Starts the round on a known button, whichever one the opening had focused.
    a->setFocus(Qt::TabFocusReason);
    // Five steps over two buttons go round more than twice (b, a, b, a, b), so the wrap from the
    // last button to the first is passed as well.
    for (int i = 0; i < 5; ++i) {
        // The key goes to whatever has the focus by now, not to a fixed button; otherwise the
        // focus would not walk on from where the last step left it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() == a || QApplication::focusWidget() == b);
    }
    QVERIFY(!below->hasFocus());
    // Neither button was pressed, so the dialog is still open and its waiter has to be ended from
    // outside.
    closeOpenDialogs(&window);
    // The waiter resumes on a later turn and writes to this frame's result.
    QTRY_VERIFY(task.isReady());
}

void WidgetKitTest::closeOpenDialogsResumesEveryWaiter()
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    std::optional<int> first, second;
    auto a = awaitDialog(new AppDialog(&window, QStringLiteral("One")), first);
    auto b = awaitDialog(new AppDialog(&window, QStringLiteral("Two")), second);
    // A plain toolkit dialog counts as well.
    auto *plain = new QDialog(&window);
    // A plain QDialog does not delete itself when it closes, so it is told to here.
    plain->setAttribute(Qt::WA_DeleteOnClose);
    std::optional<int> third;
    auto c = awaitDialog(plain, third);
    // The return value is the number of dialogs closed: the two AppDialogs and the plain one.
    QCOMPARE(closeOpenDialogs(&window), 3);
    QTRY_COMPARE(first, std::optional<int>(QDialog::Rejected));
    QTRY_COMPARE(second, std::optional<int>(QDialog::Rejected));
    QTRY_COMPARE(third, std::optional<int>(QDialog::Rejected));
    // Dialogs already closed are not counted again, even where their deletion is still pending.
    QCOMPARE(closeOpenDialogs(&window), 0);
}

void WidgetKitTest::dialogDeletedWhileOpenCountsAsRejected()
{
    QWidget window;
    window.show();
    auto *dialog = new AppDialog(&window);
    std::optional<int> result;
    auto task = awaitDialog(dialog, result);
    // Destroys the dialog while a coroutine is suspended on it. The waiter must resume with
    // Rejected rather than hang, and nothing may touch the dialog after this line.
    delete dialog;
    QTRY_COMPARE(result, std::optional<int>(QDialog::Rejected));
}

void WidgetKitTest::dialogKeysPressItsButtons_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<int>("key");
    // An empty value means that the key must leave the dialog open.
    QTest::addColumn<std::optional<int>>("expected");
    const std::optional<int> accepted(QDialog::Accepted);
    const std::optional<int> none;
    const std::pair<const char *, Qt::Key> keys[] = {{"Return", Qt::Key_Return}, {"Space", Qt::Key_Space}};
    // Each key gets the same five dialogs, ten rows in all. The three rows after the loop cover
    // the keypad's Enter and the radio button, where the two keys differ.
    for (const auto &[keyName, key] : keys) {
        QTest::addRow("%s: a result's OK", keyName) << "result" << int(key) << accepted;
        QTest::addRow("%s: a message's only action", keyName) << "message" << int(key) << accepted;
        QTest::addRow("%s: a question's filled answer", keyName) << "question" << int(key) << accepted;
        QTest::addRow("%s: an OK that comes while it is open", keyName) << "late OK" << int(key) << accepted;
        QTest::addRow("%s: no default among several actions", keyName) << "no default" << int(key) << none;
    }
    // Qt reports the keypad's Enter as a key of its own, so it has to be handled beside Return.
    QTest::newRow("Enter: a result's OK") << "result" << int(Qt::Key_Enter) << accepted;
    QTest::newRow("Return on a radio button") << "radio" << int(Qt::Key_Return) << accepted;
    // Space is the radio button's own.
    QTest::newRow("Space on a radio button") << "radio" << int(Qt::Key_Space) << none;
}

// Keys as the keyboard sends them, to wherever the focus is: Return presses
// the dialog's default button, Space the focused one, which is the default
// from the start.
void WidgetKitTest::dialogKeysPressItsButtons()
{
    QFETCH(QString, dialog);
    QFETCH(int, key);
    QFETCH(std::optional<int>, expected);
    ScreenWindow s;
    QVERIFY(QTest::qWaitForWindowActive(&s.window));
    auto *d = new AppDialog(&s.window, QStringLiteral("Send flight data"));
    d->addText(QStringLiteral("Data sent successfully"));
    // Builds the buttons for the row. "late OK" matches no branch on purpose: that dialog opens
    // without any action and gets its button afterwards.
    if (dialog == "result") {
        d->addAction(QStringLiteral("OK"), QDialog::Accepted, AppButton::Variant::filled);
    } else if (dialog == "message") {
        d->addAction(QStringLiteral("OK"), QDialog::Accepted);
    } else if (dialog == "question" || dialog == "radio") {
        d->addAction(QStringLiteral("Cancel"), QDialog::Rejected);
        d->addAction(QStringLiteral("Confirm"), QDialog::Accepted, AppButton::Variant::filled);
    } else if (dialog == "no default") {
        // Neither action is filled and there is more than one, so no default may be chosen and
        // both keys must do nothing.
        d->addAction(QStringLiteral("Cancel"), QDialog::Rejected);
        d->addAction(QStringLiteral("Erase"), QDialog::Accepted);
    }
    QRadioButton *radio = nullptr;
    if (dialog == "radio") {
        radio = new QRadioButton(QStringLiteral("F5J"), d->card());
        d->contentLayout()->addWidget(radio);
    }
    std::optional<int> result;
    auto task = awaitDialog(d, result);
    // A job's outcome shown in the open dialog.
    if (dialog == "late OK")
        d->addAction(QStringLiteral("OK"), QDialog::Accepted);
    // Done after the opening, because the opening puts the focus inside the dialog by itself and
    // would take it from the radio button again.
    if (radio)
        radio->setFocus(Qt::TabFocusReason);
    // Lets work queued by the opening and by the late action settle, so that the key finds the
    // final focus and default button.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    s.press(Qt::Key(key));
    if (expected) {
        QTRY_COMPARE(result, expected);
    } else {
        // That nothing happens can't be waited for as a condition, so a wrong result gets 20 ms to
        // turn up before the checks.
        QTest::qWait(20);
        QVERIFY(!result);
        QVERIFY(d->isVisible());
        // The key left the dialog open. It is closed here so that the coroutine ends while this
        // frame still exists.
        closeOpenDialogs(&s.window);
    }
    QTRY_VERIFY(task.isReady());
}

void WidgetKitTest::dialogsGiveTheFocusBack_data()
{
    QTest::addColumn<bool>("sheet");
    QTest::addColumn<QString>("control"); // what became of the control that had the focus
    // Two kinds of dialog times four fates of the control make eight rows, such as "sheet, its
    // control deleted".
    for (const bool sheet : {false, true})
        for (const char *control : {"there", "deleted", "hidden", "disabled"})
            QTest::addRow("%s, its control %s", sheet ? "sheet" : "dialog", control)
                << sheet << QString::fromLatin1(control);
}

// When a dialog or sheet closes, the focus goes back to the control that had
// it, or to the screen around it when that one went meanwhile: Escape reaches
// the screen at once, without a click.
void WidgetKitTest::dialogsGiveTheFocusBack()
{
    QFETCH(bool, sheet);
    QFETCH(QString, control);
    ScreenWindow s;
    QVERIFY(QTest::qWaitForWindowActive(&s.window));
    // One row deletes the button, after which the pointer in ScreenWindow dangles, so all later
    // use goes through this guarded one.
    const QPointer<AppButton> button = s.button;
    button->setFocus(Qt::TabFocusReason);
    QDialog *dialog = nullptr;
    if (sheet) {
        // The button is handed over rather than the window. The sheet or dialog still has to
        // outlive it: if it went along with the deleted button, the first Escape would reach the
        // screen and the check on the back count would fail.
        auto *b = new BottomSheet(button);
        b->addRow(QStringLiteral("wifi"), QStringLiteral("Home"));
        dialog = b;
    } else {
        auto *a = new AppDialog(button, QStringLiteral("Flight closed"));
        a->addAction(QStringLiteral("Close"), QDialog::Rejected, AppButton::Variant::filled);
        dialog = a;
    }
    std::optional<int> result;
    auto task = awaitDialog(dialog, result);
    // Opening must move the focus in; if it stayed on the button, there would be no handing back
    // to test.
    QVERIFY(inside(dialog, s.focus()));
    if (control == "deleted")
        delete button.data();
    else if (control == "hidden")
        button->hide();
    else if (control == "disabled")
        button->setEnabled(false);
    s.press(Qt::Key_Escape);
    QTRY_COMPARE(result, std::optional<int>(QDialog::Rejected));
    // A control that is gone, hidden or disabled can't take the focus, so the screen around it
    // gets it. For the deleted button the guarded pointer is null, but the condition then picks
    // the screen.
    QCOMPARE(s.focus(), control == "there" ? static_cast<QWidget *>(button.data()) : s.screen);
    // The first Escape belonged to the dialog alone. The second, sent with no click in between,
    // has to arrive at the screen.
    QCOMPARE(s.backs, 0);
    s.press(Qt::Key_Escape);
    QCOMPARE(s.backs, 1);
}

void WidgetKitTest::focusReturnsStayInAnOpenDialog_data()
{
    // Names what tries to hand the focus back while the sheet is open. The first two rows also
    // open something under the sheet; "page" is the last else of the chain in the test.
    QTest::addColumn<QString>("giving");
    QTest::newRow("a dialog below it closes") << "dialog below";
    QTest::newRow("a sheet below it closes") << "sheet below";
    QTest::newRow("a step gives its focus back") << "step";
    QTest::newRow("a noted focus is given back") << "note";
    QTest::newRow("a page is shown") << "page";
}

// A sheet is open over the screen when something gives the focus back to the
// screen: the focus stays in the sheet, whose Escape closes it (and not the
// screen behind it).
void WidgetKitTest::focusReturnsStayInAnOpenDialog()
{
    QFETCH(QString, giving);
    ScreenWindow s;
    QVERIFY(QTest::qWaitForWindowActive(&s.window));
    s.button->setFocus(Qt::TabFocusReason);
    // Stays null in the rows "step", "note" and "page", where nothing lies between the screen and
    // the sheet.
    QPointer<QDialog> below;
    if (giving == "dialog below")
        below = new AppDialog(s.button, QStringLiteral("Waiting"));
    else if (giving == "sheet below")
        below = new BottomSheet(s.button);
    std::optional<int> belowResult;
    // Also called with a null dialog in three of the rows. The task must still finish, as its
    // readiness is checked at the end for every row.
    auto belowTask = awaitDialog(below, belowResult);
    // The hold and the note are both taken before the sheet opens, so they remember a focus from
    // outside it. Giving that back while the sheet is open is the case under test.
    StepHold step = focusReturn(s.screen);
    const FocusNote note = noteFocus(s.screen);

    auto *sheet = new BottomSheet(s.button);
    sheet->addRow(QStringLiteral("wifi"), QStringLiteral("Club house"));
    std::optional<int> result;
    auto task = awaitDialog(sheet, result);
    QVERIFY(inside(sheet, s.focus()));
    // Exactly one way of handing back runs. Each by itself would put the focus behind the sheet if
    // it didn't notice the open dialog.
    if (below)
        below->reject();
    else if (giving == "step")
        step.release();
    else if (giving == "note")
        returnNotedFocus(note);
    else
        takePageFocus(s.screen);
    // On failure the message names the class of the widget that has the focus; the null check
    // keeps it from crashing when there is none.
    QVERIFY2(inside(sheet, s.focus()), s.focus() ? qPrintable(s.focus()->metaObject()->className()) : "no focus");
    s.press(Qt::Key_Escape);
    QTRY_COMPARE(result, std::optional<int>(QDialog::Rejected));
    QCOMPARE(s.backs, 0);
    // Closes whatever a row has left open, so that both coroutines are done with this frame before
    // it goes.
    closeOpenDialogs(&s.window);
    QTRY_VERIFY(belowTask.isReady());
}

void WidgetKitTest::popupsCloseOnTheWaysBack_data()
{
    QTest::addColumn<bool>("menu");
    QTest::addColumn<BackWay>("way");
    const std::pair<const char *, BackWay> ways[] = {
        {"the mouse's back button over an entry", BackWay::mouseBack},
        {"the Back key", BackWay::backKey},
        {"Escape", BackWay::escape},
    };
    // Two popups times three ways make six rows.
    for (const bool menu : {false, true})
        for (const auto &[name, way] : ways)
            QTest::addRow("%s: %s", menu ? "a field's menu" : "a drop-down's list", name) << menu << way;
}

// The pointer rests on an entry of an open popup: the ways back close it as
// Escape does, and choose nothing.
void WidgetKitTest::popupsCloseOnTheWaysBack()
{
    QFETCH(bool, menu);
    QFETCH(BackWay, way);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *box = new DropDown;
    box->addItems({QStringLiteral("30 m"), QStringLiteral("45 m"), QStringLiteral("60 m")});
    layout->addWidget(box);
    auto *field = new TextField(QStringLiteral("Name"));
    field->lineEdit()->setText(QStringLiteral("Blue 7"));
    layout->addWidget(field);
    layout->addStretch(1);
    window.resize(400, 400);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    int chosen = 0;
    // QComboBox emits activated when the user picks an entry, even the current one, so it shows a
    // choice that the unchanged text would hide.
    connect(box, &QComboBox::activated, &window, [&chosen] { ++chosen; });
    // Taken before the popup opens, to compare at the end: a box that still believed itself open
    // would look different.
    const QImage closedBox = box->grab().toImage();

    // The popup may be deleted on closing, as a context menu is, so it is watched through a
    // guarded pointer.
    QPointer<QWidget> popup;
    QPoint entry;
    if (!menu) {
        // Sent to the window, not to the box, so the click takes the usual way from the window to
        // the widget under the pointer.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, box->mapTo(&window, box->rect().center()));
        // The assignment is part of the condition that is tried again and again, so the popup is
        // picked up as soon as it appears.
        QTRY_VERIFY((popup = QApplication::activePopupWidget()));
        QAbstractItemView *list = box->view();
        // visualRect() counts from the list's viewport, so the point is mapped to the popup. Row 1
        // is "45 m" while "30 m" is current: a wrong choice would show in the box's text.
        entry = list->viewport()->mapTo(popup, list->visualRect(box->model()->index(1, 0)).center());
    } else {
        QLineEdit *edit = field->lineEdit();
        // The event carries the same spot twice, in the edit's coordinates and in the screen's,
        // because the menu is placed by the latter.
        QContextMenuEvent open(QContextMenuEvent::Mouse, QPoint(8, 8), edit->mapToGlobal(QPoint(8, 8)));
        QCoreApplication::sendEvent(edit, &open);
        QTRY_VERIFY((popup = QApplication::activePopupWidget()));
        auto *m = qobject_cast<QMenu *>(popup.data());
        QVERIFY(m);
        QAction *selectAll = nullptr;
        // The text may hold an ampersand for its access key and a shortcut after the words, hence
        // the removal and the comparison of the beginning only.
        for (QAction *action : m->actions())
            if (action->text().remove(u'&').startsWith(QLatin1String("Select All")))
                selectAll = action;
        // The action is enabled because the edit holds unselected text. On a disabled entry a
        // wrong choice would have no effect and the test could not see it.
        QVERIFY(selectAll && selectAll->isEnabled());
        entry = m->actionGeometry(selectAll).center();
    }
    // Resting on the entry, longer than a double click takes.
    QWindow *handle = popup->windowHandle();
    QTest::mouseMove(handle, entry);
    // QComboBox ignores mouse releases for a double-click interval after its list opens. A shorter
    // wait could let a back click that picks the entry go unnoticed. With an interval of 400 ms
    // the wait is 450.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    switch (way) {
    case BackWay::mouseBack:
        QTest::mouseClick(handle, Qt::BackButton, {}, entry);
        break;
    case BackWay::backKey:
        QTest::keyClick(handle, Qt::Key_Back);
        break;
    case BackWay::escape:
        QTest::keyClick(handle, Qt::Key_Escape);
        break;
    }
    // Both ends count as closed: the popup was deleted, or it is merely hidden and kept for the
    // next time.
    QTRY_VERIFY(!popup || !popup->isVisible());
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
    QCOMPARE(box->currentText(), QStringLiteral("30 m"));
    QCOMPARE(chosen, 0);
    // Shows that "Select All", the entry under the pointer, was not carried out.
    QVERIFY(!field->lineEdit()->hasSelectedText());
    // Closed as a closed drop-down looks, not as an open one.
    QCOMPARE(box->grab().toImage(), closedBox);
}

void WidgetKitTest::snackBarShowsPlainTextAndRunsItsAction()
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    int retries = 0;
    SnackBarOptions options;
    options.actionLabel = QStringLiteral("Retry");
    // Captures the local counter by reference; the action runs inside the click further down,
    // while this frame is still there.
    options.onAction = [&] { ++retries; };
    SnackBarHost::show(&window, MessageKind::failure, QStringLiteral("<b>Error</b> 42"), options);
    SnackBarHost *host = SnackBarHost::of(&window);
    QCOMPARE(SnackBarHost::of(&window), host); // one host per window
    QVERIFY(host->isShowing());
    // The tags must come through as typed and not be read as markup.
    QCOMPARE(host->text(), QStringLiteral("<b>Error</b> 42"));
    QCOMPARE(host->findChild<QLabel *>()->textFormat(), Qt::PlainText);
    QVERIFY(host->geometry().bottom() < window.height());
    QVERIFY(host->actionButton()->isVisible());
    QTest::mouseClick(host->actionButton(), Qt::LeftButton);
    // The click runs the action once and closes the message, both before mouseClick() returns.
    QCOMPARE(retries, 1);
    QVERIFY(!host->isShowing());
}

void WidgetKitTest::snackBarReplacesTheMessageOnScreen()
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    SnackBarOptions shortLived;
    // Given to the second message only, so the strip has to go by the newer message's duration.
    // The first one is shown with the default options.
    shortLived.durationMs = 30;
    SnackBarHost::show(&window, MessageKind::success, QStringLiteral("first"));
    SnackBarHost::show(&window, MessageKind::neutral, QStringLiteral("second"), shortLived);
    SnackBarHost *host = SnackBarHost::of(&window);
    QCOMPARE(host->text(), QStringLiteral("second"));
    // Without a label in the options there is no button; one left over from an earlier message
    // would be wrong.
    QVERIFY(!host->actionButton()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!host->isShowing(), 2000);
}

void WidgetKitTest::messageColoursFollowTheKind_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<MessageKind>("kind");
    QTest::addColumn<QColor>("strip");
    QTest::addColumn<QColor>("title"); // none: the text colour
    // Written out as 0xAARRGGBB and not read from the theme, so a change of the success colour in
    // either theme is noticed.
    const QColor green = QColor::fromRgba(0xFF01793F);
    // Two themes times four kinds make eight rows. An invalid QColor in the last column stands for
    // the usual text colour.
    for (const bool dark : {false, true}) {
        const AppColors c = dark ? AppColors::dark() : AppColors::light();
        const char *theme = dark ? "dark: " : "light: ";
        QTest::addRow("%ssuccess", theme) << dark << MessageKind::success << green << green;
        QTest::addRow("%sfailure", theme) << dark << MessageKind::failure << c.error << c.error;
        QTest::addRow("%scaution", theme) << dark << MessageKind::caution << QColor(0xFFEB3B) << QColor();
        QTest::addRow("%sneutral", theme) << dark << MessageKind::neutral << c.snackBackground << QColor();
    }
}

// The strip as painted and a result dialog's title: green for a success, red
// for a failure, whatever the theme.
void WidgetKitTest::messageColoursFollowTheKind()
{
    QFETCH(bool, dark);
    QFETCH(MessageKind, kind);
    QFETCH(QColor, strip);
    QFETCH(QColor, title);
    AppTheme theme;
    theme.setTarget(dark ? AppColors::dark() : AppColors::light(), false);
    QWidget window;
    window.resize(800, 600);
    window.show();
    SnackBarHost::show(&window, kind, QStringLiteral("x"));
    SnackBarHost *host = SnackBarHost::of(&window);
    QCOMPARE(host->kind(), kind);
    // grab() paints the host at once, so the pixels come from the theme set above.
    const QImage picture = host->grab().toImage();
    // Looks four pixels in from the right edge at half height, to meet the strip's ground and not
    // a letter. Only the rgb part is compared.
    QCOMPARE(picture.pixelColor(picture.width() - 4, picture.height() / 2).rgb(), strip.rgb());
    QCOMPARE(host->findChild<QLabel *>()->palette().color(QPalette::WindowText), host->textColor());
    // Lightness runs from 0 to 255. The success green has (121 + 1) / 2 = 61, so white text on it
    // would be 194 away, while a mid grey would fail.
    QVERIFY(qAbs(host->textColor().lightness() - strip.lightness()) > 100); // readable on it

    auto *dialog = new AppDialog(&window, QStringLiteral("Result"));
    dialog->setTitleKind(kind);
    // No text has been added to the dialog, so its first PlainLabel is the title; the next line
    // makes sure of it.
    auto *label = dialog->findChild<PlainLabel *>();
    QCOMPARE(label->text(), QStringLiteral("Result"));
    QCOMPARE(label->palette().color(QPalette::WindowText), title.isValid() ? title : QPalette().color(QPalette::WindowText));
    // This dialog was not opened, so no closing would ever delete it.
    delete dialog;
}

void WidgetKitTest::pageStackDeletesPoppedPages()
{
    // No parent is given, since the stack takes the root page over. The pages pushed later are
    // handed over in the same way.
    auto *root = new QWidget;
    PageStack stack(root);
    QPointer<QWidget> chart = new QWidget;
    QPointer<QWidget> detail = new QWidget;
    // Lies one level below a page, to show that of() climbs the parents to find the stack.
    auto *inner = new QWidget(detail);
    stack.push(chart);
    stack.push(detail);
    QCOMPARE(stack.pushedCount(), 2);
    QCOMPARE(stack.top(), detail.data());
    QCOMPARE(PageStack::of(inner), &stack);
    QVERIFY(stack.pop());
    // The page below is current again at once, while the popped one is merely marked for deletion
    // and goes with the next line.
    QCOMPARE(stack.currentWidget(), chart.data());
    dropDeleted();
    QVERIFY(!detail);
    stack.push(new QWidget);
    // Two pages lie above the root here, the chart and the unnamed one, and both have to be
    // deleted, not just the upper.
    stack.popToRoot();
    QCOMPARE(stack.currentWidget(), root);
    QVERIFY(!stack.pop()); // the root stays
    dropDeleted();
    QVERIFY(!chart);
    QCOMPARE(stack.count(), 1);
}

// A pushed page takes the keys at once (its Escape goes back), also when the
// focus was nowhere (the view that had it went), and its close gives the
// focus back to where it was.
void WidgetKitTest::pushedPageTakesTheKeys()
{
    auto *root = new QWidget;
    auto *row = new AppButton(QStringLiteral("Flight 3"), AppButton::Variant::text, root);
    PageStack stack(root);
    stack.resize(600, 400);
    stack.show();
    QVERIFY(QTest::qWaitForWindowActive(&stack));
    // Each call makes a page that closes itself on a back request. The lambda holds the stack by
    // reference, which lives until the end of the test.
    const auto pushChart = [&stack] {
        auto *chart = new QWidget;
        new BackRequestHandler(chart, [&stack] { stack.pop(); });
        stack.push(chart);
        return chart;
    };
    // The first round pushes with the focus on the row, the second with no focus at all. Only the
    // first has somewhere to return it to, so only that one checks the return.
    for (const bool focused : {true, false}) {
        if (focused)
            row->setFocus(Qt::TabFocusReason);
        else
            row->clearFocus();
        QWidget *chart = pushChart();
        // The page has no focus proxy, so it must hold the focus itself; without it the Escape
        // below would not reach its handler.
        QCOMPARE(stack.focusWidget(), chart);
        QTest::keyClick(stack.windowHandle(), Qt::Key_Escape);
        QCOMPARE(stack.top(), root);
        if (focused)
            QCOMPARE(stack.focusWidget(), row);
    }

    // A page that names its first field: the field.
    row->setFocus(Qt::TabFocusReason);
    auto *form = new QWidget;
    auto *field = new TextField(QStringLiteral("Penalty"), form);
    (new QVBoxLayout(form))->addWidget(field);
    // Focus given to the form goes on to the field, and from the field to its line edit, which is
    // where the check expects it.
    form->setFocusProxy(field);
    stack.push(form);
    QCOMPARE(stack.focusWidget(), field->lineEdit());
    stack.popToRoot();
    QCOMPARE(stack.focusWidget(), row);
}

void WidgetKitTest::labelsShowOutsideTextAsPlainText()
{
    // QLabel's automatic text format would take this string for rich text, so the format has to be
    // fixed as plain.
    PlainLabel label(QStringLiteral("<img src=x><a href='y'>link</a>"));
    QCOMPARE(label.textFormat(), Qt::PlainText);
    auto *dialog = new AppDialog(nullptr, QStringLiteral("<i>title</i>"));
    PlainLabel *body = dialog->addText(QStringLiteral("<b>bold</b>"));
    QCOMPARE(body->textFormat(), Qt::PlainText);
    // Goes over all labels, so the title is covered as well as the added text.
    for (QLabel *l : dialog->findChildren<QLabel *>())
        QCOMPARE(l->textFormat(), Qt::PlainText);
    delete dialog;
}

void WidgetKitTest::elidedLabelCutsToItsLines()
{
    ElidedLabel label(QStringLiteral("A very long competition name that cannot fit in a small card at all"));
    // The font is set before measuring, as the breaks depend on its widths; the checks below
    // measure with this same font.
    label.setFont(AppTheme::font(14));
    label.setMaxLines(2);
    label.resize(120, 60);
    // shownText() joins the shown lines with line breaks, so the parts are the lines as cut.
    const QStringList lines = label.shownText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    // 0x2026 is the single ellipsis character. It belongs on the last line, where the remaining
    // text is dropped.
    QVERIFY(lines.last().endsWith(QChar(0x2026)));
    QFontMetrics fm(label.font());
    for (const QString &line : lines)
        QVERIFY(fm.horizontalAdvance(line) <= 120);
    label.setMaxLines(1);
    QCOMPARE(label.shownText().count(QLatin1Char('\n')), 0);
    // A text that fits must come back unchanged, without an ellipsis or a break.
    label.setText(QStringLiteral("4.1.36"));
    label.resize(400, 20);
    QCOMPARE(label.shownText(), QStringLiteral("4.1.36"));
}

void WidgetKitTest::textFieldFontIsTheEditsAlone()
{
    // The fixed-width font differs between systems. The test compares with this very object and so
    // needs no family name.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(15);
    TextField field(QString(), mono, nullptr);
    auto *trailing = new QLabel(QStringLiteral("x"));
    field.addTrailingWidget(trailing);
    QCOMPARE(field.lineEdit()->font(), mono);
    // The box's other widgets keep the inherited font.
    QCOMPARE(trailing->font(), field.font());
    // With no font passed in, the edit falls back to the theme's font at 15.
    TextField plain;
    QCOMPARE(plain.lineEdit()->font(), AppTheme::font(15));
}

void WidgetKitTest::floatingLabelKeepsItsDescenders_data()
{
    QTest::addColumn<QString>("label");
    using Text = QString (AppLocalizations::*)() const;
    // The labelled fields of every form.
    const QList<std::pair<const char *, QList<Text>>> forms{
        {"Wi-Fi form",
         {&AppLocalizations::deviceName, &AppLocalizations::initials, &AppLocalizations::ssid1,
          &AppLocalizations::wifiPassword1, &AppLocalizations::ssid2, &AppLocalizations::wifiPassword2,
          &AppLocalizations::timeToAttemptConnection}},
        {"send-score form", {&AppLocalizations::f5jHeight, &AppLocalizations::flightTime, &AppLocalizations::penalty}},
        {"settings", {&AppLocalizations::venteloUrl, &AppLocalizations::tessaroUrl}},
        {"judge name", {&AppLocalizations::judgeNameLabel}},
        {"beta password", {&AppLocalizations::betaPasswordLabel}},
        {"QR code", {&AppLocalizations::qrCodeLabel}},
    };
    // Measures with the label's own font, as the widest label in another font could be a different
    // one.
    const QFontMetrics fm(TextField::labelFont());
    for (const QString &code : AppLocalizations::supportedLanguageCodes()) {
        const auto table = lookupAppLocalizations(QLocale(code));
        // One row per form and language, with that form's widest label. The empty start has width
        // 0, so any label with a width replaces it.
        for (const auto &[form, texts] : forms) {
            QString longest;
            for (Text text : texts) {
                // Calls the accessor through a member pointer on the looked-up table, so each
                // language is read without switching the application's own.
                const QString label = (table.get()->*text)();
                if (fm.horizontalAdvance(label) > fm.horizontalAdvance(longest))
                    longest = label;
            }
            QTest::addRow("%s, %s", form, qPrintable(code)) << longest;
        }
    }
    // Every glyph that reaches below the line.
    QTest::newRow("descenders and brackets") << QStringLiteral("gjpqy (Q) [ç] {ş} |ĝ| ¸");
}

// The label sits in the box's top border with its descenders above the edit,
// which paints its whole rectangle.
void WidgetKitTest::floatingLabelKeepsItsDescenders()
{
    QFETCH(QString, label);
    QWidget window;
    window.resize(420, 200);
    auto *layout = new QVBoxLayout(&window);
    auto *field = new TextField(label);
    field->lineEdit()->setText(QStringLiteral("20"));
    layout->addWidget(field);
    layout->addStretch(1);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QFontMetrics fm(TextField::labelFont());
    const QRect labelBox = field->labelRect();
    // Mapped into the field's coordinates, the same ones labelRect() uses; the edit's own y would
    // count from its direct parent.
    const int editTop = field->lineEdit()->mapTo(field, QPoint(0, 0)).y();
    QVERIFY(labelBox.height() >= fm.ascent() + fm.descent());
    // QRect::bottom() is the last row inside the box: a label from 0 with height 16 ends at 15, so
    // an edit starting at 16 passes. They may touch but not share a row.
    QVERIFY2(labelBox.bottom() < editTop, qPrintable(QStringLiteral("label to %1, edit from %2").arg(labelBox.bottom()).arg(editTop)));
    // The ink itself: drawn on the line's baseline in that box.
    const int inkBottom = labelBox.top() + fm.ascent() + fm.tightBoundingRect(label).bottom();
    // tightBoundingRect() counts from the baseline, downwards positive. With the box at 0, an
    // ascent of 12 and 3 rows of descender the ink ends at 15, so an edit from 16 on doesn't cover
    // it.
    QVERIFY2(inkBottom < editTop, qPrintable(QStringLiteral("ink to %1, edit from %2").arg(inkBottom).arg(editTop)));
}

void WidgetKitTest::progressSpinsOnlyWithoutAValue()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *ring = new CircularProgress;
    auto *bar = new LinearProgress;
    layout->addWidget(ring);
    layout->addWidget(bar);
    QVERIFY(!ring->isSpinning()); // hidden: no animation runs
    window.show();
    QVERIFY(ring->isSpinning());
    QVERIFY(bar->isSpinning());
    // Values above 1 are cut to 1, as the comparison below shows; having a value is what stops the
    // spinning.
    ring->setValue(1.5);
    bar->setValue(0.25);
    QCOMPARE(ring->value(), std::optional<qreal>(1.0));
    QVERIFY(!ring->isSpinning());
    QVERIFY(!bar->isSpinning());
    // Taking the value away starts the animation again, since the bar is still visible.
    bar->setValue(std::nullopt);
    QVERIFY(bar->isSpinning());
    // Hiding the window hides its children, and a hidden bar must stop although it still has no
    // value.
    window.hide();
    QVERIFY(!bar->isSpinning());
}

void WidgetKitTest::iconRenderingsAreKeptByKey_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<int>("size");
    QTest::addColumn<qreal>("ratio");
    QTest::newRow("another colour") << QStringLiteral("home") << QColor(Qt::blue) << 24 << 1.0;
    // An alpha of 51 is a fifth of full strength, so even fully covered pixels of this icon stay
    // translucent.
    QTest::newRow("another alpha") << QStringLiteral("home") << QColor(255, 0, 0, 51) << 24 << 1.0;
    QTest::newRow("another size") << QStringLiteral("home") << QColor(Qt::red) << 32 << 1.0;
    QTest::newRow("another ratio") << QStringLiteral("home") << QColor(Qt::red) << 24 << 2.0;
    // 12 at a ratio of 2 has 24 pixels a side, like the base's 24 at a ratio of 1. It still needs
    // its own entry, because the pixmap carries a different ratio.
    QTest::newRow("a ratio of the same pixels") << QStringLiteral("home") << QColor(Qt::red) << 12 << 2.0;
    QTest::newRow("another icon") << QStringLiteral("settings") << QColor(Qt::red) << 24 << 1.0;
}

// A second call hands back the rendering of the first (same pixmap data); a
// call that differs in one part of the key gets its own, drawn for that key.
void WidgetKitTest::iconRenderingsAreKeptByKey()
{
    QFETCH(QString, name);
    QFETCH(QColor, colour);
    QFETCH(int, size);
    QFETCH(qreal, ratio);
    const QPixmap base = Icons::pixmap(QStringLiteral("home"), Qt::red, 24, 1.0);
    // Two pixmaps share a cache key when they share their data, so equal keys mean that the second
    // call drew nothing.
    QCOMPARE(Icons::pixmap(QStringLiteral("home"), Qt::red, 24, 1.0).cacheKey(), base.cacheKey());

    const QPixmap other = Icons::pixmap(name, colour, size, ratio);
    QVERIFY(other.cacheKey() != base.cacheKey());
    QCOMPARE(Icons::pixmap(name, colour, size, ratio).cacheKey(), other.cacheKey());
    // size() is in device pixels: 24 at a ratio of 2 gives 48 by 48.
    QCOMPARE(other.size(), QSize(qRound(size * ratio), qRound(size * ratio)));
    QCOMPARE(other.devicePixelRatio(), ratio);
    const QImage image = other.toImage().convertToFormat(QImage::Format_ARGB32);
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // A fully covered pixel has just the alpha of the colour asked for, 255 or 51. Edge
            // pixels have less and are skipped, as rounding at low alpha may shift their colour.
            if (pixel.alpha() != colour.alpha())
                continue;
            ++inked;
            QCOMPARE(pixel.rgb(), colour.rgb());
        }
    // Without the count, an empty picture would pass, since the loop would have compared nothing.
    QVERIFY(inked > 0);
    // The first rendering is still the one handed out.
    QCOMPARE(Icons::pixmap(QStringLiteral("home"), Qt::red, 24, 1.0).cacheKey(), base.cacheKey());
}

// Renderings in ever new colours (a theme's transition) do not pile up: the
// oldest is let go and drawn again when asked for.
void WidgetKitTest::iconCacheIsBounded()
{
    // Large on purpose: 256 by 256 pixels of four bytes are 256 KiB, so 200 of them come to 50 MiB
    // at a ratio of 1. This copy keeps the first rendering's data alive after the cache lets it
    // go.
    const QPixmap first = Icons::pixmap(QStringLiteral("flight"), QColor(1, 2, 3), 256);
    // Only the blue channel changes, which is enough for a new key each time.
    for (int i = 0; i < 200; ++i)
        Icons::pixmap(QStringLiteral("flight"), QColor(10, 20, i), 256);
    const QPixmap recent = Icons::pixmap(QStringLiteral("flight"), QColor(10, 20, 199), 256);
    // The loop's last colour was (10, 20, 199), so it is the newest entry and must still be held.
    QCOMPARE(Icons::pixmap(QStringLiteral("flight"), QColor(10, 20, 199), 256).cacheKey(), recent.cacheKey());
    const QPixmap again = Icons::pixmap(QStringLiteral("flight"), QColor(1, 2, 3), 256);
    // Another key shows that the icon was drawn anew; the next line shows that it came out the
    // same.
    QVERIFY(again.cacheKey() != first.cacheKey());
    QCOMPARE(again.toImage(), first.toImage());
}

// The rail repaints its icons in the new theme's colours.
void WidgetKitTest::railIconsFollowTheTheme()
{
    AppTheme theme;
    NavigationRail rail;
    rail.setDestinations({{QStringLiteral("Home"), QStringLiteral("home"), QStringLiteral("home")},
                          {QStringLiteral("Settings"), QStringLiteral("settings"), QStringLiteral("settings")}},
                         0);
    rail.resize(NavigationRail::kWidth, 200);
    // Light comes twice, so the way back to colours rendered before is covered too.
    for (const AppColors &colors : {AppColors::light(), AppColors::dark(), AppColors::light()}) {
        theme.setTarget(colors, false);
        // The unselected destination's icon sits in its own item.
        const QRect item = rail.itemRect(1);
        // Cuts out a 24 by 24 square centred across the item and 8 below its top. The label stays
        // out, as its text might bring the colour sought by itself.
        const QPixmap shot = rail.grab(QRect(item.center().x() - 12, item.top() + 8, 24, 24));
        const QImage image = shot.toImage().convertToFormat(QImage::Format_ARGB32);
        bool found = false;
        // One pixel of the exact colour is enough; both loops stop on the first hit.
        for (int y = 0; y < image.height() && !found; ++y)
            for (int x = 0; x < image.width() && !found; ++x)
                found = image.pixelColor(x, y).rgb() == colors.onSurfaceVariant.rgb();
        QVERIFY2(found, colors.isDark ? "dark" : "light");
        // Checks the icon by itself, apart from the rail's painting. value() throws if the icon
        // has no opaque pixel, which fails the test as well.
        QVERIFY(inkOf(Icons::pixmap(QStringLiteral("settings"), colors.onSurfaceVariant, 24)).value().rgb()
                == colors.onSurfaceVariant.rgb());
    }
}

void WidgetKitTest::keyboardGoesOnFromTheSelection_data()
{
    QTest::addColumn<bool>("rail");
    QTest::addColumn<bool>("click"); // else the screen selects
    for (const bool rail : {true, false})
        for (const bool click : {true, false})
            QTest::addRow("%s, %s", rail ? "rail" : "bar", click ? "click" : "selected by the screen") << rail << click;
}

// Keys move the focus pill; a selection made after them by a click or by the
// screen takes the focus along: no pill stays on the old destination, and the
// next key goes on from the new one.
void WidgetKitTest::keyboardGoesOnFromTheSelection()
{
    QFETCH(bool, rail);
    QFETCH(bool, click);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The cast gives both branches a common pointer type, which rail and bar do not have on their
    // own.
    NavigationBase *nav = rail ? static_cast<NavigationBase *>(new NavigationRail) : new NavigationBar;
    layout->addWidget(nav);
    const QVector<NavDestination> destinations{{QStringLiteral("Home"), QStringLiteral("home"), QStringLiteral("home")},
                                               {QStringLiteral("Flight"), QStringLiteral("flight"), QStringLiteral("flight")},
                                               {QStringLiteral("List"), QStringLiteral("list"), QStringLiteral("list")},
                                               {QStringLiteral("Settings"), QStringLiteral("settings"),
                                                QStringLiteral("settings")}};
    nav->setDestinations(destinations, 0);
    QList<int> chosen;
    // Acts as a screen does: it notes the choice and sets the destinations again with the new
    // index, while the navigation is still inside its own event handling.
    connect(nav, &NavigationBase::destinationSelected, nav, [&](int index) {
        chosen << index;
        nav->setDestinations(destinations, index);
    });
    window.resize(rail ? NavigationRail::kWidth : 400, rail ? 400 : NavigationBar::kHeight);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    nav->setFocus(Qt::TabFocusReason);
    const auto item = [nav](int index) { return nav->grab(nav->itemRect(index)).toImage(); };
    // Item 1 without selection or pill, since both are on item 0 here. It is the picture the item
    // has to return to.
    const QImage idle = item(1);
    // Moves the pill from 0 to 1 without choosing; the difference in the next line proves that the
    // pill is drawn there.
    QTest::keyClick(nav, Qt::Key_Down);
    QVERIFY(item(1) != idle);

    if (click)
        QTest::mouseClick(nav, Qt::LeftButton, {}, nav->itemRect(3).center());
    else
        nav->setDestinations(destinations, 3);
    QCOMPARE(nav->selectedIndex(), 3);
    QCOMPARE(item(1), idle);
    // Up from 3 lands on 2. Had the pill stayed on 1, Up would have led to 0 and Return would have
    // chosen that.
    QTest::keyClick(nav, Qt::Key_Up);
    QTest::keyClick(nav, Qt::Key_Return);
    // value() gives 0 for an index outside the list, so an empty list fails the comparison instead
    // of stopping the program.
    QCOMPARE(chosen.value(chosen.size() - 1), 2);
}

void WidgetKitTest::returnInAFieldPressesTheDefaultButton_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("confirmEnabled");
    QTest::addColumn<bool>("focusOnCancel");
    QTest::addColumn<std::optional<int>>("expected");
    QTest::newRow("Return") << int(Qt::Key_Return) << true << false << std::optional<int>(QDialog::Accepted);
    QTest::newRow("Enter") << int(Qt::Key_Enter) << true << false << std::optional<int>(QDialog::Accepted);
    QTest::newRow("default disabled") << int(Qt::Key_Return) << false << false << std::optional<int>();
    // Return on the focused Cancel must not confirm over its head, and it doesn't cancel either:
    // the dialog stays open.
    QTest::newRow("focus on Cancel") << int(Qt::Key_Return) << true << true << std::optional<int>();
    QTest::newRow("Escape") << int(Qt::Key_Escape) << true << false << std::optional<int>(QDialog::Rejected);
}

void WidgetKitTest::returnInAFieldPressesTheDefaultButton()
{
    QFETCH(int, key);
    QFETCH(bool, confirmEnabled);
    QFETCH(bool, focusOnCancel);
    QFETCH(std::optional<int>, expected);
    QWidget window;
    window.resize(800, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto *dialog = new AppDialog(&window, QStringLiteral("Code"));
    auto *field = new TextField(QStringLiteral("Code"), dialog->card());
    dialog->contentLayout()->addWidget(field);
    AppButton *cancel = dialog->addAction(QStringLiteral("Cancel"), QDialog::Rejected);
    AppButton *confirm = dialog->addAction(QStringLiteral("Confirm"), QDialog::Accepted, AppButton::Variant::filled);
    confirm->setEnabled(confirmEnabled);
    // The result alone can't show a dialog that ended twice, so the signal is counted beside it.
    int finished = 0;
    connect(dialog, &QDialog::finished, &window, [&finished] { ++finished; });
    std::optional<int> result;
    auto task = awaitDialog(dialog, result);
    QWidget *focus = focusOnCancel ? static_cast<QWidget *>(cancel) : field->lineEdit();
    focus->setFocus(Qt::TabFocusReason);
    // Typed straight into the edit even when Cancel has the focus; plain letters and digits must
    // press nothing.
    QTest::keyClicks(field->lineEdit(), QStringLiteral("K7"));
    QTest::keyClick(focus, Qt::Key(key));
    QCoreApplication::processEvents();
    // Accepted is 1 and Rejected is 0, so -1 stands apart for "still open" on both sides.
    QCOMPARE(result.value_or(-1), expected.value_or(-1));
    QCOMPARE(finished, expected ? 1 : 0);
    // Two of the rows leave the dialog open; in the others this finds nothing to close.
    closeOpenDialogs(&window);
    QTRY_VERIFY(task.isReady());

    // A field that closes its dialog by itself closes it once.
    auto *own = new AppDialog(&window, QStringLiteral("Name"));
    auto *name = new TextField(QStringLiteral("Name"), own->card());
    own->contentLayout()->addWidget(name);
    own->addAction(QStringLiteral("Confirm"), QDialog::Accepted, AppButton::Variant::filled);
    // Two things now answer the same Return, this connection and the default button. The count
    // below shows that the dialog finishes once.
    connect(name->lineEdit(), &QLineEdit::returnPressed, own, [own] { own->done(QDialog::Accepted); });
    int ownFinished = 0;
    connect(own, &QDialog::finished, &window, [&ownFinished] { ++ownFinished; });
    std::optional<int> ownResult;
    auto ownTask = awaitDialog(own, ownResult);
    name->lineEdit()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(name->lineEdit(), Qt::Key_Return);
    QTRY_COMPARE(ownResult, std::optional<int>(QDialog::Accepted));
    QCOMPARE(ownFinished, 1);
}

// A click's focus draws nothing: the widget looks as it does without the
// focus. Focus from the keyboard shows.
void WidgetKitTest::focusShowsOnlyFromTheKeyboard()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *other = new AppButton(QStringLiteral("Other"));
    layout->addWidget(other);
    auto *box = new DropDown;
    box->addItems({QStringLiteral("English"), QStringLiteral("Deutsch")});
    layout->addWidget(box);
    window.resize(400, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    other->setFocus(Qt::TabFocusReason);
    // Taken while another widget has the focus, as the picture both later ones are held against.
    const QImage unfocused = box->grab().toImage();
    box->setFocus(Qt::MouseFocusReason);
    QVERIFY(box->hasFocus());
    QCOMPARE(box->grab().toImage(), unfocused);
    // The focus has to leave first: setting it on the widget that already has it sends no new
    // focus event, so the keyboard reason would not arrive.
    other->setFocus(Qt::TabFocusReason);
    box->setFocus(Qt::TabFocusReason);
    QVERIFY(box->grab().toImage() != unfocused);
}

void WidgetKitTest::toolkitControlsFollowTheTheme_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// The toolkit's own controls take the theme's colours: a chosen radio button
// in the brand colour, an unchosen one plainly set off from its card, and a
// scroll bar whose track is the page and whose handle stands out from it.
void WidgetKitTest::toolkitControlsFollowTheTheme()
{
    QFETCH(bool, dark);
    ThemeScope scope(dark);
    const AppColors &c = AppTheme::colors();
    QWidget card;
    // Makes the card paint its window colour, set to the theme's surface below, so the controls
    // are seen on the ground they are meant for.
    card.setAutoFillBackground(true);
    QPalette pal = card.palette();
    pal.setColor(QPalette::Window, c.surface);
    card.setPalette(pal);
    auto *layout = new QVBoxLayout(&card);
    auto *chosen = new QRadioButton;
    chosen->setChecked(true);
    auto *unchosen = new QRadioButton;
    auto *bar = new QScrollBar(Qt::Vertical);
    // The handle covers the page's share, 20 of 100 + 20, about a sixth. Of the 160 pixels of
    // height that is some 27 at the top, which leaves the lower end as bare track.
    bar->setRange(0, 100);
    bar->setPageStep(20);
    bar->setFixedHeight(160);
    layout->addWidget(chosen);
    layout->addWidget(unchosen);
    layout->addWidget(bar);
    card.resize(200, 260);
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));

    const QImage track = bar->grab().toImage();
    // The track: the card shows at the bar's far end (the handle starts at the top).
    QVERIFY(distance(track.pixelColor(track.width() / 2, track.height() - 6), c.surface) < 24);
    // The bar is all track and handle, so a strong contrast to the surface has to come from the
    // handle.
    QVERIFY(largestContrast(track, c.surface) > 120);
    // Looks for near-white on dark and near-black on light, the tones of controls that missed the
    // theme. Sixty in all is about 20 a channel.
    QVERIFY(!containsColor(track, dark ? QColor(Qt::white) : QColor(Qt::black), 60));
    QVERIFY(containsColor(chosen->grab().toImage(), c.primary, 24));
    QVERIFY2(largestContrast(unchosen->grab().toImage(), c.surface) > 150, "the empty ring is hard to see");
}

void WidgetKitTest::cardActivatesOnlyWhileClickable_data()
{
    QTest::addColumn<bool>("clickable");
    // The part before the first plus names the action; "+ctrl+alt" after it adds the two modifier
    // keys.
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<int>("modifiers");
    const int none = int(Qt::NoModifier);
    const int ctrlAlt = int(Qt::ControlModifier | Qt::AltModifier);
    QTest::newRow("left click") << true << "left" << 1 << none;
    QTest::newRow("ctrl+alt click carries its keys") << true << "left+ctrl+alt" << 1 << ctrlAlt;
    QTest::newRow("right click") << true << "right" << 0 << none;
    QTest::newRow("released outside") << true << "outside" << 0 << none;
    QTest::newRow("enter") << true << "enter" << 1 << none;
    QTest::newRow("return") << true << "return" << 1 << none;
    QTest::newRow("ctrl+alt space carries its keys") << true << "space+ctrl+alt" << 1 << ctrlAlt;
    QTest::newRow("another key") << true << "a" << 0 << none;
    QTest::newRow("not clickable: click") << false << "left" << 0 << none;
    QTest::newRow("not clickable: space") << false << "space" << 0 << none;
}

// A card is activated by a left click released on it and by Enter or Space,
// with the modifiers of that very event; a plain card ignores them all.
void WidgetKitTest::cardActivatesOnlyWhileClickable()
{
    QFETCH(bool, clickable);
    QFETCH(QString, input);
    QFETCH(int, clicks);
    QFETCH(int, modifiers);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *card = new Card;
    card->setMinimumSize(200, 60);
    layout->addWidget(card);
    // Switched on first in every row, so the plain rows test a card that was clickable before and
    // must have dropped all of it.
    card->setClickable(true);
    card->setClickable(clickable);
    QList<Qt::KeyboardModifiers> seen;
    // Stores the modifiers of each activation, so the list's length is the number of clicks as
    // well.
    connect(card, &Card::clicked, card, [&seen](Qt::KeyboardModifiers m) { seen.append(m); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const Qt::KeyboardModifiers keys = input.contains(QLatin1String("+ctrl+alt"))
        ? Qt::ControlModifier | Qt::AltModifier : Qt::NoModifier;
    // Takes the text before the first plus: "space+ctrl+alt" gives "space", and "right" stays
    // whole.
    const QString what = input.section(u'+', 0, 0);
    const QPoint centre = card->rect().center();
    if (what == QLatin1String("left")) {
        QTest::mouseClick(card, Qt::LeftButton, keys, centre);
    } else if (what == QLatin1String("right")) {
        QTest::mouseClick(card, Qt::RightButton, keys, centre);
    } else if (what == QLatin1String("outside")) {
        QTest::mousePress(card, Qt::LeftButton, keys, centre);
        // Twenty pixels beyond the right edge, so the press on the card must not count as a click.
        QTest::mouseRelease(card, Qt::LeftButton, keys, QPoint(card->width() + 20, centre.y()));
    } else {
        const Qt::Key key = what == QLatin1String("enter") ? Qt::Key_Enter
            : what == QLatin1String("return")               ? Qt::Key_Return
            : what == QLatin1String("space")                ? Qt::Key_Space
                                                            : Qt::Key_A;
        card->setFocus(Qt::TabFocusReason);
        // Sent to the card directly, so a plain card gets the key too and has to ignore it.
        QTest::keyClick(card, key, keys);
    }
    QCOMPARE(seen.size(), clicks);
    // first() may not be called on an empty list, so the rows without a click end here.
    if (clicks)
        QCOMPARE(int(seen.first()), modifiers);
}

// While clickable a card shows the hand, a state layer under the mouse and
// takes the focus from the keyboard only, with a ring in the brand colour;
// made plain again it drops all of it.
void WidgetKitTest::cardShowsItsStateOnlyWhileClickable()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *card = new Card;
    card->setFixedSize(200, 60);
    layout->addWidget(card);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const QPoint centre = card->rect().center();
    // Sends the enter and leave events by hand, which makes the hover independent of where the
    // real pointer is.
    const auto hover = [&](bool in) {
        if (in) {
            QEnterEvent enter(centre, card->mapToGlobal(centre), card->mapToGlobal(centre));
            QApplication::sendEvent(card, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(card, &leave);
        }
    };
    // The reference for the whole test: whatever state the card goes through, it must come back to
    // exactly these pixels.
    const QImage plain = card->grab().toImage();
    QCOMPARE(card->focusPolicy(), Qt::NoFocus);
    hover(true);
    QVERIFY(!card->isHovered());
    QCOMPARE(card->grab().toImage(), plain);
    hover(false);

    card->setClickable(true);
    QCOMPARE(card->cursor().shape(), Qt::PointingHandCursor);
    // Tab reaches the card but a mouse click does not focus it.
    QCOMPARE(card->focusPolicy(), Qt::TabFocus);
    // Being clickable alone changes no pixel; only hovering and focus do.
    QCOMPARE(card->grab().toImage(), plain);
    hover(true);
    QVERIFY(card->isHovered());
    const QImage hovered = card->grab().toImage();
    QVERIFY(hovered.pixelColor(centre) != plain.pixelColor(centre));
    hover(false);
    QCOMPARE(card->grab().toImage(), plain);

    // A click does not take the focus; the keyboard's shows as a ring.
    QTest::mouseClick(card, Qt::LeftButton, {}, centre);
    QVERIFY(!card->hasFocus());
    card->setFocus(Qt::TabFocusReason);
    QVERIFY(card->hasFocus());
    const QImage focused = card->grab().toImage();
    // One pixel in from the left edge at half height lies on the ring. The tolerance of 40 leaves
    // room for smoothing.
    QVERIFY(distance(focused.pixelColor(1, centre.y()), AppTheme::colors().primary) < 40);
    QCOMPARE(focused.pixelColor(centre), plain.pixelColor(centre));

    // Called while the card still has the focus, so the ring must go together with the
    // clickability.
    card->setClickable(false);
    QCOMPARE(card->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(card->focusPolicy(), Qt::NoFocus);
    QCOMPARE(card->grab().toImage(), plain);
}

// A handler may delete the card it was called from (a screen rebuilding
// itself): the card touches nothing of itself after the activation.
void WidgetKitTest::cardMayBeDeletedByItsHandler()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    // Turns null when the handler deletes the card, which the checks read afterwards. The same
    // variable is then used for the second card.
    QPointer<Card> card = new Card;
    card->setMinimumSize(200, 60);
    card->setClickable(true);
    layout->addWidget(card);
    // The window is the connection's context, as it outlives the card. The card is destroyed while
    // its own signal is still being sent.
    connect(card, &Card::clicked, &window, [&card] { delete card.data(); });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 20));
    QVERIFY(card.isNull());

    // A fresh card for the second way in: the activation by a key takes other code than the one by
    // a click.
    card = new Card;
    card->setClickable(true);
    layout->addWidget(card);
    connect(card, &Card::clicked, &window, [&card] { delete card.data(); });
    card->setFocus(Qt::TabFocusReason);
    QTest::keyClick(card, Qt::Key_Space);
    QVERIFY(card.isNull());
}

void WidgetKitTest::roundedPanelAsksItsLookAtPaintTime_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// The panel draws its fill and its outline in the colours of the theme in
// force when it paints, and a look without colours draws nothing.
void WidgetKitTest::roundedPanelAsksItsLookAtPaintTime()
{
    QFETCH(bool, dark);
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    // A colour that no panel uses, so each pixel the panels leave alone can be told by it.
    palette.setColor(QPalette::Window, QColor(Qt::magenta));
    window.setPalette(palette);
    auto *layout = new QVBoxLayout(&window);
    auto *panel = new RoundedPanel;
    panel->setFixedSize(200, 80);
    layout->addWidget(panel);
    auto *tinted = new RoundedPanel;
    tinted->setFixedSize(200, 80);
    // Passes a function and not a finished look, so the brand colour is read anew at each
    // painting. The empty second member leaves the outline without a colour.
    tinted->setLook([] { return PanelLook{AppTheme::colors().primary, {}, 1.0, 20, 0}; });
    layout->addWidget(tinted);
    auto *empty = new RoundedPanel;
    empty->setFixedSize(200, 80);
    empty->setLook([] { return PanelLook{}; });
    layout->addWidget(empty);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Set after the panels were built and shown. In the dark row, colours fixed at construction
    // would therefore be the wrong ones.
    ThemeScope scope(dark);
    const AppColors &c = AppTheme::colors();
    const QImage surface = panel->grab().toImage();
    // (100, 40) is the middle of a 200 by 80 panel, far from the outline and the corners.
    QCOMPARE(surface.pixelColor(100, 40), c.surface);
    QVERIFY(distance(surface.pixelColor(0, 40), c.outlineVariant) < 24);
    // The corner stays outside the rounded edge.
    QCOMPARE(surface.pixelColor(0, 0), QColor(Qt::magenta));
    const QImage tint = tinted->grab().toImage();
    QCOMPARE(tint.pixelColor(100, 40), c.primary);
    // No outline colour is set, so the fill has to reach the very edge, where the default panel
    // shows its outline.
    QCOMPARE(tint.pixelColor(0, 40), c.primary);
    QCOMPARE(tint.pixelColor(2, 2), QColor(Qt::magenta));
    const QImage nothing = empty->grab().toImage();
    QCOMPARE(nothing.pixelColor(100, 40), QColor(Qt::magenta));
}

// Creates the application and runs the tests. The include after it is needed because the class
// with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(WidgetKitTest)
#include "tst_widget_kit.moc"
