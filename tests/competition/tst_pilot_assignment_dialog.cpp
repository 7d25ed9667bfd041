// The pilot assignment dialog over the real services and a fake cloud.
#include "support/competition_ui_fixture.h"
#include "support/log_capture.h"
#include "views/competition/pilot_assignment_dialog.h"
#include "widgets/plain_label.h"

#include <QApplication>
#include <QRadioButton>
#include <QTest>

namespace {
// Row 0 is Ana and row 1 is Luca in the tests that open the dialog with this list, so the order
// matters. The number comes once as text ("12") and once as a JSON number (4), and the model lists
// hold two loggers and none, which gives the letters C and A.
const QByteArray kPilots = R"([{"FirstName":"Ana","LastName":"Bravo","pilot_number":"12","models":["AV2-1","AV2-2"]},
                               {"FirstName":"Luca","LastName":"Rossi","pilot_number":4,"models":[]}])";

// The constructor sets up competition 17, the connected logger and the pilots, and only then opens
// the dialog, so a test starts with the dialog already waiting for input. Replies of the fake
// cloud that the opening itself needs must therefore be set through the before callback.
struct DialogFixture : CompetitionUiFixture {
    // A QPointer turns null when the dialog is deleted, so a test can still check it after a step
    // that may have closed the dialog.
    QPointer<PilotAssignmentDialog> dialog;
    // Turns true when the awaited show() has returned to its caller, which says more than the
    // dialog being out of sight.
    bool closed = false;

    // No pilots (a null list): the dialog opens before anything was loaded.
    explicit DialogFixture(const QByteArray &pilots = kPilots, std::optional<QString> code = QStringLiteral("u-17"),
                           const std::function<void(DialogFixture &)> &before = {})
    {
        // Each setting is waited for before the next step, so the mode and the competition are in
        // place when the dialog is built.
        blockingWait(settings().updateCompetitionMode(true));
        selectCompetition(QStringLiteral("17"), code);
        connectLogger();
        // Null and empty differ here. The text "[]" is not null and stores a loaded list without
        // pilots, while a default QByteArray() stores nothing and leaves the competition with no
        // list at all.
        if (!pilots.isNull())
            api().setPilotsList(pilotsOf(pilots), QStringLiteral("17"));
        // An empty std::function tests as false, so the default argument skips this step. When
        // given, it runs with the logger connected and the dialog not yet open.
        if (before)
            before(*this);
        show(new QWidget);
        // The lambda captures nothing and takes the fixture as a parameter. Parameters are copied
        // into the coroutine frame, while captures would live in the lambda object, which is gone
        // when the constructor ends and the coroutine is still waiting.
        auto run = [](DialogFixture *f) -> QCoro::Task<void> {
            co_await PilotAssignmentDialog::show(f->window.get(), QStringLiteral("AV2-000742"), f->api(),
                                                 f->nimbra(), f->settings());
            f->closed = true;
        };
        // A QCoro task starts at once and runs on after its returned object is dropped, so the
        // constructor continues while the dialog stays open.
        run(this);
        // The base class is named because the field "dialog" hides the base's function of the same
        // name.
        dialog = CompetitionUiFixture::dialog<PilotAssignmentDialog>("pilotAssignmentDialog");
    }

    // Looked up afresh at each call, because a refresh may bring other row widgets. A list kept
    // from before a refresh could point to deleted rows.
    QList<QWidget *> rows() const { return dialog->findChildren<QWidget *>(QStringLiteral("pilotRow")); }
    QStringList rowTexts() const
    {
        // Title and subtitle are joined as "Bravo, Ana|Number: 12", so one comparison checks the
        // order, the name and the number of the rows.
        QStringList out;
        for (QWidget *row : rows())
            out << row->findChild<PlainLabel *>(QStringLiteral("pilotTitle"))->text() + u'|'
                       + row->findChild<PlainLabel *>(QStringLiteral("pilotSubtitle"))->text();
        return out;
    }
    void choose(int row)
    {
        // value() gives null for a row that does not exist, such as 5 in a list of two, and
        // QVERIFY then fails the test. It leaves only this helper, so the calling test still runs
        // on.
        QWidget *r = rows().value(row);
        QVERIFY(r);
        // The click goes to the middle of the row and not to its radio button, so the row itself
        // has to take the choice.
        QTest::mouseClick(r, Qt::LeftButton, {}, QPoint(r->width() / 2, r->height() / 2));
    }
    // Reads what the radio buttons show, in row order. The pilot the dialog holds as chosen is a
    // separate thing, from selectedPilot(), and can exist while this list has no true in it.
    QList<bool> chosenRows() const
    {
        QList<bool> out;
        for (QWidget *row : rows())
            out << row->findChild<QRadioButton *>()->isChecked();
        return out;
    }
    QAbstractButton *button(const char *name) const
    {
        // Gives null when the dialog has no such button at the moment, and callers use the result
        // unchecked.
        return dialog->findChild<QAbstractButton *>(QString::fromLatin1(name));
    }
};
} // namespace

// Qt Test pairs a slot with the one of the same name ending in _data and runs it once for each
// row. The tests share no state through this class: those that need a dialog build their own
// DialogFixture.
class TstPilotAssignmentDialog : public QObject {
    Q_OBJECT
private slots:
    void rows_data();
    void rows();
    void modelLetter_data();
    void modelLetter();
    void conflictList_data();
    void conflictList();
    void assigns();
    void failures_data();
    void failures();
    void closedDuringTheRequest();
    void refreshKeepsTheChoiceByNumber();
    void refreshWithoutCode();
    void refreshForACompetitionNoLongerChosen();
    void followsTheListWhenItArrives_data();
    void followsTheListWhenItArrives();
    void keyboardBackAfterTheJob_data();
    void keyboardBackAfterTheJob();
    void busyEndsWithTheStep();
};

void TstPilotAssignmentDialog::rows_data()
{
    QTest::addColumn<QByteArray>("pilots");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("both names, number text and number")
        << kPilots << QStringList{"Bravo, Ana|Number: 12", "Rossi, Luca|Number: 4"};
    // Empty names and missing names both end as "Unknown", and a missing number as "-". The order
    // is last name first, and without a first name the comma goes too.
    QTest::newRow("last name only, no names, no number")
        << QByteArray(R"([{"LastName":"Bravo","pilot_number":"1"},{"FirstName":"","LastName":""},{}])")
        << QStringList{"Bravo|Number: 1", "Unknown|Number: -", "Unknown|Number: -"};
    QTest::newRow("no pilots") << QByteArray("[]") << QStringList();
}

void TstPilotAssignmentDialog::rows()
{
    QFETCH(QByteArray, pilots);
    QFETCH(QStringList, rows);
    DialogFixture f(pilots);
    QVERIFY(f.dialog);
    QCOMPARE(f.rowTexts(), rows);
    // The label is looked for by its presence: with pilots in the list it must not exist, not
    // merely be hidden.
    auto *none = f.dialog->findChild<PlainLabel *>(QStringLiteral("noPilotsLabel"));
    QCOMPARE(none != nullptr, rows.isEmpty());
    if (none)
        QCOMPARE(none->text(), QStringLiteral("No pilots available."));
    // Nothing is chosen when the dialog opens, so there is nothing to assign even when pilots are
    // listed.
    QVERIFY(!f.button("assignButton")->isEnabled());
    QCOMPARE(f.dialog->findChild<PlainLabel *>(QStringLiteral("pilotAssignmentSerial"))->text(),
             QStringLiteral("The device with serial number AV2-000742 is not assigned to any pilot."));
    // A click outside does not close it.
    QTest::mouseClick(f.dialog, Qt::LeftButton, {}, QPoint(3, 3));
    QVERIFY(f.dialog->isVisible());
    if (!rows.isEmpty()) {
        // In the second data row the last pilot is an empty object. It can be chosen and enables
        // the button all the same; the missing number is refused only when Assign is pressed, as
        // failures() checks.
        f.choose(rows.size() - 1);
        QVERIFY(f.button("assignButton")->isEnabled());
    }
    f.click(f.dialog, "closeButton");
    QTRY_VERIFY(f.closed);
}

void TstPilotAssignmentDialog::modelLetter_data()
{
    QTest::addColumn<QByteArray>("pilot");
    QTest::addColumn<QString>("letter");
    QTest::newRow("no models key") << QByteArray(R"({"pilot_number":"1"})") << "A";
    QTest::newRow("empty list") << QByteArray(R"({"models":[]})") << "A";
    QTest::newRow("two loggers") << QByteArray(R"({"models":["a","b"]})") << "C";
    // The letter is "A" moved on by the number of entries in models. With 26 entries that is 65 +
    // 26 = 91, the code of "[", since nothing wraps round or stops at Z. Numbers count as entries
    // just as strings do.
    QTest::newRow("past Z stays as it comes") << QByteArray(R"({"models":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26]})")
                                              << "[";
}

void TstPilotAssignmentDialog::modelLetter()
{
    QFETCH(QByteArray, pilot);
    QFETCH(QString, letter);
    // The function needs only the pilot's JSON object, so this test opens no dialog and needs no
    // cloud.
    QCOMPARE(PilotAssignmentDialog::modelIdFor(QJsonDocument::fromJson(pilot).object()), letter);
}

void TstPilotAssignmentDialog::conflictList_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("list");
    // The number is a JSON number here and text in the next row, and both must read "(#12)".
    QTest::newRow("one pilot") << QByteArray(R"({"conflict_pilots":[{"name":"Ana","pilot_number":12}]})") << "Ana (#12)";
    QTest::newRow("two, one without a name")
        << QByteArray(R"({"conflict_pilots":[{"name":"Ana","pilot_number":"12"},{"pilot_number":7}]})")
        << "Ana (#12), ? (#7)";
    // A conflict answer without the pilots' list still opens the conflict dialog, with nothing
    // between the two parts of the message.
    QTest::newRow("no list") << QByteArray(R"({"error":"conflict"})") << "";
}

void TstPilotAssignmentDialog::conflictList()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, list);
    DialogFixture f;
    // The status 409 makes this a conflict and not a failure: it gets a dialog of its own, while
    // other errors go to the snack bar.
    f.cloud.on("POST", QStringLiteral("/api/pilots/models"), FakeCloudServer::json(reply, 409));
    f.choose(0);
    f.click(f.dialog, "assignButton");
    AppDialog *conflict = nullptr;
    // QTRY_VERIFY repeats the whole expression, so the assignment runs until the dialog turns up
    // and the pointer keeps the last result. The inner parentheses mark the assignment as meant.
    QTRY_VERIFY((conflict = f.CompetitionUiFixture::dialog("assignConflictDialog")));
    QCOMPARE(conflict->findChild<PlainLabel *>(QStringLiteral("conflictMessage"))->text(),
             QStringLiteral("This device is already assigned to: ") + list
                 + QStringLiteral(". Reassignment must be done from Nimbra."));
    // Checked while the conflict dialog is still open: the job is over with the cloud's answer and
    // does not wait for the user to read it.
    QVERIFY(!f.dialog->isBusy());
    f.click(conflict, "closeConflictButton");
    QTRY_VERIFY(!f.CompetitionUiFixture::dialog("assignConflictDialog"));
    QVERIFY(f.dialog && f.dialog->isVisible());
    // The choice survives the conflict, so the button is on again without another click on a row.
    QVERIFY(f.button("assignButton")->isEnabled());
    QCOMPARE(f.snack(), QString());
}

void TstPilotAssignmentDialog::assigns()
{
    DialogFixture f;
    // Two different addresses are involved: the assignment goes to /api/pilots/models, and the
    // list is then fetched again from /api/pilots. Both replies must be set before the click that
    // starts the chain.
    f.cloud.on("POST", QStringLiteral("/api/pilots/models"), FakeCloudServer::json(R"({"ok":true})"));
    // The lookup after the assignment finds the logger in the refreshed list.
    f.cloud.on("POST", QStringLiteral("/api/pilots"),
               FakeCloudServer::json(R"([{"FirstName":"Ana","LastName":"Bravo","pilot_number":"12",
                                         "models":["AV2-1","AV2-2","AV2-000742"]}])"));
    f.choose(0);
    QCOMPARE(f.chosenRows(), (QList<bool>{true, false}));
    f.click(f.dialog, "assignButton");
    QTRY_VERIFY(f.closed);
    QCOMPARE(f.snack(), QStringLiteral("Device assigned successfully"));
    const auto requests = f.cloud.requestsTo("POST", QStringLiteral("/api/pilots/models"));
    QCOMPARE(requests.size(), 1);
    // Compared as raw bytes, so the order of the keys and the types count as well: the pilot
    // number goes out as text. The model id is C because Ana already has two loggers, A and B
    // being taken by count.
    QCOMPARE(requests.first().body,
             QByteArray(R"({"comp_id":"17","comp_uuid":"u-17","pilot_number":"12","model_id":"C","overwrite":false,)"
                        R"("device_name":"Altrova","device_serial_number":"AV2-000742"})"));
    // Before the assignment no pilot in the list had AV2-000742, so number and name can come only
    // from the list fetched afterwards.
    QCOMPARE(f.api().pilotNumber(), std::optional<QString>(QStringLiteral("12")));
    QCOMPARE(f.api().pilotName(), std::optional<QString>(QStringLiteral("Bravo, Ana")));
}

void TstPilotAssignmentDialog::failures_data()
{
    QTest::addColumn<bool>("withCode");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("snack"); // %1: the cloud's base URL
    QTest::addColumn<int>("requests");
    QTest::newRow("cloud answers 500")
        << true << 0
        << "Error assigning: Exception: Network error updating pilot model: Bad response (status 500) "
           "[%1/api/pilots/models]"
        << 1;
    // Zero requests means that the missing data is noticed before the cloud is asked. Here the
    // competition has no code; in the next row the second pilot has no pilot_number.
    QTest::newRow("no competition code") << false << 0
                                         << "Error assigning: Exception: Faltan datos para la asignación" << 0;
    QTest::newRow("pilot without a number") << true << 1
                                            << "Error assigning: Exception: Faltan datos para la asignación" << 0;
}

void TstPilotAssignmentDialog::failures()
{
    QFETCH(bool, withCode);
    QFETCH(int, row);
    QFETCH(QString, snack);
    QFETCH(int, requests);
    DialogFixture f(R"([{"LastName":"Bravo","pilot_number":"12"},{"LastName":"Rossi"}])",
                    withCode ? std::optional<QString>(QStringLiteral("u-17")) : std::nullopt);
    // The reply is set for the rows that expect no request too, so a request sent by mistake would
    // be answered and counted.
    f.cloud.on("POST", QStringLiteral("/api/pilots/models"), FakeCloudServer::json("{}", 500));
    f.choose(row);
    f.click(f.dialog, "assignButton");
    // The base URL belongs to this fixture's server and is known only now. The text goes through
    // arg() only when it has a %1, since Qt prints a warning for an argument without a place.
    QTRY_COMPARE(f.snack(), snack.contains(QLatin1String("%1")) ? snack.arg(f.cloud.baseUrl()) : snack);
    QVERIFY(f.dialog && f.dialog->isVisible());
    QVERIFY(!f.dialog->isBusy());
    QVERIFY(f.button("closeButton")->isEnabled());
    // Counted after the snack has shown, when the attempt is over, so a zero here does not merely
    // mean that the request was still on its way.
    QCOMPARE(f.cloud.requestsTo("POST", QStringLiteral("/api/pilots/models")).size(), requests);
    QVERIFY(!f.api().pilotNumber());
}

void TstPilotAssignmentDialog::closedDuringTheRequest()
{
    DialogFixture f;
    FakeCloudServer::Reply held = FakeCloudServer::json(R"({"ok":true})");
    // With a pause set, the cloud holds the reply until release(), which keeps the dialog in the
    // middle of its job for as long as the test needs.
    held.pauses = {0};
    f.cloud.on("POST", QStringLiteral("/api/pilots/models"), held);
    f.choose(0);
    f.click(f.dialog, "assignButton");
    // Once the reply counts as paused, the request has reached the cloud and the step is waiting
    // for it. The checks on busy and on the disabled buttons rely on that.
    QTRY_COMPARE(f.cloud.pausedReplies(), 1);
    QVERIFY(f.dialog->isBusy());
    QVERIFY(!f.button("closeButton")->isEnabled());
    QVERIFY(!f.button("refreshPilotsButton")->isEnabled());
    // The screen under it goes: every dialog of the window closes.
    closeOpenDialogs(f.window.get());
    QTRY_VERIFY(f.closed);
    // Released only after the dialog has closed, so the waiting step goes on with its dialog gone.
    // That order is the case under test.
    f.cloud.release();
    QTRY_COMPARE(f.cloud.pausedReplies(), 0);
    // There is no condition to wait for when nothing should happen, so the event loop gets some
    // time in which a wrong lookup or message would appear.
    QTest::qWait(100);
    // No pilot lookup and nothing shown.
    QVERIFY(f.cloud.requestsTo("POST", QStringLiteral("/api/pilots")).isEmpty());
    QCOMPARE(f.snack(), QString());
    QVERIFY(!f.api().pilotNumber());
}

void TstPilotAssignmentDialog::refreshKeepsTheChoiceByNumber()
{
    DialogFixture f;
    f.choose(1); // Rossi, number 4, no logger yet
    // The refreshed list names Rossi again, now with one logger, and in another place.
    f.cloud.on("POST", QStringLiteral("/api/pilots"),
               FakeCloudServer::json(R"([{"LastName":"Verdi","pilot_number":"9"},
                                         {"FirstName":"Luca","LastName":"Rossi","pilot_number":4,"models":["AV2-7"]}])"));
    LogCapture capture;
    f.click(f.dialog, "refreshPilotsButton");
    QTRY_VERIFY(!f.dialog->isBusy());
    QCOMPARE(f.rowTexts(), (QStringList{"Verdi|Number: 9", "Rossi, Luca|Number: 4"}));
    QCOMPARE(f.chosenRows(), (QList<bool>{false, true}));
    // Luca's list grew from no logger to one, so the size shows that the chosen pilot is now the
    // object from the new list and not the one clicked at first.
    QCOMPARE(f.dialog->selectedPilot()->value(QStringLiteral("models")).toArray().size(), 1);

    // Another refresh without that pilot: the old map stays chosen, no row shows it.
    f.cloud.on("POST", QStringLiteral("/api/pilots"), FakeCloudServer::json(R"([{"LastName":"Verdi","pilot_number":"9"}])"));
    f.click(f.dialog, "refreshPilotsButton");
    QTRY_VERIFY(!f.dialog->isBusy());
    QTRY_COMPARE(f.rowTexts(), QStringList{"Verdi|Number: 9"});
    // No other row takes over the choice when the chosen pilot is missing from the new list.
    QCOMPARE(f.chosenRows(), QList<bool>{false});
    // A conflict answer leaves the assignment dialog open, which the failing refresh further down
    // needs.
    f.cloud.on("POST", QStringLiteral("/api/pilots/models"), FakeCloudServer::json("{}", 409));
    f.click(f.dialog, "assignButton");
    QTRY_COMPARE(f.cloud.requestsTo("POST", QStringLiteral("/api/pilots/models")).size(), 1);
    const QJsonObject sent = f.bodyOf(f.cloud.requestsTo("POST", QStringLiteral("/api/pilots/models")).first());
    // The kept pilot is the one from the first refresh. His number 4 goes out as text, and his one
    // logger moves the letter from A to B; the pilot as first clicked, without loggers, would have
    // given A.
    QCOMPARE(sent.value(QStringLiteral("pilot_number")).toString(), QStringLiteral("4"));
    QCOMPARE(sent.value(QStringLiteral("model_id")).toString(), QStringLiteral("B"));

    // A failing refresh leaves the list and writes one line.
    AppDialog *conflict = nullptr;
    QTRY_VERIFY((conflict = f.CompetitionUiFixture::dialog("assignConflictDialog")));
    // The conflict dialog lies over the assignment dialog and has to go before the next refresh is
    // clicked.
    f.click(conflict, "closeConflictButton");
    f.cloud.on("POST", QStringLiteral("/api/pilots"), FakeCloudServer::json("{}", 500));
    // Drops the lines of the earlier steps, so the count of one below belongs to this refresh
    // alone.
    capture.clear();
    f.click(f.dialog, "refreshPilotsButton");
    QTRY_VERIFY(!f.dialog->isBusy());
    QCOMPARE(f.rowTexts(), QStringList{"Verdi|Number: 9"});
    const QStringList lines = capture.all().filter(QStringLiteral("Error refreshing pilots: "));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("Error refreshing pilots: Exception: Network error fetching pilots: ")),
             qPrintable(lines.first()));
}

void TstPilotAssignmentDialog::refreshWithoutCode()
{
    DialogFixture f(kPilots, std::nullopt);
    f.click(f.dialog, "refreshPilotsButton");
    // Checked without waiting: with no competition code the refresh has nothing to ask for and
    // ends at once, leaving its button on.
    QVERIFY(!f.dialog->isBusy());
    QVERIFY(f.button("refreshPilotsButton")->isEnabled());
    QTest::qWait(50);
    // Looks at every request since the fixture was made, so it also shows that opening the dialog
    // with a list already loaded asks the cloud nothing.
    QVERIFY(f.cloud.requests().isEmpty());
}

void TstPilotAssignmentDialog::refreshForACompetitionNoLongerChosen()
{
    DialogFixture f;
    FakeCloudServer::Reply held = FakeCloudServer::json(R"([{"LastName":"Verdi","pilot_number":"9","models":[]}])");
    held.pauses = {0};
    f.cloud.on("POST", QStringLiteral("/api/pilots"), held);
    f.click(f.dialog, "refreshPilotsButton");
    // The request for competition 17 must be out before the selection changes; otherwise the
    // refresh would simply ask for 18.
    QTRY_COMPARE(f.cloud.pausedReplies(), 1);
    // Competition 18 chosen meanwhile, with its own pilots.
    f.selectCompetition(QStringLiteral("18"), QStringLiteral("u-18"));
    const QList<QJsonObject> of18 = f.pilotsOf(R"([{"LastName":"Bianchi","pilot_number":"2","models":[]}])");
    // Stored while the old reply is still held, so that a late list for 17 would have something to
    // overwrite.
    f.api().setPilotsList(of18, QStringLiteral("18"));
    f.cloud.release();
    QTRY_VERIFY(!f.dialog->isBusy());
    // Competition 17's list came too late: 18's stays, and only its pilots are offered.
    QCOMPARE(f.api().pilotsIn(QStringLiteral("18")), of18);
    // After the refresh the dialog draws the list of the competition chosen now, even though its
    // own request was for another one.
    QCOMPARE(f.rowTexts(), QStringList{"Bianchi|Number: 2"});
}

namespace {
bool drawn(QWidget *dialog, const char *name)
{
    // A child that does not exist counts as not drawn, like a hidden one, so the tests do not
    // depend on which of the two the dialog does. isVisibleTo() asks about the child within the
    // dialog, whether or not the dialog itself is on screen.
    QWidget *w = dialog->findChild<QWidget *>(QString::fromLatin1(name));
    return w && w->isVisibleTo(dialog);
}

// The title, the dialog's first text.
QString titleOf(QWidget *dialog)
{
    // Relies on the order of the children: the title has to stay the first PlainLabel found under
    // the dialog, and there must be at least one.
    return dialog->findChildren<PlainLabel *>().first()->text();
}
} // namespace

// Opened while the competition's pilots load (the card tapped meanwhile):
// nothing is offered until the list is in, then the dialog draws what it says.
void TstPilotAssignmentDialog::followsTheListWhenItArrives_data()
{
    QTest::addColumn<QString>("outcome");
    QTest::newRow("the logger is a pilot's") << "listed";
    QTest::newRow("the logger is no pilot's") << "unlisted";
    QTest::newRow("the load fails") << "fails";
    QTest::newRow("nothing loaded before: the dialog asks") << "asked";
}

void TstPilotAssignmentDialog::followsTheListWhenItArrives()
{
    QFETCH(QString, outcome);
    // The failing case carries a full list of pilots with its status 500, so the status has to
    // decide and not the body. The "asked" case gets the same reply as "unlisted"; they differ
    // only in who starts the load.
    FakeCloudServer::Reply reply = FakeCloudServer::json(
        outcome == "listed" ? QByteArray(R"([{"FirstName":"Ana","LastName":"Bravo","pilot_number":"12","models":["AV2-000742"]}])")
                            : kPilots,
        outcome == "fails" ? 500 : 200);
    reply.pauses = {0};
    // The null list leaves the competition without pilots, and the callback runs before the dialog
    // opens. So the load is already waiting when the dialog appears, except in the "asked" case,
    // where the dialog has to start it.
    DialogFixture f(QByteArray(), QStringLiteral("u-17"), [&](DialogFixture &fixture) {
        fixture.cloud.on("POST", QStringLiteral("/api/pilots"), reply);
        // As the competition tab's choice loads them.
        if (outcome != "asked")
            fixture.api().loadPilots(fixture.nimbra(), fixture.settings(), ApiService::PilotsFetch::fresh);
    });
    QVERIFY(f.dialog);
    // One held request in each of the four cases, whether the test or the dialog made it.
    QTRY_COMPARE(f.cloud.pausedReplies(), 1);
    QVERIFY(drawn(f.dialog, "pilotsLoadingView"));
    // Whether the logger is a pilot's is not known yet: a neutral title, no
    // word of it being nobody's.
    QCOMPARE(titleOf(f.dialog), QStringLiteral("Pilot assignment"));
    QVERIFY(!drawn(f.dialog, "pilotAssignmentSerial"));
    QVERIFY(!drawn(f.dialog, "noPilotsLabel"));
    QVERIFY(f.rows().isEmpty());
    QVERIFY(!f.button("assignButton")->isEnabled());
    QVERIFY(!f.button("refreshPilotsButton")->isEnabled());
    // Waiting for the list does not keep the user in the dialog, unlike an assignment under way,
    // which turns this button off.
    QVERIFY(f.button("closeButton")->isEnabled());

    f.cloud.release();
    QTRY_VERIFY(!drawn(f.dialog, "pilotsLoadingView"));
    // Still one request: the dialog joins a load that is already running and does not start a
    // second one.
    QCOMPARE(f.cloud.requestsTo("POST", QStringLiteral("/api/pilots")).size(), 1);
    if (outcome == "listed") {
        // The logger has its pilot: no offer to assign it to another.
        QVERIFY(f.dialog->showsAssigned());
        // The loaded list does hold a pilot, but with the logger already his there is no choice to
        // offer.
        QVERIFY(f.rows().isEmpty());
        QVERIFY(!drawn(f.dialog, "assignButton"));
        QVERIFY(!drawn(f.dialog, "pilotAssignmentSerial"));
        QCOMPARE(f.dialog->findChild<PlainLabel *>(QStringLiteral("pilotAssignedText"))->text(),
                 QStringLiteral("This device is already assigned to: Bravo, Ana (#12). Reassignment must be done from Nimbra."));
        QCOMPARE(f.api().pilotNumber(), std::optional<QString>(QStringLiteral("12")));
    } else if (outcome == "fails") {
        QCOMPARE(titleOf(f.dialog), QStringLiteral("Pilot assignment"));
        QVERIFY(!drawn(f.dialog, "pilotAssignmentSerial"));
        QVERIFY(drawn(f.dialog, "pilotsFailureHeading"));
        QCOMPARE(f.dialog->findChild<PlainLabel *>(QStringLiteral("pilotsFailureHeading"))->text(),
                 QStringLiteral("Error loading pilots"));
        QVERIFY(f.dialog->findChild<PlainLabel *>(QStringLiteral("pilotsFailureText"))
                    ->text()
                    .startsWith(QStringLiteral("Exception: Network error fetching pilots: ")));
        QVERIFY(!drawn(f.dialog, "noPilotsLabel"));
        // The way to try again.
        QVERIFY(f.button("refreshPilotsButton")->isEnabled());
        // Takes the place of the held 500 reply, so the second try gets both pilots without a
        // pause.
        f.cloud.on("POST", QStringLiteral("/api/pilots"), FakeCloudServer::json(kPilots));
        f.click(f.dialog, "refreshPilotsButton");
        QTRY_COMPARE(f.rows().size(), 2);
        QVERIFY(!drawn(f.dialog, "pilotsFailureHeading"));
        QCOMPARE(titleOf(f.dialog), QStringLiteral("Unassigned Device"));
        QVERIFY(drawn(f.dialog, "pilotAssignmentSerial"));
    } else {
        // A list that loaded says it: the logger is nobody's.
        QCOMPARE(titleOf(f.dialog), QStringLiteral("Unassigned Device"));
        QVERIFY(drawn(f.dialog, "pilotAssignmentSerial"));
        QCOMPARE(f.rows().size(), 2);
        QVERIFY(!f.dialog->showsAssigned());
        f.choose(1);
        QVERIFY(f.button("assignButton")->isEnabled());
    }
}

// A job disables the dialog's buttons; when it ends the keyboard is back in
// the dialog (Esc closes it), and while it runs Esc waits as Cancel does.
void TstPilotAssignmentDialog::keyboardBackAfterTheJob_data()
{
    QTest::addColumn<QString>("job");
    QTest::newRow("an assignment that fails") << "fails";
    QTest::newRow("an assignment refused (conflict)") << "conflict";
    QTest::newRow("a refresh") << "refresh";
}

void TstPilotAssignmentDialog::keyboardBackAfterTheJob()
{
    QFETCH(QString, job);
    DialogFixture f;
    // QApplication::focusWidget() is null while no window of the application is active, so the
    // focus checks need this window active first.
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    FakeCloudServer::Reply reply = FakeCloudServer::json(job == "conflict" ? R"({"conflict_pilots":[]})" : "{}",
                                                         job == "conflict" ? 409 : 500);
    if (job == "refresh")
        reply = FakeCloudServer::json(kPilots);
    // Set after the refresh case has replaced the whole reply, which would otherwise lose the
    // pause.
    reply.pauses = {0};
    f.cloud.on("POST", job == "refresh" ? QStringLiteral("/api/pilots") : QStringLiteral("/api/pilots/models"), reply);
    f.choose(0);
    const char *button = job == "refresh" ? "refreshPilotsButton" : "assignButton";
    // The job is started from the keyboard, so there is a known place for the focus to return to:
    // the button that started it.
    f.button(button)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(f.button(button), Qt::Key_Space);
    QTRY_COMPARE(f.cloud.pausedReplies(), 1);
    QVERIFY(f.dialog->isBusy());
    // Not on the page below the dialog while its buttons are off; Esc waits.
    QWidget *focus = QApplication::focusWidget();
    // The disabled button cannot keep the focus. It may rest on the dialog itself or on any child,
    // but must not fall to the page below.
    QVERIFY(focus && (focus == f.dialog || f.dialog->isAncestorOf(focus)));
    QTest::keyClick(focus, Qt::Key_Escape);
    QVERIFY(f.dialog && f.dialog->isVisible());

    f.cloud.release();
    QTRY_VERIFY(!f.dialog->isBusy());
    // The conflict dialog has the keyboard while it is open, so it must be closed before the focus
    // can be back on the button.
    if (job == "conflict") {
        AppDialog *conflict = nullptr;
        QTRY_VERIFY((conflict = f.CompetitionUiFixture::dialog("assignConflictDialog")));
        f.click(conflict, "closeConflictButton");
        QTRY_VERIFY(!f.CompetitionUiFixture::dialog("assignConflictDialog"));
    }
    QTRY_VERIFY(QApplication::focusWidget() && f.dialog->isAncestorOf(QApplication::focusWidget()));
    // The focus has to return to the very button that started the job, not just to somewhere in
    // the dialog.
    QCOMPARE(QApplication::focusWidget(), f.button(button));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(f.closed);
}

// Busy is the step's: it ends with the step, also when the dialog was hidden meanwhile.
void TstPilotAssignmentDialog::busyEndsWithTheStep()
{
    DialogFixture f;
    FakeCloudServer::Reply held = FakeCloudServer::json(kPilots);
    held.pauses = {0};
    f.cloud.on("POST", QStringLiteral("/api/pilots"), held);
    f.click(f.dialog, "refreshPilotsButton");
    QTRY_COMPARE(f.cloud.pausedReplies(), 1);
    QVERIFY(f.dialog->isBusy());
    // Hidden, not closed: the dialog and its step live on, and the step must still clear the busy
    // state that it set.
    f.dialog->hide();
    f.cloud.release();
    QTRY_COMPARE(f.cloud.pausedReplies(), 0);
    // A separate wait, because the line before tells only that the cloud has let go of the reply,
    // not that the step has dealt with it.
    QTRY_VERIFY(!f.dialog->isBusy());
    // QWidget is named because the dialog's own static show(), which takes arguments, hides the
    // plain one.
    f.dialog->QWidget::show();
    QVERIFY(f.button("refreshPilotsButton")->isEnabled());
    QVERIFY(f.button("closeButton")->isEnabled());
    f.click(f.dialog, "closeButton");
    QTRY_VERIFY(f.closed);
}

// The test class is declared in a .cpp file with Q_OBJECT, so the moc output has to be included at
// the end, after the class is known.
QTEST_MAIN(TstPilotAssignmentDialog)
#include "tst_pilot_assignment_dialog.moc"
