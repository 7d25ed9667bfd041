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

struct ViewFixture : CompetitionUiFixture {
    QPointer<CompetitionView> view;
    int done = 0;

    void open()
    {
        view = show(new CompetitionView(registry(), [this] { ++done; }));
    }
    QList<QWidget *> rows() const { return view->findChildren<QWidget *>(QStringLiteral("competitionRow")); }
    QStringList rowNames() const
    {
        QStringList out;
        for (QWidget *row : rows())
            if (row->isVisible())
                out << row->findChild<ElidedLabel *>(QStringLiteral("competitionName"))->text() + u'|'
                           + row->findChild<PlainLabel *>(QStringLiteral("competitionPlace"))->text();
        return out;
    }
    void tapRow(int i)
    {
        QList<QWidget *> visible;
        for (QWidget *row : rows())
            if (row->isVisible())
                visible << row;
        QVERIFY(i < visible.size());
        QTest::mouseClick(visible[i], Qt::LeftButton, {}, QPoint(20, 10));
    }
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

enum class Answer { cancel, outside, escape, emptyConfirm, code, codeWithEnter };
} // namespace
Q_DECLARE_METATYPE(Answer)
Q_DECLARE_METATYPE(std::optional<QString>)

class TstCompetitionView : public QObject {
    Q_OBJECT
private slots:
    void firstOpenLoads();
    void storedCompetitionShowsItsCard();
    void codeDialog_data();
    void codeDialog();
    void selectionLooksThePilotUp_data();
    void selectionLooksThePilotUp();
    void removeThenFailingReload();
    void changeWithNoCompetitionsShowsTheCard();
};

void TstCompetitionView::firstOpenLoads()
{
    ViewFixture f;
    f.cloud.on("GET", QStringLiteral("/api/list"), FakeCloudServer::json(kList));
    f.open();
    QTRY_COMPARE(f.rowNames(), (QStringList{"F5J Spring Cup|Lucca - 2026-04-12", "ALES Open|Gorizia - 2026-05-01"}));
    QCOMPARE(f.cloud.requestsTo("GET", QStringLiteral("/api/list")).size(), 1);
    QVERIFY(f.shown<PlainLabel>("selectCompetitionHeading"));
    QVERIFY(f.view->showsList());
}

void TstCompetitionView::storedCompetitionShowsItsCard()
{
    ViewFixture f;
    f.selectCompetition(QStringLiteral("17"), QStringLiteral("u-17"));
    f.open();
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
    QTest::addColumn<std::optional<QString>>("storedBefore");
    QTest::addColumn<std::optional<QString>>("storedAfter");
    QTest::addColumn<QString>("snack");
    using T = std::optional<QString>;
    const QString notUpdated = QStringLiteral("Code not updated");
    const QString scanned = QStringLiteral("Code scanned successfully");
    QTest::newRow("cancel, no code stored") << Answer::cancel << T() << T() << notUpdated;
    QTest::newRow("cancel keeps the stored code") << Answer::cancel << T("old") << T("old") << notUpdated;
    QTest::newRow("click outside") << Answer::outside << T("old") << T("old") << notUpdated;
    QTest::newRow("escape") << Answer::escape << T() << T() << notUpdated;
    QTest::newRow("confirmed empty") << Answer::emptyConfirm << T("old") << T("old") << notUpdated;
    QTest::newRow("code, trimmed") << Answer::code << T("old") << T("ABC") << scanned;
    QTest::newRow("code by Enter") << Answer::codeWithEnter << T() << T("ABC") << scanned;
}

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
    if (storedBefore)
        f.click(f.view, "changeCompetitionButton");
    QTRY_COMPARE(f.rowNames().size(), 2);
    f.tapRow(0);
    AppDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = f.dialog("competitionCodeDialog")));
    QLineEdit *edit = dialog->findChild<TextField *>(QStringLiteral("competitionCodeField"))->lineEdit();
    QTRY_VERIFY(edit->hasFocus());
    switch (answer) {
    case Answer::cancel: f.click(dialog, "cancelButton"); break;
    case Answer::outside: QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3)); break;
    case Answer::escape: QTest::keyClick(edit, Qt::Key_Escape); break;
    case Answer::emptyConfirm:
        QTest::keyClicks(edit, QStringLiteral("   "));
        f.click(dialog, "confirmButton");
        break;
    case Answer::code:
        QTest::keyClicks(edit, QStringLiteral("  ABC "));
        f.click(dialog, "confirmButton");
        break;
    case Answer::codeWithEnter:
        QTest::keyClicks(edit, QStringLiteral("ABC"));
        QTest::keyClick(edit, Qt::Key_Return);
        break;
    }
    QTRY_COMPARE(f.snack(), snack);
    QTRY_VERIFY(!f.view->showsList());
    // The competition is chosen either way.
    QCOMPARE(f.settings().competitionId(), std::optional<QString>(QStringLiteral("31")));
    QCOMPARE(f.settings().competitionName(), std::optional<QString>(QStringLiteral("F5J Spring Cup")));
    QCOMPARE(f.settings().competitionUuid(), storedAfter);
    const auto pilotRequests = f.cloud.requestsTo("POST", QStringLiteral("/api/pilots"));
    QCOMPARE(pilotRequests.size(), storedAfter ? 1 : 0);
    if (storedAfter)
        QCOMPARE(f.bodyOf(pilotRequests.first()).value(QStringLiteral("comp_uuid")).toString(), *storedAfter);
    QCOMPARE(f.shown<PlainLabel>("activeCompetitionName")->text(), QStringLiteral("F5J Spring Cup"));
    // No logger: nothing to assign.
    QVERIFY(!f.dialog("pilotAssignmentDialog"));
    QVERIFY(f.api().pilots().isEmpty());
}

void TstCompetitionView::selectionLooksThePilotUp_data()
{
    QTest::addColumn<QByteArray>("pilots");
    QTest::addColumn<bool>("dialogOpens");
    QTest::addColumn<std::optional<QString>>("pilotNumber");
    QTest::newRow("logger in a pilot's models") << QByteArray(R"([{"LastName":"Rossi","pilot_number":"4","models":["AV2-000742"]}])")
                                                << false << std::optional<QString>(QStringLiteral("4"));
    QTest::newRow("logger of no pilot") << QByteArray(R"([{"LastName":"Rossi","pilot_number":"4","models":["AV2-1"]}])")
                                        << true << std::optional<QString>();
}

void TstCompetitionView::selectionLooksThePilotUp()
{
    QFETCH(QByteArray, pilots);
    QFETCH(bool, dialogOpens);
    QFETCH(std::optional<QString>, pilotNumber);
    ViewFixture f;
    blockingWait(f.settings().updateCompetitionMode(true));
    f.connectLogger();
    f.cloud.on("GET", QStringLiteral("/api/list"), FakeCloudServer::json(kList));
    f.cloud.on("POST", QStringLiteral("/api/pilots"), FakeCloudServer::json(pilots));
    f.open();
    QTRY_COMPARE(f.rowNames().size(), 2);
    f.tapRow(1);
    AppDialog *code = nullptr;
    QTRY_VERIFY((code = f.dialog("competitionCodeDialog")));
    QTest::keyClicks(code->findChild<TextField *>()->lineEdit(), QStringLiteral("K-2"));
    f.click(code, "confirmButton");
    if (dialogOpens) {
        PilotAssignmentDialog *assign = nullptr;
        QTRY_VERIFY((assign = f.dialog<PilotAssignmentDialog>("pilotAssignmentDialog")));
        QCOMPARE(assign->serial(), QStringLiteral("AV2-000742"));
        // The list stays until the assignment dialog has closed.
        QVERIFY(f.view->showsList());
        f.click(assign, "closeButton");
    }
    QTRY_VERIFY(!f.view->showsList());
    QCOMPARE(f.shown<PlainLabel>("activeCompetitionName")->text(), QStringLiteral("ALES Open"));
    QCOMPARE(f.api().pilotNumber(), pilotNumber);
    QCOMPARE(f.api().pilots().size(), 1);
}

void TstCompetitionView::removeThenFailingReload()
{
    ViewFixture f;
    f.selectCompetition(QStringLiteral("17"), QStringLiteral("u-17"));
    f.api().setPilotsList(f.pilotsOf(R"([{"LastName":"Rossi"}])"));
    f.cloud.on("GET", QStringLiteral("/api/list"), FakeCloudServer::json("{}", 500));
    f.open();
    f.click(f.view, "removeCompetitionButton");
    QTRY_VERIFY(f.shown<PlainLabel>("competitionsError"));
    QCOMPARE(f.shown<PlainLabel>("competitionsError")->text(),
             QStringLiteral("Exception: Network error fetching competitions: Bad response (status 500) [")
                 + f.cloud.baseUrl() + QStringLiteral("/api/list]"));
    QVERIFY(f.shown<QAbstractButton>("retryButton"));
    QTRY_VERIFY(!f.settings().competitionId());
    QVERIFY(!f.settings().competitionUuid());
    QVERIFY(f.api().pilots().isEmpty());

    // Retry reaches the list once the cloud answers.
    f.cloud.on("GET", QStringLiteral("/api/list"), FakeCloudServer::json(kList));
    f.click(f.view, "retryButton");
    QTRY_COMPARE(f.rowNames().size(), 2);
}

void TstCompetitionView::changeWithNoCompetitionsShowsTheCard()
{
    ViewFixture f;
    f.selectCompetition(QStringLiteral("17"), QStringLiteral("u-17"));
    f.cloud.on("GET", QStringLiteral("/api/list"), FakeCloudServer::json("[]"));
    f.open();
    f.click(f.view, "changeCompetitionButton");
    QTRY_COMPARE(f.cloud.requestsTo("GET", QStringLiteral("/api/list")).size(), 1);
    QTRY_VERIFY(!f.view->isLoading());
    QVERIFY(!f.view->showsList());
    QVERIFY(f.shown<PlainLabel>("activeCompetitionName"));

    // With nothing stored the empty view shows instead.
    blockingWait(f.settings().updateCompetition(std::nullopt, std::nullopt, std::nullopt));
    QTRY_VERIFY(f.shown<PlainLabel>("noCompetitionsLabel"));
    QCOMPARE(f.shown<PlainLabel>("noCompetitionsLabel")->text(), QStringLiteral("No competitions found"));
}

QTEST_MAIN(TstCompetitionView)
#include "tst_competition_view.moc"
