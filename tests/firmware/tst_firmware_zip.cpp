/*
 * Runs openFirmwareZip against archives built on the spot, with scripted answers in place of a
 * dialog and, in most tests, a fake secret store in place of the keyring. A test hands over the
 * archive bytes, a parent widget, a flag for password handling, a store and a prompt callback,
 * then compares the prompts shown, the passwords written and the archive that came back. Qt Test
 * calls init() and cleanup() around every data row, so no stored password or failure switch leaks
 * from one to the next. The password dialog itself is driven separately with simulated keys and
 * clicks.
 */
#include "views/firmware/firmware_zip.h"

#include "support/fake_secret_store.h"
#include "support/blocking_wait.h"
#include "support/log_capture.h"
#include "support/zip_fixtures.h"
#include "widgets/text_field.h"

#include <QApplication>
#include <QDirIterator>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTest>

namespace {
const QString kBeta1 = QStringLiteral("beta-1-pw");
const QString kBeta2 = QStringLiteral("beta-2-pw");
const QString kFw = QStringLiteral("F5J/AV_Fw_F5J_2.31.bin");
const QString kUi = QStringLiteral("UI_AV/AV_UI_1.10.bin");

enum class Kind { aes, zipCrypto, other, noBin, upperBin, mixed, unencrypted };

QByteArray archiveOf(Kind kind)
{
    // The read check in opensBetaArchives regenerates the image with the same size and seed
    // (30000, 11), so both places must change together.
    const ZipTree tree{{kFw, firmwareLikeBytes(30000, 11)}, {kUi, firmwareLikeBytes(9000, 12)}};
    switch (kind) {
    case Kind::aes: return makeZip(tree, "7z", {"-p" + kBeta1, "-mem=AES256"});
    case Kind::zipCrypto: return makeZip(tree, "zip", {"-P", kBeta1});
    case Kind::other: return makeZip(tree, "7z", {"-p" + kBeta2, "-mem=AES128"});
    // Encrypted, but without any .bin entry; the rows using it expect whatever password comes
    // first to be accepted.
    case Kind::noBin: return makeZip({{"F5J/desc.en.txt", "Mode: F5J"}}, "zip", {"-P", kBeta1});
    case Kind::upperBin: return makeZip({{"F5J/AV_FW.BIN", "image"}}, "zip", {"-P", kBeta1});
    case Kind::unencrypted: return makeZip(tree, "zip", {});
    // Two runs on one output file: the first creates it with the plain kUi, the second appends kFw
    // encrypted. Swapping them would put the encrypted entry first and lose the case where a plain
    // .bin precedes it.
    case Kind::mixed: {
        QTemporaryDir dir;
        writeZipTree(dir.path(), tree);
        const QString out = dir.filePath("mixed.zip");
        runArchiver(dir.path(), "zip", {"-q", out, kUi});
        runArchiver(dir.path(), "zip", {"-q", "-P", kBeta1, out, kFw});
        QFile f(out);
        // The bytes are read before the temporary folder is removed on return. A failed open
        // yields an empty array, which opensBetaArchives rejects before using it.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    }
    return {};
}

// Answers the password prompts in order and records what each one showed.
struct ScriptedPrompt {
    // A nullopt entry stands for Cancel, while an empty string is a real answer. Once the list
    // runs out, further prompts are cancelled too, so an unexpected extra prompt ends the open and
    // shows up in the comparison of shown.
    QList<std::optional<QString>> answers;
    QStringList shown; // "error|initial" per prompt
    // Runs after the prompt is recorded and before its answer is given, which lets a test change
    // the screen while the question is pending.
    std::function<void()> whileOpen;

    ZipPasswordPrompt prompt()
    {
        // The callback captures this, so the ScriptedPrompt must outlive the open that uses it.
        return [this](QWidget *, QString errorText, QString initialText) -> QCoro::Task<std::optional<QString>> {
            shown << errorText + QLatin1Char('|') + initialText;
            if (whileOpen)
                whileOpen();
            co_return answers.isEmpty() ? std::nullopt : answers.takeFirst();
        };
    }
};

// Compared word for word with the error text handed to the prompt, so a change of wording there
// must be repeated here.
const QString kIncorrect = QStringLiteral("Incorrect password. Please try again.");

// Every file under the folder that holds the text.
QStringList filesHolding(const QString &folder, const QString &text)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        // Files that can't be opened are skipped, and the match is on raw UTF-8 bytes. An empty
        // text would match every readable file, so the caller leaves empty passwords out.
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text.toUtf8()))
            found << f.fileName();
    }
    return found;
}
} // namespace

// QFETCH and addColumn need these types known to the meta-type system, and the macro has to stand
// outside the anonymous namespace. QList of a declared element type needs no line of its own.
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestFirmwareZip : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> screen;
    FakeSecretStore secrets;

private slots:
    // Points QStandardPaths at test locations, so the later search for leaked passwords doesn't
    // scan the user's real configuration.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        screen = std::make_unique<QWidget>();
        screen->resize(600, 400);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        // A fresh store also clears the recorded reads and writes and the readFails and writeFails
        // switches.
        secrets = FakeSecretStore();
    }
    void cleanup() { screen.reset(); }

    void opensBetaArchives_data();
    void opensBetaArchives();
    void plainArchiveOpensWithoutAsking();
    void twoArchivesTakeTurnsInTheStore();
    void keyringFailuresDoNotStopTheOpen();
    void screenClosedWhileAskingGivesNothing();
    void systemStoreWithoutKeyringReadsAsNothingStored();
    void passwordDialog();
};

void TestFirmwareZip::opensBetaArchives_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<std::optional<QString>>("stored");
    QTest::addColumn<QList<std::optional<QString>>>("answers");
    // Null means that the open must give nothing; otherwise it is the password that the result
    // must carry.
    QTest::addColumn<std::optional<QString>>("opensWith");
    QTest::addColumn<QStringList>("prompts");
    QTest::addColumn<QStringList>("writes");
    using Answers = QList<std::optional<QString>>;
    const std::optional<QString> none;
    // Both halves of "error|initial" are blank, as expected for a first prompt with nothing to
    // prefill.
    const QString empty = QStringLiteral("|");
    // A stored password that works leads to no prompt and is not written back.
    QTest::newRow("stored hit, AES") << Kind::aes << std::optional(kBeta1) << Answers{} << std::optional(kBeta1)
                                     << QStringList{} << QStringList{};
    QTest::newRow("stored hit, ZipCrypto") << Kind::zipCrypto << std::optional(kBeta1) << Answers{}
                                           << std::optional(kBeta1) << QStringList{} << QStringList{};
    QTest::newRow("none stored") << Kind::aes << none << Answers{kBeta1} << std::optional(kBeta1)
                                 << QStringList{empty} << QStringList{kBeta1};
    // An empty stored string counts as nothing stored: the first prompt carries no error line,
    // unlike the row where an empty answer is typed and refused.
    QTest::newRow("empty stored") << Kind::aes << std::optional(QString()) << Answers{kBeta1} << std::optional(kBeta1)
                                  << QStringList{empty} << QStringList{kBeta1};
    // The stored "old-pw" fails silently and only prefills the first prompt. The answer "typo"
    // then fails, so the second prompt shows the error with "typo" kept, and only the password
    // that worked is written.
    QTest::newRow("stale: prefilled, then the error line")
        << Kind::aes << std::optional(QStringLiteral("old-pw")) << Answers{QStringLiteral("typo"), kBeta1}
        << std::optional(kBeta1) << QStringList{"|old-pw", kIncorrect + "|typo"} << QStringList{kBeta1};
    QTest::newRow("cancel") << Kind::aes << none << Answers{none} << none << QStringList{empty} << QStringList{};
    QTest::newRow("cancel after a wrong one") << Kind::aes << none << Answers{QStringLiteral("typo"), none} << none
                                              << QStringList{empty, kIncorrect + "|typo"} << QStringList{};
    QTest::newRow("an empty password is tried") << Kind::aes << none << Answers{QString(), kBeta1}
                                                << std::optional(kBeta1)
                                                << QStringList{empty, kIncorrect + "|"} << QStringList{kBeta1};
    QTest::newRow("no .bin: the stored one passes") << Kind::noBin << std::optional(QStringLiteral("any"))
                                                    << Answers{} << std::optional(QStringLiteral("any"))
                                                    << QStringList{} << QStringList{};
    // Accepting an empty answer still saves it, so writes holds one empty string rather than being
    // an empty list.
    QTest::newRow("no .bin: an empty first answer passes") << Kind::noBin << none << Answers{QString()}
                                                           << std::optional(QString()) << QStringList{empty}
                                                           << QStringList{QString()};
    // The entry is encrypted with kBeta1, yet "x" is accepted: an upper-case extension is not used
    // to prove a password.
    QTest::newRow(".BIN only passes any password") << Kind::upperBin << none << Answers{QStringLiteral("x")}
                                                   << std::optional(QStringLiteral("x")) << QStringList{empty}
                                                   << QStringList{"x"};
    QTest::newRow("not encrypted: any password") << Kind::unencrypted << none << Answers{QStringLiteral("x")}
                                                 << std::optional(QStringLiteral("x")) << QStringList{empty}
                                                 << QStringList{"x"};
    // The plain web UI comes first: the encrypted image must be the one proved.
    QTest::newRow("mixed: a wrong password is refused") << Kind::mixed << std::optional(QStringLiteral("old-pw"))
                                                        << Answers{QStringLiteral("typo"), kBeta1}
                                                        << std::optional(kBeta1)
                                                        << QStringList{"|old-pw", kIncorrect + "|typo"}
                                                        << QStringList{kBeta1};
}

void TestFirmwareZip::opensBetaArchives()
{
    QFETCH(Kind, kind);
    QFETCH(std::optional<QString>, stored);
    QFETCH(QList<std::optional<QString>>, answers);
    QFETCH(std::optional<QString>, opensWith);
    QFETCH(QStringList, prompts);
    QFETCH(QStringList, writes);
    const QByteArray zip = archiveOf(kind);
    QVERIFY(!zip.isEmpty());
    // Goes straight into the map, so that writes lists only what the open itself saved.
    if (stored)
        secrets.secrets.insert(kBetaZipPasswordKey, *stored);
    ScriptedPrompt prompt;
    prompt.answers = answers;

    const std::optional<FirmwareZip> opened =
        blockingWait(openFirmwareZip(zip, screen.get(), true, secrets, prompt.prompt()));
    QCOMPARE(prompt.shown, prompts);
    QCOMPARE(secrets.writes, writes);
    // Presence is compared first because the checks below dereference the result; the cancel rows
    // end here.
    QCOMPARE(opened.has_value(), opensWith.has_value());
    if (!opened)
        return;
    QCOMPARE(opened->password, opensWith);
    QCOMPARE(opened->archive.password(), opensWith);
    const int fw = opened->archive.indexOf(kFw);
    // The noBin and upperBin archives have no kFw entry, so only the other kinds have their
    // content compared.
    if (fw >= 0)
        QCOMPARE(opened->archive.read(fw), firmwareLikeBytes(30000, 11));
    // The clear text went to the secret store alone.
    if (!opensWith->isEmpty())
        QCOMPARE(filesHolding(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), *opensWith),
                 QStringList());
}

void TestFirmwareZip::plainArchiveOpensWithoutAsking()
{
    ScriptedPrompt prompt;
    const std::optional<FirmwareZip> opened =
        blockingWait(openFirmwareZip(archiveOf(Kind::mixed), screen.get(), false, secrets, prompt.prompt()));
    QVERIFY(opened);
    QCOMPARE(opened->password, std::nullopt);
    QCOMPARE(secrets.reads, 0);
    QVERIFY(prompt.shown.isEmpty());
    // Its damage reaches the caller.
    QVERIFY_THROWS_EXCEPTION(ArchiveException,
                             blockingWait(openFirmwareZip("not a zip", screen.get(), false, secrets, prompt.prompt())));
}

void TestFirmwareZip::twoArchivesTakeTurnsInTheStore()
{
    const QByteArray first = archiveOf(Kind::aes);
    const QByteArray second = archiveOf(Kind::other);
    ScriptedPrompt prompt;
    // The store has one slot for all archives. Saving kBeta2 replaces kBeta1, so the third open
    // finds the wrong password, asks again with kBeta2 prefilled and writes kBeta1 back.
    prompt.answers = {kBeta1, kBeta2, kBeta1};
    QVERIFY(blockingWait(openFirmwareZip(first, screen.get(), true, secrets, prompt.prompt())));
    QVERIFY(blockingWait(openFirmwareZip(second, screen.get(), true, secrets, prompt.prompt())));
    QCOMPARE(secrets.secrets.value(kBetaZipPasswordKey), kBeta2);
    QVERIFY(blockingWait(openFirmwareZip(first, screen.get(), true, secrets, prompt.prompt())));
    QCOMPARE(prompt.shown, (QStringList{"|", "|" + kBeta1, "|" + kBeta2}));
    QCOMPARE(secrets.writes, (QStringList{kBeta1, kBeta2, kBeta1}));
}

void TestFirmwareZip::keyringFailuresDoNotStopTheOpen()
{
    // Has to exist before the open, so that the failure lines are captured.
    LogCapture log;
    secrets.readFails = true;
    secrets.writeFails = true;
    ScriptedPrompt prompt;
    prompt.answers = {kBeta1};
    const std::optional<FirmwareZip> opened =
        blockingWait(openFirmwareZip(archiveOf(Kind::aes), screen.get(), true, secrets, prompt.prompt()));
    QVERIFY(opened);
    QCOMPARE(opened->password, std::optional(kBeta1));
    QCOMPARE(prompt.shown, QStringList{"|"});
    const QString lines = log.lines().join('\n');
    QVERIFY2(lines.contains("[BetaZip] stored password not available: Exception: No keyring available"),
             qPrintable(lines));
    QVERIFY2(lines.contains("[BetaZip] storing the password failed: Exception: The keyring refused the entry"),
             qPrintable(lines));
    // The failure messages must not carry the password that could not be saved.
    QVERIFY(!lines.contains(kBeta1));
}

void TestFirmwareZip::screenClosedWhileAskingGivesNothing()
{
    ScriptedPrompt prompt;
    prompt.answers = {kBeta1};
    // The answer that follows is the right password, so the empty result and the missing write
    // come from the hidden screen alone.
    prompt.whileOpen = [this] { screen->hide(); };
    const std::optional<FirmwareZip> opened =
        blockingWait(openFirmwareZip(archiveOf(Kind::aes), screen.get(), true, secrets, prompt.prompt()));
    QVERIFY(!opened);
    QVERIFY(secrets.writes.isEmpty());
}

// The system's credential store on a machine without a keyring (CI has no
// session bus): nothing stored, the dialog asks, the open still succeeds.
void TestFirmwareZip::systemStoreWithoutKeyringReadsAsNothingStored()
{
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("a session bus may hold a real keyring, which this test must not write to");
    LogCapture log;
    KeychainSecretStore keychain;
    ScriptedPrompt prompt;
    prompt.answers = {kBeta1};
    const std::optional<FirmwareZip> opened = blockingWait(
        openFirmwareZip(archiveOf(Kind::aes), screen.get(), true, keychain, prompt.prompt()), std::chrono::seconds(30));
    QVERIFY(opened);
    QCOMPARE(opened->password, std::optional(kBeta1));
    QCOMPARE(prompt.shown, QStringList{"|"});
    QVERIFY(!log.lines().join('\n').contains(kBeta1));
}

// The real dialog: focused hidden field, Enter submits, Escape and a click
// outside leave it open, Cancel gives nothing.
void TestFirmwareZip::passwordDialog()
{
    // The outer optional tells whether the dialog has finished, the inner one what it gave: null
    // for Cancel, a string for a submitted password.
    std::optional<std::optional<QString>> answer;
    // The coroutine stays suspended while the dialog is open and uses its captures afterwards, so
    // the lambda is kept in a named local that outlives it.
    const auto ask = [&](QString error, QString initial) -> QCoro::Task<void> {
        answer = co_await BetaZipPasswordDialog::ask(screen.get(), error, initial);
    };
    const auto dialog = [this]() -> BetaZipPasswordDialog * {
        // Only visible dialogs count, so one that is closed but not yet deleted is not mistaken
        // for the next.
        for (auto *d : screen->findChildren<BetaZipPasswordDialog *>())
            if (d->isVisible())
                return d;
        return nullptr;
    };

    // The task is kept rather than waited on, since the test must act on the dialog while the
    // coroutine is suspended.
    auto running = ask(kIncorrect, QStringLiteral("old-pw"));
    QTRY_VERIFY(dialog());
    BetaZipPasswordDialog *d = dialog();
    QLineEdit *edit = d->field()->lineEdit();
    QCOMPARE(edit->echoMode(), QLineEdit::Password);
    QCOMPARE(edit->text(), QStringLiteral("old-pw"));
    QCOMPARE(d->field()->errorText(), kIncorrect);
    QTRY_VERIFY(edit->hasFocus());
    QTest::keyClick(d, Qt::Key_Escape);
    QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(3, 3));
    // Delivers any pending events first, so that a close queued by the key or the click would be
    // noticed by the next check.
    QCoreApplication::processEvents();
    QVERIFY(d->isVisible());
    QVERIFY(!answer);
    // Typed keys would otherwise be added to the prefilled "old-pw".
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("typed pw"));
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_VERIFY(answer);
    QCOMPARE(*answer, std::optional<QString>(QStringLiteral("typed pw")));

    // Without the reset, the next wait for an answer would pass at once on the previous one.
    answer.reset();
    auto cancelled = ask(QString(), QString());
    QTRY_VERIFY(dialog());
    QVERIFY(dialog()->field()->errorText().isEmpty());
    QTest::mouseClick(dialog()->findChild<AppButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
    QTRY_VERIFY(answer);
    QCOMPARE(*answer, std::nullopt);

    answer.reset();
    auto confirmed = ask(QString(), QString());
    QTRY_VERIFY(dialog());
    QTest::mouseClick(dialog()->findChild<AppButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
    QTRY_VERIFY(answer);
    // Confirming a blank field gives an empty string, not null, so it remains distinct from Cancel
    // and can be tried as a password.
    QCOMPARE(*answer, std::optional<QString>(QString()));
}

// Supplies a main() with the QApplication that the widgets need. The moc include after it is
// required because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(TestFirmwareZip)
#include "tst_firmware_zip.moc"
