// The competition tab over the real services and a fake cloud.
#include "support/competition_ui_fixture.h"
#include "support/log_capture.h"
#include "views/competition/competition_view.h"
#include "views/competition/pilot_assignment_dialog.h"
#include "widgets/plain_label.h"
#include "widgets/text_field.h"

#include <QLineEdit>
#include <QTest>

namespace {
const QByteArray kList = R"([{"id":"31","name":"F5J Spring Cup","location":"Lucca","date":"2026-04-12","folder":"f5j"},
                             {"id":"32","nombre":"\ufeffALES Open","lugar":"Gorizia","fecha":"2026-05-01"}])";

// Holds the view under test and finds its widgets by object name. The helpers look only at widgets
// that are visible, so one that exists but is hidden counts as absent.
struct ViewFixture : CompetitionUiFixture {
    // Becomes null by itself when the widget is destroyed, which lateSelectionSteps waits for when
    // it leaves a view.
    QPointer<CompetitionView> view;
    // Counts calls of the callback handed to the view in open().
    int done = 0;

    // A second call makes another view over the same services and points view at it. Settings and
    // api keep their state between the two, as when a user leaves the tab and comes back.
    void open()
    {
        view = show(new CompetitionView(registry(), [this] { ++done; }));
    }
    QList<QWidget *> rows() const { return view->findChildren<QWidget *>(QStringLiteral("competitionRow")); }
    // Gives one "name|place" text per visible row, for example "F5J Spring Cup|Lucca -
    // 2026-04-12". The result is empty while the list is hidden or not yet filled, so tests poll
    // its size before they tap a row.
    QStringList rowNames() const
    {
        QStringList out;
        for (QWidget *row : rows())
            if (row->isVisible())
                out << row->findChild<ElidedLabel *>(QStringLiteral("competitionName"))->text() + u'|'
                           + row->findChild<PlainLabel *>(QStringLiteral("competitionPlace"))->text();
        return out;
    }
    // The index counts visible rows, in the order in which findChildren returns them.
    void tapRow(int i)
    {
        QList<QWidget *> visible;
        for (QWidget *row : rows())
            if (row->isVisible())
                visible << row;
        // A failed check returns from this helper only. The calling test runs on unless it asks
        // QTest::currentTestFailed().
        QVERIFY(i < visible.size());
        QTest::mouseClick(visible[i], Qt::LeftButton, {}, QPoint(20, 10));
    }
    // Returns the first visible match, or null when there is none. Callers that dereference the
    // result directly rely on the widget being on screen by then.
    template <class W>
    W *shown(const char *name) const
    {
        // A rebuilt card shows its new widgets on the next turn of the loop.
        QCoreApplication::processEvents();
        for (W *w : view->findChildren<W *>(QString::fromLatin1(name)))
            if (w->isVisible())
                return w;
        return nullptr;
    }
};

// The ways to end the code dialog. The first four must leave the stored code as it was; the last
// two must store a new one.
enum class Answer { cancel, outside, escape, emptyConfirm, code, codeWithEnter };
// What follows a selection whose pilots are on their way.
enum class Then { leave, selectInTheSameView, leaveAndSelectInANewView, leaveAndRemoveInANewView };
} // namespace
// Needed so that QFETCH and addColumn can carry these types. The macro specialises a Qt template,
// so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Answer)
Q_DECLARE_METATYPE(Then)
Q_DECLARE_METATYPE(std::optional<QString>)

class TstCompetitionView : public QObject {
    Q_OBJECT
private slots:
    void firstOpenLoads();
    void storedCompetitionShowsItsCard();
    // Qt Test runs a slot with the suffix _data first and then calls the slot of the same name
    // once for each row it made.
    void codeDialog_data();
    void codeDialog();
    void selectionLooksThePilotUp_data();
    void selectionLooksThePilotUp();
    void lateSelectionSteps_data();
    void lateSelectionSteps();
    void removeThenFailingReload();
    void changeWithNoCompetitionsShowsTheCard_data();
    void changeWithNoCompetitionsShowsTheCard();
    void nothingIsNoneBeforeTheFirstLoad();
};

void TstCompetitionView::firstOpenLoads()
{
    ViewFixture f;
    f.cloud.on("GET", QStringLiteral("/api/list"), FakeCloudServer::json(kList));
    f.open();
    QTRY_COMPARE(f.rowNames(), (QStringList{"F5J Spring Cup|Lucca - 2026-04-12", "ALES Open|Gorizia - 2026-05-01"}));
    // Exactly one request: showing the view must not load the list twice.
    QCOMPARE(f.cloud.requestsTo("GET", QStringLiteral("/api/list")).size(), 1);
    QVERIFY(f.shown<PlainLabel>("selectCompetitionHeading"));
    QVERIFY(f.view->showsList());
}

// No cloud route is set up here, because a stored competition must be shown from the settings
// alone.
void TstCompetitionView::storedCompetitionShowsItsCard()
{
    ViewFixture f;
    f.selectCompetition(QStringLiteral("17"), QStringLiteral("u-17"));
    f.open();
    // That nothing happens cannot be polled for, so the event loop runs for a while to let an
    // unwanted request go out and be recorded.
    QTest::qWait(100);
    QVERIFY(f.cloud.requests().isEmpty());
    QVERIFY(!f.view->showsList());
    QCOMPARE(f.shown<PlainLabel>("activeCompetitionName")->text(), QStringLiteral("Spring Cup"));
    QCOMPARE(f.shown<PlainLabel>("activeCompetitionId")->text(), QStringLiteral("ID: 17"));
    f.click(f.view, "competitionOkButton");
    QCOMPARE(f.done, 1);
}

void TstCompetitionView::codeDialog_data()
{
    QTest::addColumn<Answer>("answer");
    // An empty optional stands for no stored code, which differs from a stored empty text.
    QTest::addColumn<std::optional<QString>>("storedBefore");
    QTest::addColumn<std::optional<QString>>("storedAfter");
    QTest::addColumn<QString>("snack");
    using T = std::optional<QString>;
    const QString notUpdated = QStringLiteral("Code not updated");
    const QString scanned = QStringLiteral("Code scanned successfully");
    QTest::newRow("cancel, no code stored") << Answer::cancel << T() << T() << notUpdated;
    // The old code survives although another competition is chosen in the same step.
    QTest::newRow("cancel keeps the stored code") << Answer::cancel << T("old") << T("old") << notUpdated;
    QTest::newRow("click outside") << Answer::outside << T("old") << T("old") << notUpdated;
    QTest::newRow("escape") << Answer::escape << T() << T() << notUpdated;
    QTest::newRow("confirmed empty") << Answer::emptyConfirm << T("old") << T("old") << notUpdated;
    QTest::newRow("code, trimmed") << Answer::code << T("old") << T("ABC") << scanned;
    QTest::newRow("code by Enter") << Answer::codeWithEnter << T() << T("ABC") << scanned;
}

// Chooses the first competition, ends the code dialog in one of six ways, and then checks the
// message, the settings and the pilots request that follow.
void TstCompetitionView::codeDialog()
{
    QFETCH(Answer, answer);
    QFETCH(std::optional<QString>, storedBefore);
    QFETCH(std::optional<QString>, storedAfter);
    QFETCH(QString, snack);
    ViewFixture f;
    // A stored code with no competition: as after an earlier session's choice was cleared by hand.
    if (storedBefore) {
        f.selectCompetition(QStringLiteral("9"), storedBefore);
        blockingWait(f.settings().updateCompetition(QStringLiteral("9"), std::nullopt, std::nullopt));
    }
    f.cloud.on("GET", QStringLiteral("/api/list"), FakeCloudServer::json(kList));
    f.cloud.on("POST", QStringLiteral("/api/pilots"), FakeCloudServer::json(R"([{"LastName":"Rossi","pilot_number":"4"}])"));
    f.open();
    // With something stored the view opens on the card, and the list is reached through its change
    // button. With nothing stored the list is there at once.
    if (storedBefore)
        f.click(f.view, "changeCompetitionButton");
    QTRY_COMPARE(f.rowNames().size(), 2);
    f.tapRow(0);
    AppDialog *dialog = nullptr;
    // The dialog opens some time after the tap, so its pointer is fetched anew on each try. The
    // inner parentheses mark the assignment as intended.
    QTRY_VERIFY((dialog = f.dialog("competitionCodeDialog")));
    QLineEdit *edit = dialog->findChild<TextField *>(QStringLiteral("competitionCodeField"))->lineEdit();
    // The field has to take the focus by itself, so that the user can type without clicking it
    // first.
    QTRY_VERIFY(edit->hasFocus());
    switch (answer) {
    case Answer::cancel: f.click(dialog, "cancelButton"); break;
    // The dialog widget reaches beyond its panel, so a click near its corner counts as a click
    // outside.
    case Answer::outside: QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3)); break;
    case Answer::escape: QTest::keyClick(edit, Qt::Key_Escape); break;
    case Answer::emptyConfirm:
        // Blanks alone are trimmed to nothing, so confirming them must act like a cancel and not
        // store an empty code.
        QTest::keyClicks(edit, QStringLiteral("   "));
        f.click(dialog, "confirmButton");
        break;
    case Answer::code:
        // The blanks on both sides must go: "  ABC " is stored and sent as "ABC".
        QTest::keyClicks(edit, QStringLiteral("  ABC "));
        f.click(dialog, "confirmButton");
        break;
    case Answer::codeWithEnter:
        QTest::keyClicks(edit, QStringLiteral("ABC"));
        QTest::keyClick(edit, Qt::Key_Return);
        break;
    }
    // The message and the end of the list mark the end of the selection. The settings are read
    // without polling after this, so these waits must come first.
    QTRY_COMPARE(f.snack(), snack);
    QTRY_VERIFY(!f.view->showsList());
    // The competition is chosen either way.
    QCOMPARE(f.settings().competitionId(), std::optional<QString>(QStringLiteral("31")));
    QCOMPARE(f.settings().competitionName(), std::optional<QString>(QStringLiteral("F5J Spring Cup")));
    QCOMPARE(f.settings().competitionUuid(), storedAfter);
    const auto pilotRequests = f.cloud.requestsTo("POST", QStringLiteral("/api/pilots"));
    // The request depends on the code that is stored afterwards, not on how the dialog ended. A
    // cancel with "old" stored still sends one request, with "old" in its body; a cancel with
    // nothing stored sends none.
    QCOMPARE(pilotRequests.size(), storedAfter ? 1 : 0);
    if (storedAfter)
        QCOMPARE(f.bodyOf(pilotRequests.first()).value(QStringLiteral("comp_uuid")).toString(), *storedAfter);
    QCOMPARE(f.shown<PlainLabel>("activeCompetitionName")->text(), QStringLiteral("F5J Spring Cup"));
    // No logger: nothing to assign.
    QVERIFY(!f.dialog("pilotAssignmentDialog"));
    // This holds also for the rows in which a pilots request went out.
    QVERIFY(f.api().pilots().isEmpty());
}

void TstCompetitionView::selectionLooksThePilotUp_data()
{
    QTest::addColumn<QByteArray>("pilots");
    QTest::addColumn<bool>("dialogOpens");
    QTest::addColumn<std::optional<QString>>("pilotNumber");
    // The logger's serial is AV2-000742. Finding it among the models of pilot 4 settles the pilot
    // without a question.
    QTest::newRow("logger in a pilot's models") << QByteArray(R"([{"LastName":"Rossi","pilot_number":"4","models":["AV2-000742"]}])")
                                                << false << std::optional<QString>(QStringLiteral("4"));
    // AV2-1 is another logger, so the assignment dialog must open. It is closed without a choice,
    // which leaves the pilot number unset.
    QTest::newRow("logger of no pilot") << QByteArray(R"([{"LastName":"Rossi","pilot_number":"4","models":["AV2-1"]}])")
                                        << true << std::optional<QString>();
}

void TstCompetitionView::selectionLooksThePilotUp()
{
    QFETCH(QByteArray, pilots);
    QFETCH(bool, dialogOpens);
    QFETCH(std::optional<QString>, pilotNumber);
    ViewFixture f;
    // The mode and the logger are both in place before the tab opens; codeDialog sets up neither
    // and expects no assignment dialog.
    blockingWait(f.settings().updateCompetitionMode(true));
    f.connectLogger();
    f.cloud.on("GET", QStringLiteral("/api/list"), FakeCloudServer::json(kList));
    f.cloud.on("POST", QStringLiteral("/api/pilots"), FakeCloudServer::json(pilots));
    f.open();
    QTRY_COMPARE(f.rowNames().size(), 2);
    f.tapRow(1);
    AppDialog *code = nullptr;
    QTRY_VERIFY((code = f.dialog("competitionCodeDialog")));
    // The field is looked up by type alone, so this takes the first text field of the dialog.
    QTest::keyClicks(code->findChild<TextField *>()->lineEdit(), QStringLiteral("K-2"));
    f.click(code, "confirmButton");
    if (dialogOpens) {
        PilotAssignmentDialog *assign = nullptr;
        QTRY_VERIFY((assign = f.dialog<PilotAssignmentDialog>("pilotAssignmentDialog")));
        QCOMPARE(assign->serial(), QStringLiteral("AV2-000742"));
        // The list stays until the assignment dialog has closed.
        QVERIFY(f.view->showsList());
        // The selection waits for this dialog, so without the click the list would stay and the
        // next check would time out.
        f.click(assign, "closeButton");
    }
    QTRY_VERIFY(!f.view->showsList());
    QCOMPARE(f.shown<PlainLabel>("activeCompetitionName")->text(), QStringLiteral("ALES Open"));
    QCOMPARE(f.api().pilotNumber(), pilotNumber);
    QCOMPARE(f.api().pilots().size(), 1);
    // The list just loaded answers the lookup: one request for the choice.
    QCOMPARE(f.cloud.requestsTo("POST", QStringLiteral("/api/pilots")).size(), 1);
}

// The expected values belong to the user's last action, whatever order the replies arrive in:
// pilot 7 for competition 31, pilot 3 for 32, and nothing after a removal.
void TstCompetitionView::lateSelectionSteps_data()
{
    QTest::addColumn<int>("heldRequest"); // of competition 31's pilots requests, from 1
    QTest::addColumn<Then>("then");
    QTest::addColumn<std::optional<QString>>("pilotNumber");
    QTest::addColumn<std::optional<QString>>("competition");
    using T = std::optional<QString>;
    // Leaving the tab does not cancel the choice: the lookup still finishes once its view is gone.
    QTest::newRow("list waits, tab left") << 1 << Then::leave << T("7") << T("31");
    QTest::newRow("list waits, another chosen in the same tab") << 1 << Then::selectInTheSameView << T("3") << T("32");
    QTest::newRow("list waits, another chosen in a new tab") << 1 << Then::leaveAndSelectInANewView << T("3") << T("32");
    // The late reply must not bring back the removed competition or its pilot.
    QTest::newRow("list waits, removed in a new tab") << 1 << Then::leaveAndRemoveInANewView << T() << T();
}

// Holds back the pilots reply for competition 31, lets the user do something else meanwhile, then
// releases it. The late reply may take effect only if 31 is still the chosen competition.
void TstCompetitionView::lateSelectionSteps()
{
    QFETCH(int, heldRequest);
    QFETCH(Then, then);
    QFETCH(std::optional<QString>, pilotNumber);
    QFETCH(std::optional<QString>, competition);
    ViewFixture f;
    blockingWait(f.settings().updateCompetitionMode(true));
    f.connectLogger();
    // Competition 17, where the logger flies for pilot 12.
    f.selectCompetition(QStringLiteral("17"), QStringLiteral("u-17"));
    const QByteArray ownPilot = R"([{"LastName":"Rossi","pilot_number":"%1","models":["AV2-000742"]}])";
    // The replacement is made in a copy, since replace() changes the array it is called on and
    // ownPilot serves as the template for several replies.
    f.api().setPilotsList(f.pilotsOf(QByteArray(ownPilot).replace("%1", "12")), QStringLiteral("17"));
    QVERIFY(blockingWait(f.api().updateCurrentPilotInfo(f.nimbra(), f.settings())));
    // Pilot 12 is the expected result of no row, so a number left over from competition 17 fails
    // the checks at the end.
    QCOMPARE(f.api().pilotNumber(), std::optional<QString>(QStringLiteral("12")));

    f.cloud.on("GET", QStringLiteral("/api/list"), FakeCloudServer::json(kList));
    int asked31 = 0;
    f.cloud.on("POST", QStringLiteral("/api/pilots"), [&](const FakeCloudServer::Request &request) {
        const QString code = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("comp_uuid")).toString();
        // Replies for competition 32 are never held, so a second choice can finish while the first
        // still waits.
        if (code == QLatin1String("u-32"))
            return FakeCloudServer::json(QByteArray(ownPilot).replace("%1", "3"));
        ++asked31;
        FakeCloudServer::Reply reply = FakeCloudServer::json(
            heldRequest == 2 && asked31 == 1 ? QByteArray(R"([{"pilot_number":"8","models":["AV2-1"]}])")
                                             : QByteArray(ownPilot).replace("%1", "7"));
        // Keeps this reply back until release() is called; pausedReplies() counts it until then.
        if (asked31 == heldRequest)
            reply.pauses = {0};
        return reply;
    });
    // The QTRY macro returns from the lambda only, so the test asks failed() after the call and
    // stops there.
    const auto choose = [&f](int row, const QString &code) {
        f.tapRow(row);
        AppDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = f.dialog("competitionCodeDialog")));
        QTest::keyClicks(dialog->findChild<TextField *>()->lineEdit(), code);
        f.click(dialog, "confirmButton");
    };
    // Needs a stored competition, because it starts from the card's change button. That is 17 on
    // the first call and 31 on the second.
    const auto openTheList = [&f] {
        f.open();
        f.click(f.view, "changeCompetitionButton");
        QTRY_COMPARE(f.rowNames().size(), 2);
    };
    const auto leave = [&f] {
        // As the main screen leaves a view.
        f.view->hide();
        f.view->deleteLater();
        // deleteLater() acts only when the event loop runs, which the polling provides. After this
        // no part of the old view can answer the late reply.
        QTRY_VERIFY(!f.view);
    };

    // A failure inside a step ends the test there.
    const auto failed = [] { return QTest::currentTestFailed(); };
    openTheList();
    choose(0, QStringLiteral("u-31"));
    if (failed())
        return;
    // The request must have reached the cloud before the next step. Otherwise the later action
    // could overtake it and nothing would arrive late.
    QTRY_COMPARE(f.cloud.pausedReplies(), 1);
    // The choice is stored before its pilots are known.
    QCOMPARE(f.settings().competitionId(), std::optional<QString>(QStringLiteral("31")));
    if (then != Then::selectInTheSameView)
        leave();
    if (then == Then::leaveAndSelectInANewView)
        openTheList();
    if (failed())
        return;
    if (then == Then::selectInTheSameView || then == Then::leaveAndSelectInANewView) {
        choose(1, QStringLiteral("u-32"));
        // The second choice has to be complete before the release below, so that the reply for 31
        // really comes last.
        QTRY_VERIFY(!f.view->showsList());
    } else if (then == Then::leaveAndRemoveInANewView) {
        // The new view opens on the card of competition 31, where the remove button is, so the
        // list is not opened first.
        f.open();
        f.click(f.view, "removeCompetitionButton");
        QTRY_COMPARE(f.rowNames().size(), 2);
    }
    f.cloud.release();
    QTRY_COMPARE(f.cloud.pausedReplies(), 0);
    QTRY_COMPARE(asked31, heldRequest);
    // After a second choice or a removal this may be true before the late reply has been handled.
    // The wait and the repeated comparison below are what catch a reply that overwrites the
    // result.
    QTRY_COMPARE(f.api().pilotNumber(), pilotNumber);
    // Whatever was still on its way has come and gone.
    QTest::qWait(100);
    QCOMPARE(f.api().pilotNumber(), pilotNumber);
    QCOMPARE(f.settings().competitionId(), competition);
    // The kept list must match the last action too: one pilot of the chosen competition, or none
    // after a removal.
    QCOMPARE(f.api().pilots().size(), competition ? 1 : 0);
    if (competition)
        QCOMPARE(f.api().pilots().first().value(QStringLiteral("pilot_number")).toString(), *pilotNumber);
    QVERIFY(!f.dialog("pilotAssignmentDialog"));
}

void TstCompetitionView::removeThenFailingReload()
{
    ViewFixture f;
    f.selectCompetition(QStringLiteral("17"), QStringLiteral("u-17"));
    // Puts a pilot in the list beforehand, so that the empty list at the end shows that the
    // removal cleared it.
    f.api().setPilotsList(f.pilotsOf(R"([{"LastName":"Rossi"}])"), QStringLiteral("17"));
    f.cloud.on("GET", QStringLiteral("/api/list"), FakeCloudServer::json("{}", 500));
    f.open();
    f.click(f.view, "removeCompetitionButton");
    QTRY_VERIFY(f.shown<PlainLabel>("competitionsError"));
    // The text shown carries the status and the full address of the failed request.
    QCOMPARE(f.shown<PlainLabel>("competitionsError")->text(),
             QStringLiteral("Exception: Network error fetching competitions: Bad response (status 500) [")
                 + f.cloud.baseUrl() + QStringLiteral("/api/list]"));
    QVERIFY(f.shown<QAbstractButton>("retryButton"));
    // Polled because the error may be on screen before the settings are cleared. A failing reload
    // must not undo the removal.
    QTRY_VERIFY(!f.settings().competitionId());
    QVERIFY(!f.settings().competitionUuid());
    QVERIFY(f.api().pilots().isEmpty());

    // Retry reaches the list once the cloud answers.
    f.cloud.on("GET", QStringLiteral("/api/list"), FakeCloudServer::json(kList));
    f.click(f.view, "retryButton");
    QTRY_COMPARE(f.rowNames().size(), 2);
}

// An empty list and a failed load both lead back to the card; they differ in the text and the kind
// of the message.
void TstCompetitionView::changeWithNoCompetitionsShowsTheCard_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("snack"); // %1: the cloud's base URL
    QTest::addColumn<int>("kind");
    QTest::newRow("no competitions") << 200 << "No competitions found" << int(MessageKind::neutral);
    QTest::newRow("the load fails")
        << 500
        << "Error loading competitions: Exception: Network error fetching competitions: Bad response (status 500) "
           "[%1/api/list]"
        << int(MessageKind::failure);
}

void TstCompetitionView::changeWithNoCompetitionsShowsTheCard()
{
    QFETCH(int, status);
    QFETCH(QString, snack);
    QFETCH(int, kind);
    ViewFixture f;
    f.selectCompetition(QStringLiteral("17"), QStringLiteral("u-17"));
    f.cloud.on("GET", QStringLiteral("/api/list"), FakeCloudServer::json(status == 200 ? "[]" : "{}", status));
    f.open();
    f.click(f.view, "changeCompetitionButton");
    // The order matters: before the request has gone out isLoading() may still be false, and the
    // second wait would pass too early.
    QTRY_COMPARE(f.cloud.requestsTo("GET", QStringLiteral("/api/list")).size(), 1);
    QTRY_VERIFY(!f.view->isLoading());
    QVERIFY(!f.view->showsList());
    QVERIFY(f.shown<PlainLabel>("activeCompetitionName"));
    // The card is back, and the user is told why the list asked for is not there.
    QTRY_COMPARE(f.snack(), snack.contains(QLatin1String("%1")) ? snack.arg(f.cloud.baseUrl()) : snack);
    // Compared as int because the column is an int, which spares a metatype declaration for
    // MessageKind.
    QCOMPARE(int(SnackBarHost::of(f.window.get())->kind()), kind);
    QVERIFY(f.shown<QAbstractButton>("changeCompetitionButton"));

    if (status != 200)
        return;
    // With nothing stored the empty view shows instead.
    blockingWait(f.settings().updateCompetition(std::nullopt, std::nullopt, std::nullopt));
    QTRY_VERIFY(f.shown<PlainLabel>("noCompetitionsLabel"));
    QCOMPARE(f.shown<PlainLabel>("noCompetitionsLabel")->text(), QStringLiteral("No competitions found"));
}

// While the first answer is outstanding the view may not claim that there are no competitions.
void TstCompetitionView::nothingIsNoneBeforeTheFirstLoad()
{
    ViewFixture f;
    FakeCloudServer::Reply list = FakeCloudServer::json(kList);
    // Holds the list back, so that the loading state lasts long enough to be looked at.
    list.pauses = {0};
    f.cloud.on("GET", QStringLiteral("/api/list"), list);
    // Before its first frame the view has asked for nothing yet.
    auto *view = new CompetitionView(f.registry(), [] {});
    // isVisible() is false for everything in a view that is not on screen yet. isVisibleTo() tells
    // whether the widget would appear together with the view, so the check works before and after
    // showing it.
    const auto drawn = [view](const char *name) {
        QWidget *w = view->findChild<QWidget *>(QString::fromLatin1(name));
        return w && w->isVisibleTo(view);
    };
    QVERIFY(view->showsList());
    QVERIFY(!drawn("noCompetitionsLabel"));
    QVERIFY(!drawn("competitionsError"));
    QVERIFY(!drawn("retryButton"));
    // The view was made without open(), so the fixture has to be told of it before rowNames() can
    // find the rows.
    f.view = f.show(view);
    QTRY_COMPARE(f.cloud.pausedReplies(), 1);
    QVERIFY(drawn("competitionsSpinner"));
    QVERIFY(!drawn("noCompetitionsLabel"));
    f.cloud.release();
    QTRY_COMPARE(f.rowNames().size(), 2);
}

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(TstCompetitionView)
#include "tst_competition_view.moc"
