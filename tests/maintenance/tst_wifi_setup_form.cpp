// The Wi-Fi setup form in a plain window over the real device data service:
// the fake logger on loopback, or a fake Bluetooth link.
#include "support/device_form_fixture.h"
#include "support/log_capture.h"
#include "support/python_run.h"

#include "utils/async/completer.h"
#include "l10n/app_localizations.h"
#include "utils/failures.h"
#include "views/maintenance/wifi_setup_form.h"
#include "widgets/back_request.h"
#include "widgets/bottom_sheet.h"
#include "widgets/buttons.h"
#include "widgets/dialogs.h"
#include "widgets/text_field.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace {

// Plain-text config reply, one "name: value" per line, as the fake logger serves it. The name has
// 16 characters, more than the name field lets a user type (11), which nameFieldsTakeOnlyWhatFits
// relies on. It has no WiFiSSID line, so the first network comes from SSID unless a test appends
// one.
const QByteArray kConfig = "name_in_kesto: Glider number 12\nnick_in_kesto: GN\nSSID: Home\nWifiPass: h0me-pass\n"
                           "SSID1: Club\nWifiPass1: c1ub-pass\nTimeForConnect: 15\n";

// State for one test: the fake logger and window from the base, the callbacks' counters and the
// answer to the latest scan. Call serve() or fill in the Bluetooth replies, choose the link with
// useWifi() or useBluetooth(), then open(). The form's callbacks and seams capture this object, so
// it has to outlive the form.
struct FormFixture : DeviceFormFixture {
    // Calls of the form's leave callback; a failed load has to make exactly one.
    int back = 0;
    // Calls of the form's finished callback, which comes after OK in the restart dialog.
    int done = 0;
    // Every scan waits for the test to answer it.
    std::optional<Completer<QStringList>> scan;
    int openedSettings = 0;
    // Turns null once the form is deleted, so a test can wait for the deletion itself and not just
    // for the callback.
    QPointer<WifiSetupForm> form;

    // Registers the two routes the form uses over Wi-Fi. A test that needs another reply, such as
    // a held or cut one, registers that route again after this call.
    void serve(const QByteArray &config = kConfig)
    {
        http.on(QStringLiteral("AltrovaConfig"), FakeLoggerHttp::text(config));
        http.on(QStringLiteral("saveWifi"), FakeLoggerHttp::text("Saved, restarting"));
    }

    WifiSetupSeams seams()
    {
        WifiSetupSeams s;
        s.scanNetworks = [this]() -> QCoro::Task<QStringList> {
            // A new completer for each scan, replacing the one before. A test that still has to
            // answer an earlier scan must copy its completer before starting the next.
            scan.emplace();
            // The coroutine waits on its own copy, which shares the pending result with the
            // member. It therefore keeps waiting for its own scan even after a later one has
            // replaced the member.
            const Completer<QStringList> answer = *scan;
            co_return co_await answer;
        };
        s.openAppSettings = [this] { ++openedSettings; };
        return s;
    }

    // Shows the form (the host deletes it when it calls back).
    WifiSetupForm *openForm(QSize size = {900, 900})
    {
        show<WifiSetupForm>(
            [this](QWidget *w) {
                // Stored in the member inside the factory, before the form is shown, because the
                // leave callback below reaches the form through it.
                form = new WifiSetupForm(
                    shell.registry,
                    [this] {
                        ++back;
                        // The form calls this from its own code, so a direct delete would destroy
                        // it while that code still runs. deleteLater waits for the event loop.
                        form->deleteLater();
                    },
                    [this] { ++done; }, w, seams());
                return form.data();
            },
            size);
        return form;
    }
    // For tests that need the loaded values. It checks the pointer first, since a failed load
    // deletes the form. Tests of such a failure call openForm() and wait for the callback instead.
    bool open(QSize size = {900, 900})
    {
        openForm(size);
        return waitFor([this] { return form && !form->isLoading(); });
    }

    static QLineEdit *edit(TextField *field) { return field->lineEdit(); }
    // Typed key by key, characters outside ASCII included (QTest::keyClicks takes ASCII only).
    static void type(QWidget *w, const QString &text)
    {
        for (QChar c : text) {
            // A line edit inserts the event's text and not its key code, so an unknown key is
            // enough. Each QChar is one press, which means a character outside the basic plane
            // would arrive as two halves.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(w, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(w, &release);
        }
    }
    // The first posted form, decoded with a list per name, so an emptied field reads [""] and not
    // as missing. With no save sent the result is an empty object, which fails a comparison with
    // real values.
    QJsonObject savedForm() const
    {
        for (const auto &r : http.requests())
            if (r.path == "/saveWifi")
                return pythonParseQs(r.body);
        return {};
    }
    // Null while no such dialog is on screen, so tests use it both as a condition to wait for and
    // to reach the dialog.
    AppDialog *restartDialog() const { return visible<AppDialog>(QStringLiteral("restartDialog")); }
    BottomSheet *sheet(const char *name) const { return visible<BottomSheet>(QString::fromLatin1(name)); }
    // The button's object name is the field's plus "Scan": "ssid1Field" gives "ssid1FieldScan".
    IconButton *scanButton(const char *field) const
    {
        return form->findChild<IconButton *>(QString::fromLatin1(field) + QStringLiteral("Scan"));
    }
};

} // namespace

// Every test builds its own FormFixture, so no form, logger or counter carries over. The current
// language is global, though, and a test that changes it must put English back, because the others
// compare English texts. Most tests tap a control, check what changes at once, then wait for what
// depends on a reply. Where nothing may be sent, they run the event loop once before looking at
// the requests, so that a queued one would show.
class WifiSetupFormTest : public QObject {
    Q_OBJECT

private slots:
    void loadsTheLoggerValues()
    {
        FormFixture f;
        // With both names present, WiFiSSID wins over SSID: the first network below reads
        // "Preferred" and not "Home", while its password still comes from WifiPass.
        f.serve(kConfig + "WiFiSSID: Preferred\n");
        f.useWifi();
        QVERIFY(f.open());
        QCOMPARE(f.edit(f.form->nameField())->text(), QStringLiteral("Glider number 12"));
        QCOMPARE(f.edit(f.form->initialsField())->text(), QStringLiteral("GN"));
        QCOMPARE(f.edit(f.form->ssid1Field())->text(), QStringLiteral("Preferred"));
        QCOMPARE(f.edit(f.form->password1Field())->text(), QStringLiteral("h0me-pass"));
        QCOMPARE(f.edit(f.form->ssid2Field())->text(), QStringLiteral("Club"));
        QCOMPARE(f.edit(f.form->password2Field())->text(), QStringLiteral("c1ub-pass"));
        QCOMPARE(f.edit(f.form->connectTimeField())->text(), QStringLiteral("15"));
        QVERIFY(f.form->isNetworkBound());
        QVERIFY(f.scanButton("ssid1Field")->isVisible());
        QCOMPARE(f.scanButton("ssid2Field")->toolTip(), QStringLiteral("Scan networks"));

        // Passwords are hidden until their eye is pressed.
        QLineEdit *password = f.edit(f.form->password1Field());
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        auto *eye = f.form->findChild<IconButton *>(QStringLiteral("password1FieldEye"));
        QCOMPARE(eye->iconName(), QStringLiteral("visibility"));
        f.tap(eye);
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
        QCOMPARE(eye->iconName(), QStringLiteral("visibility_off"));
        // Each eye uncovers its own field only.
        QCOMPARE(f.edit(f.form->password2Field())->echoMode(), QLineEdit::Password);
    }

    void nameFieldsTakeOnlyWhatFits()
    {
        FormFixture f;
        f.serve();
        f.useWifi();
        QVERIFY(f.open());
        // The longer name from the logger is kept whole, but takes no more.
        QLineEdit *name = f.edit(f.form->nameField());
        name->setFocus();
        name->end(false);
        // The text already has 16 characters, over the limit, so the added digit is refused; the
        // Backspace after it still has to work.
        QTest::keyClicks(name, "3");
        QCOMPARE(name->text(), QStringLiteral("Glider number 12"));
        QTest::keyClick(name, Qt::Key_Backspace);
        QCOMPARE(name->text(), QStringLiteral("Glider number 1"));

        name->clear();
        // The ü is dropped, leaving "Ble Glider 7X"; the field is full after 11 characters, so the
        // text ends with the space and "7X" is refused.
        f.type(name, QString::fromUtf8("Blüe Glider 7X"));
        QCOMPARE(name->text(), QStringLiteral("Ble Glider "));

        // A paste is filtered the same way.
        QLineEdit *initials = f.edit(f.form->initialsField());
        initials->clear();
        QGuiApplication::clipboard()->setText(QString::fromUtf8("Jörg's glider"));
        initials->setFocus();
        // Without the ö the pasted text is "Jrg's glider", and the first four characters of that
        // are kept.
        initials->paste();
        QCOMPARE(initials->text(), QStringLiteral("Jrg'"));

        // Network names and passwords take anything.
        QLineEdit *ssid = f.edit(f.form->ssid1Field());
        ssid->clear();
        f.type(ssid, QString::fromUtf8("Café Wi-Fi with a long name"));
        QCOMPARE(ssid->text(), QString::fromUtf8("Café Wi-Fi with a long name"));
    }

    void saveRestartsTheLogger_data()
    {
        QTest::addColumn<bool>("cutReply");
        QTest::newRow("answered") << false;
        // The logger restarts while it answers.
        QTest::newRow("closed mid-reply") << true;
    }
    void saveRestartsTheLogger()
    {
        QFETCH(bool, cutReply);
        FormFixture f;
        f.serve();
        if (cutReply) {
            FakeLoggerHttp::Reply reply;
            // The header promises 400 bytes but only 11 follow before the connection ends. The
            // form has to take this as a save that worked, just like the full answer.
            reply.raw = "HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\nSaved, rest";
            f.http.on(QStringLiteral("saveWifi"), reply);
        }
        f.useWifi();
        // Installed before the form opens, so the check at the end covers the log lines of the
        // load as well as those of the save.
        LogCapture log;
        QVERIFY(f.open());
        // An emptied field has to reach the logger as an empty value; left out, it could not clear
        // the old initials.
        f.edit(f.form->initialsField())->setText(QString());
        f.tap(f.form->saveButton());
        // Checked straight after the tap: the form turns busy as it starts the save, not when the
        // reply comes, so a second tap finds the button off.
        QVERIFY(f.form->isSaving());
        QVERIFY(!f.form->saveButton()->isEnabled());
        QVERIFY(f.form->saveButton()->isBusy());
        QCOMPARE(f.form->saveButton()->text(), QStringLiteral("Saving..."));
        QVERIFY(f.waitFor([&] { return f.restartDialog(); }));
        // The whole object is compared, so a missing or an extra field fails too. The names sent
        // differ from those loaded: name_in_kesto comes back as NameInKesto.
        QCOMPARE(f.savedForm(), QJsonDocument::fromJson(R"({"NameInKesto":["Glider number 12"],"NickInKesto":[""],
            "SSID":["Home"],"WifiPass":["h0me-pass"],"SSID1":["Club"],"WifiPass1":["c1ub-pass"],
            "TimeForConnect":["15"]})").object());

        // Neither a click outside nor Escape closes it; Save stays off behind it.
        AppDialog *dialog = f.restartDialog();
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::keyClick(dialog, Qt::Key_Escape);
        // A close that was only queued by the click or the key would take effect here and show in
        // the next check.
        QCoreApplication::processEvents();
        QVERIFY(f.restartDialog());
        QVERIFY(!f.form->saveButton()->isEnabled());
        QCOMPARE(f.done, 0);
        f.tap(dialog->findChild<AppButton *>(QStringLiteral("okButton")));
        QVERIFY(f.waitFor([&] { return f.done == 1; }));
        QVERIFY(!f.restartDialog());
        // One request in both rows: the cut reply must not make the form send the values again.
        QCOMPARE(f.paths().count(QStringLiteral("POST /saveWifi")), 1);
        // Neither the values nor the field names of the form may appear in the log. The row's text
        // is passed as the message, so a failure names what was found.
        for (const char *secret : {"h0me-pass", "c1ub-pass", "Glider number", "TimeForConnect"})
            QVERIFY2(log.linesWith(QString::fromLatin1(secret)).isEmpty(), secret);
    }

    void connectTimeCheckedOnSave()
    {
        FormFixture f;
        f.serve();
        f.useWifi();
        QVERIFY(f.open());
        QLineEdit *time = f.edit(f.form->connectTimeField());
        time->clear();
        f.tap(f.form->saveButton());
        QCOMPARE(f.form->connectTimeField()->errorText(), QStringLiteral("Required"));
        time->setText(QStringLiteral("31"));
        // Changing the text does not check it again; the old message stays until the next Save
        // replaces or clears it.
        QCOMPARE(f.form->connectTimeField()->errorText(), QStringLiteral("Required"));
        // 31 is the first value above the range, and 30 further down is the last one inside it.
        f.tap(f.form->saveButton());
        QCOMPARE(f.form->connectTimeField()->errorText(), QStringLiteral("Must be between 5 and 30"));
        QVERIFY(!f.form->isSaving());
        QCoreApplication::processEvents();
        QVERIFY(!f.paths().contains(QStringLiteral("POST /saveWifi")));
        time->setText(QStringLiteral("30"));
        f.tap(f.form->saveButton());
        QCOMPARE(f.form->connectTimeField()->errorText(), QString());
        QVERIFY(f.waitFor([&] { return f.restartDialog(); }));
    }

    // On an 800 x 600 window in German most fields are out of view: Save with a
    // value a field refuses shows that field's message and brings it into
    // view, with the cursor in it; nothing is sent.
    void invalidFieldIsBroughtIntoView_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("error"); // "range": the connect time's message, "control", "long"
        // The first value below the range of 5 to 30.
        QTest::newRow("connect time") << "connectTime" << "4" << "range";
        // In the logger's "name: value" lines, the text after the break would read as a setting of
        // its own.
        QTest::newRow("LF in SSID 1") << "ssid1" << "Home\nWiFiSSID: Evil" << "control";
        QTest::newRow("CRLF in password 1") << "password1" << "pw\r\nWifiPass1: x" << "control";
        QTest::newRow("CR in SSID 2") << "ssid2" << "Club\r" << "control";
        QTest::newRow("vertical tab in password 2") << "password2" << "a\vb" << "control";
        // U+2028 is a separator and not a control character by its Unicode category, but it breaks
        // lines too and gets the same message.
        QTest::newRow("line separator in SSID 2") << "ssid2" << QString(QChar(0x2028)) << "control";
        // A scanned name shows its line feed so; sent, the sign would stand in for it.
        QTest::newRow("the sign of a line feed in SSID 2") << "ssid2" << QString::fromUtf8("Club\u240a") << "control";
        // A logger's JSON escape can bring half a pair; sent, it would become "?".
        QTest::newRow("a lone surrogate in password 1") << "password1" << QString(QStringLiteral("pw") + QChar(0xD800)) << "control";
        // Eleven euro signs take three bytes each in UTF-8, 33 in all. The limit counts bytes, so
        // a name of only eleven characters is refused.
        QTest::newRow("33 bytes in SSID 2") << "ssid2" << QString(11, QChar(0x20AC)) << "long";
    }
    void invalidFieldIsBroughtIntoView()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, error);
        const auto german = lookupAppLocalizations(QLocale(QStringLiteral("de")));
        // Set before the form is built, so that its labels take up the room they need in German.
        AppLocalizations::setCurrent(lookupAppLocalizations(QLocale(QStringLiteral("de"))));
        // A guard and not a last line, because a failed check returns from the test early and
        // would leave German on for the tests that follow.
        const auto english = qScopeGuard(
            [] { AppLocalizations::setCurrent(lookupAppLocalizations(QLocale(QStringLiteral("en")))); });
        FormFixture f;
        f.setTheme(true);
        f.serve();
        f.useWifi();
        // The form's part of an 800 x 600 window.
        QVERIFY(f.open(QSize(800, 447)));
        const QMap<QString, TextField *> fields{
            {"ssid1", f.form->ssid1Field()}, {"password1", f.form->password1Field()},
            {"ssid2", f.form->ssid2Field()}, {"password2", f.form->password2Field()},
            {"connectTime", f.form->connectTimeField()}};
        // The row's field name must be a key of the map above; any other gives a null pointer.
        TextField *target = fields.value(field);
        auto *scroll = f.form->findChild<QScrollArea *>(QStringLiteral("wifiSetupScroll"));
        QVERIFY(scroll);
        // True only when the whole field lies inside the visible part of the page; a field cut off
        // at an edge counts as out of view.
        const auto inView = [&] {
            const QRect box(target->mapTo(scroll->viewport(), QPoint(0, 0)), target->size());
            return scroll->viewport()->rect().contains(box);
        };
        // Out of view: below the fold with the page at its top, or above it at its end.
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
        if (inView())
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        // Without this the test would prove nothing: a field already in view needs no scrolling.
        QVERIFY(!inView());
        f.edit(target)->setText(value);
        f.tap(f.form->saveButton());
        // The range message is expected in English even here, unlike the other two, which come
        // from the German texts.
        const QString expected = error == QLatin1String("range")     ? QStringLiteral("Must be between 5 and 30")
                                 : error == QLatin1String("control") ? german->fieldControlCharacters()
                                                                     : german->networkNameTooLong();
        QCOMPARE(target->errorText(), expected);
        for (TextField *other : fields)
            if (other != target)
                QCOMPARE(other->errorText(), QString());
        // Scrolling may take a few turns of the event loop, so this is tried repeatedly.
        QTRY_VERIFY(inView());
        // Asks the window and not the application, which reports a focus only while the window is
        // active.
        QCOMPARE(f.window->focusWidget(), f.edit(target));
        QVERIFY(!f.form->isSaving());
        QCoreApplication::processEvents();
        QVERIFY(!f.paths().contains(QStringLiteral("POST /saveWifi")));
    }

    // The Save button and the arrow turn off under the pointer while the
    // values are on their way: the form keeps the focus, off the fields, and no
    // field's text shows selected behind the restart dialog.
    void disabledSaveLeavesTheFieldsAlone()
    {
        FormFixture f;
        f.serve();
        f.http.on(QStringLiteral("saveWifi"), [](const FakeLoggerHttp::Request &) {
            FakeLoggerHttp::Reply reply = FakeLoggerHttp::text("OK");
            // The reply is held until release(), so the saving state lasts as long as the checks
            // need it.
            reply.hold = true;
            return reply;
        });
        f.useWifi();
        QVERIFY(f.open());
        f.tap(f.form->saveButton());
        QVERIFY(!f.form->saveButton()->isEnabled());
        QVERIFY(!f.form->findChild<IconButton *>(QStringLiteral("backButton"))->isEnabled());
        // Qt passes the focus on to the next widget when the focused one is disabled. Here it has
        // to end on the form itself, not in a field.
        QCOMPARE(f.window->focusWidget(), static_cast<QWidget *>(f.form));
        // A line edit that gets the focus as if by Tab selects its whole text, so a selection
        // would show that the focus went through that field.
        for (TextField *field : {f.form->nameField(), f.form->initialsField(), f.form->ssid1Field(),
                                 f.form->connectTimeField()})
            QVERIFY2(!f.edit(field)->hasSelectedText(), qPrintable(f.edit(field)->objectName()));
        // The request must have arrived before release(), so that there is a held reply to let go.
        QVERIFY(f.waitFor([&] { return f.paths().contains(QStringLiteral("POST /saveWifi")); }));
        f.http.release();
        QVERIFY(f.waitFor([&] { return f.restartDialog(); }));
        QVERIFY(!f.edit(f.form->nameField())->hasSelectedText());
    }

    // With its scroll bar the page keeps its column centred in the form, as
    // the header above it is.
    void columnCentredBesideTheScrollBar()
    {
        FormFixture f;
        f.serve();
        f.useWifi();
        // Too low for the page, so the scroll bar appears, and wider than the column, so there are
        // gaps on both sides to compare.
        QVERIFY(f.open(QSize(1100, 600)));
        auto *scroll = f.form->findChild<QScrollArea *>(QStringLiteral("wifiSetupScroll"));
        QTRY_VERIFY(scroll->verticalScrollBar()->isVisible());
        // The page gets its narrower width only after the bar has taken its share; measuring
        // earlier would use the old layout.
        QTRY_COMPARE(scroll->widget()->width(), scroll->viewport()->width());
        QCoreApplication::processEvents();
        auto *section = f.form->findChild<QWidget *>(QStringLiteral("deviceNameSection"));
        // Measured in the whole scroll area, bar included. Centred in the viewport alone, the
        // column would sit half a bar's width too far left.
        const int left = section->mapTo(scroll, QPoint(0, 0)).x();
        const int right = scroll->width() - (left + section->width());
        // One pixel is allowed because an odd rest cannot be halved: 499 pixels of gap split into
        // 249 and 250.
        QVERIFY2(std::abs(left - right) <= 1, qPrintable(QStringLiteral("%1 | %2").arg(left).arg(right)));
    }

    // The logger's network name holds line breaks (over Bluetooth the text is
    // rendered from its reply): the form shows them as signs and refuses to
    // send the name until it is corrected; the save then holds what is shown.
    void lineBreaksInALoggerValue()
    {
        FormFixture f;
        f.ble.configGetReply = QJsonObject{{"name_in_kesto", "Blue 7"}, {"ssid", "Home\nWiFiSSID: Evil\nWifiPass: x"},
                                           {"ssid1", "Club"}, {"time_for_connect", 20}};
        f.useBluetooth();
        QVERIFY(f.open());
        QCOMPARE(f.edit(f.form->ssid1Field())->text(), QString::fromUtf8("Home\u240aWiFiSSID: Evil\u240aWifiPass: x"));
        // The "WifiPass: x" inside the network name stays part of that name and does not fill the
        // password field.
        QCOMPARE(f.edit(f.form->password1Field())->text(), QString());
        QCOMPARE(f.edit(f.form->nameField())->text(), QStringLiteral("Blue 7"));
        f.tap(f.form->saveButton());
        QCOMPARE(f.form->ssid1Field()->errorText(),
                 QStringLiteral("Line breaks and other control characters are not allowed"));
        QCoreApplication::processEvents();
        // The load leaves no entry in this list, so empty means that no save went out, and the one
        // entry counted below is the save.
        QVERIFY(f.ble.requests.empty());

        f.edit(f.form->ssid1Field())->setText(QStringLiteral("Home"));
        f.tap(f.form->saveButton());
        QVERIFY(f.waitFor([&] { return f.restartDialog(); }));
        QCOMPARE(f.form->ssid1Field()->errorText(), QString());
        QCOMPARE(f.ble.requests.size(), size_t(1));
        // Compared as text, so the order of the keys counts as well. Empty fields are left out,
        // such as both passwords and the initials here, while the form over Wi-Fi sends them
        // empty. The time goes as a number.
        QCOMPARE(QString::fromStdString(f.ble.requests.back()),
                 QStringLiteral(R"({"cmd":"wifi_set","ssid":"Home","ssid1":"Club","name_in_kesto":"Blue 7",)"
                                R"("time_for_connect":20})"));
    }

    void failedSaveCanBeRepeated()
    {
        FormFixture f;
        f.ble.configGetReply = QJsonObject{{"name_in_kesto", "Blue 7"}, {"ssid", "Home"}, {"time_for_connect", 20}};
        f.ble.wifiSetError = QStringLiteral("wifi_set failed");
        f.useBluetooth();
        QVERIFY(f.open());
        QCOMPARE(f.edit(f.form->ssid1Field())->text(), QStringLiteral("Home"));
        // Typed by the user and not loaded, so it would be lost if the failed save reset the
        // fields.
        f.edit(f.form->password1Field())->setText(QStringLiteral("typed-pass"));
        f.tap(f.form->saveButton());
        QVERIFY(f.waitFor([&] { return !f.form->isSaving(); }));
        QCOMPARE(f.snack(), QStringLiteral("Error saving WiFi: Exception: wifi_set failed"));
        QVERIFY(f.form->saveButton()->isEnabled());
        QCOMPARE(f.form->saveButton()->text(), QStringLiteral("Save"));
        QCOMPARE(f.edit(f.form->password1Field())->text(), QStringLiteral("typed-pass"));
        QVERIFY(!f.restartDialog());
        // The focus parked on the back arrow while Save was off goes back to
        // Save: a second Space saves again instead of leaving the form.
        QCOMPARE(f.window->focusWidget(), f.form->saveButton());

        f.ble.wifiSetError.reset();
        QTest::keyClick(f.window->focusWidget(), Qt::Key_Space);
        QVERIFY(f.waitFor([&] { return f.restartDialog(); }));
        // The repeated save carries the password typed before the failure. The second network has
        // no key because its fields are empty.
        QCOMPARE(QString::fromStdString(f.ble.requests.back()),
                 QStringLiteral(R"({"cmd":"wifi_set","ssid":"Home","pass":"typed-pass","name_in_kesto":"Blue 7",)"
                                R"("time_for_connect":20})"));
    }

    void anotherLoggerBeforeSave()
    {
        FormFixture f;
        f.serve();
        f.useWifi();
        QVERIFY(f.open());
        // The fields hold the previous logger's networks and passwords.
        f.api().startSession();
        f.tap(f.form->saveButton());
        // Checked without waiting: the form compares the session before it sends anything, so the
        // refusal comes at once.
        QCOMPARE(f.snack(), QStringLiteral("Error saving WiFi: Bad state: The connected logger changed"));
        QCoreApplication::processEvents();
        QVERIFY(!f.paths().contains(QStringLiteral("POST /saveWifi")));
        QVERIFY(f.form->saveButton()->isEnabled());
    }

    void loadFailureLeaves_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("otherLogger");
        QTest::addColumn<QString>("snack");
        // No link is chosen in this row, so the load fails without a request and the held reply is
        // not used.
        QTest::newRow("no logger") << false << false
                                   << "Error loading config: DeviceDisconnectedException: no WiFi IP and no BLE link";
        QTest::newRow("another logger meanwhile") << true << true
                                                  << "Error loading config: Bad state: The connected logger changed";
    }
    void loadFailureLeaves()
    {
        QFETCH(bool, connected);
        QFETCH(bool, otherLogger);
        QFETCH(QString, snack);
        FormFixture f;
        f.http.on(QStringLiteral("AltrovaConfig"), [](const FakeLoggerHttp::Request &) {
            FakeLoggerHttp::Reply reply = FakeLoggerHttp::text(kConfig);
            // Held so that the session can change between the request and its reply.
            reply.hold = true;
            return reply;
        });
        if (connected)
            f.useWifi();
        f.openForm();
        if (otherLogger) {
            // The load has to be under way first. A session started before the request would
            // simply be the one the form loads from.
            QVERIFY(f.waitFor([&] { return f.http.requestCount() == 1; }));
            f.api().startSession();
            f.http.release();
        }
        QVERIFY(f.waitFor([&] { return f.back == 1; }));
        // The callback only asks for the deletion, so the form goes a little later than the count
        // above.
        QVERIFY(f.waitFor([&] { return !f.form; }));
        // On the window, which outlives the form.
        QCOMPARE(f.snack(), snack);
    }

    void scanPicksANetwork()
    {
        FormFixture f;
        f.serve();
        f.useWifi();
        QVERIFY(f.open());
        // From the keyboard: the scan button has the focus.
        const QPointer<QWidget> focused = f.scanButton("ssid2Field");
        focused->setFocus(Qt::TabFocusReason);
        QTest::keyClick(focused, Qt::Key_Space);
        QVERIFY(f.sheet("scanWaitingSheet"));
        QCOMPARE(f.sheet("scanWaitingSheet")->panel()->height(), 120);
        QVERIFY(f.scan);
        // Not in alphabetical order on purpose: the first row below has to be "Zeta", so the list
        // keeps the order of the scan.
        f.scan->complete(QStringList{"Zeta", "Club house", "Alpha"});
        QVERIFY(f.waitFor([&] { return f.sheet("networkListSheet"); }));
        QVERIFY(!f.sheet("scanWaitingSheet"));
        // QRect::bottom() is the last row of pixels inside the rectangle, hence the 1 taken off
        // the height.
        BottomSheet *list = f.sheet("networkListSheet");
        // Docked at the bottom of the window.
        QCOMPARE(list->panel()->geometry().bottom(), f.window->height() - 1);
        const QList<QAbstractButton *> rows = list->findChildren<QAbstractButton *>(QStringLiteral("networkRow"));
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0]->text(), QStringLiteral("Zeta"));
        f.tap(rows[1]);
        QVERIFY(f.waitFor([&] { return f.edit(f.form->ssid2Field())->text() == QLatin1String("Club house"); }));
        // The old password belonged to "Club", so picking another network empties it. The first
        // network and its password stay as they were.
        QCOMPARE(f.edit(f.form->password2Field())->text(), QString());
        QCOMPARE(f.edit(f.form->password1Field())->text(), QStringLiteral("h0me-pass"));
        QCOMPARE(f.edit(f.form->ssid1Field())->text(), QStringLiteral("Home"));
        // The sheets gone, the keys reach the form again where they left it.
        QTRY_COMPARE(f.window->focusWidget(), focused.data());

        // Closing the list without a pick changes nothing.
        f.tap(f.scanButton("ssid1Field"));
        // The tap started another scan, so this completer is a new one and not the one answered
        // above.
        f.scan->complete(QStringList{"Alpha"});
        QVERIFY(f.waitFor([&] { return f.sheet("networkListSheet"); }));
        // The sheet's widget reaches beyond its panel, so a point near its top left corner is a
        // click outside the list.
        QTest::mouseClick(f.sheet("networkListSheet"), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(f.waitFor([&] { return !f.sheet("networkListSheet"); }));
        QCOMPARE(f.edit(f.form->ssid1Field())->text(), QStringLiteral("Home"));
        QCOMPARE(f.edit(f.form->password1Field())->text(), QStringLiteral("h0me-pass"));

        // A waiting sheet closed by the user drops that scan.
        f.tap(f.scanButton("ssid1Field"));
        QTest::keyClick(f.sheet("scanWaitingSheet"), Qt::Key_Escape);
        // The dropped scan still gets its answer, as a real one would; no list may open for it.
        f.scan->complete(QStringList{"Alpha"});
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(!f.sheet("networkListSheet"));
    }

    // A scan whose waiting sheet the user closed ends while a second scan's
    // sheet is open: the keys stay with that sheet, whose Escape closes it
    // (and not the form, edits and all, around it).
    void aScanEndingBehindAnotherSheetLeavesItTheKeys()
    {
        FormFixture f;
        f.serve();
        f.useWifi();
        QVERIFY(f.open());
        // The back request of the place the form is shown in.
        int backs = 0;
        // Stands for the page around the form: an Escape that gets past the sheet would be counted
        // here.
        new BackRequestHandler(f.form, [&backs] { ++backs; });
        // Sent to the window and not to a chosen widget, so Qt delivers the key to whatever has
        // the focus, which is what this test is about.
        const auto press = [&f](Qt::Key key) { QTest::keyClick(f.window->windowHandle(), key); };
        f.scanButton("ssid1Field")->setFocus(Qt::TabFocusReason);
        press(Qt::Key_Space);
        QVERIFY(f.sheet("scanWaitingSheet"));
        // Copied now, because the second scan replaces the member and the first could no longer be
        // answered.
        Completer<QStringList> first = *f.scan;
        press(Qt::Key_Escape);
        QVERIFY(!f.sheet("scanWaitingSheet"));

        f.scanButton("ssid2Field")->setFocus(Qt::TabFocusReason);
        press(Qt::Key_Space);
        BottomSheet *second = f.sheet("scanWaitingSheet");
        QVERIFY(second);
        // The first scan's end would normally give the focus back to its own button, taking the
        // keys from the sheet now open.
        first.complete(QStringList{"Alpha"});
        QTest::qWait(20);
        QWidget *focus = f.window->focusWidget();
        // The sheet itself or anything inside it may hold the focus.
        QVERIFY2(focus && (focus == second || second->isAncestorOf(focus)),
                 focus ? qPrintable(focus->objectName()) : "no focus");
        press(Qt::Key_Escape);
        QVERIFY(!f.sheet("scanWaitingSheet"));
        // Both Escapes closed a sheet and neither went on to the page around it.
        QCOMPARE(backs, 0);
        QVERIFY(f.form);
        // The second scan ends too: nothing waits past the test.
        f.scan->complete(QStringList{});
        QTest::qWait(20);
    }

    void scanOutcomes_data()
    {
        QTest::addColumn<QString>("failure"); // empty: the scan finds nothing
        QTest::addColumn<QString>("snack");
        QTest::addColumn<bool>("action");
        QTest::newRow("nothing found") << "" << "No WiFi networks found" << false;
        // The form recognises this case by location_disabled in the failure's text and offers its
        // settings; other failures are shown with their own text.
        QTest::newRow("location off") << "scan refused: location_disabled"
                                      << "Enable location services to scan WiFi networks" << true;
        QTest::newRow("other failure") << "no adapter" << "WiFi scan error: Exception: no adapter" << false;
    }
    void scanOutcomes()
    {
        QFETCH(QString, failure);
        QFETCH(QString, snack);
        QFETCH(bool, action);
        FormFixture f;
        f.serve();
        f.useWifi();
        QVERIFY(f.open());
        const QPointer<QWidget> focused = f.scanButton("ssid1Field");
        focused->setFocus(Qt::TabFocusReason);
        QTest::keyClick(focused, Qt::Key_Space);
        // The key press has started the scan by now, so the completer exists and can be answered
        // without waiting.
        if (failure.isEmpty())
            f.scan->complete(QStringList{});
        else
            f.scan->failWith(GeneralException(failure));
        QVERIFY(f.waitFor([&] { return !f.snack().isEmpty(); }));
        QCOMPARE(f.snack(), snack);
        QVERIFY(!f.sheet("networkListSheet"));
        QVERIFY(!f.sheet("scanWaitingSheet"));
        QCOMPARE(f.edit(f.form->ssid1Field())->text(), QStringLiteral("Home"));
        QTRY_COMPARE(f.window->focusWidget(), focused.data());
        AppButton *button = f.snackHost()->actionButton();
        // The button is there for every message; only its visibility tells whether an action is
        // offered.
        QCOMPARE(button->isVisible(), action);
        if (action) {
            QCOMPARE(button->text(), QStringLiteral("Settings"));
            f.tap(button);
            QCOMPARE(f.openedSettings, 1);
        }
    }

    // The row names become file names, so they must be unique and hold no characters a path would
    // refuse.
    void screenshots_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("language");
        QTest::newRow("wifi-form-light") << false << 900 << 1100 << "en";
        QTest::newRow("wifi-form-dark") << true << 900 << 1100 << "en";
        QTest::newRow("wifi-form-dark-narrow") << true << 460 << 1100 << "en";
        // The connect time below the fold until Save brings it up.
        QTest::newRow("wifi-form-short-light") << false << 900 << 520 << "en";
        QTest::newRow("wifi-form-short-dark") << true << 900 << 520 << "en";
        // The longest labels, on a small screen.
        QTest::newRow("wifi-form-german-light") << false << 800 << 600 << "de";
        QTest::newRow("wifi-form-german-dark") << true << 800 << 600 << "de";
    }
    // Walks one form through its states and saves a picture of each: a refused value, the scan,
    // the list of networks, the save and the restart dialog. The pictures are not compared with
    // anything; the test fails only when a state is not reached or a file cannot be written.
    void screenshots()
    {
        QFETCH(bool, dark);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, language);
        AppLocalizations::setCurrent(lookupAppLocalizations(QLocale(language)));
        const auto english = qScopeGuard([] { AppLocalizations::setCurrent(lookupAppLocalizations(QLocale(QStringLiteral("en")))); });
        FormFixture f;
        f.setTheme(dark);
        f.serve();
        f.useWifi();
        QVERIFY(f.open(QSize(width, height)));
        // Below the minimum of 5, so Save shows the message under the field and sends nothing.
        f.edit(f.form->connectTimeField())->setText(QStringLiteral("3"));
        f.tap(f.form->saveButton());
        // Gives the layout, scrolling and painting time to settle before the picture; the later
        // waits do the same.
        QTest::qWait(50);
        const QString dir = QStringLiteral(ALTROVA_SCREENSHOT_DIR);
        // Creates missing parent folders too and accepts a folder that is already there.
        QDir().mkpath(dir);
        const QString base = dir + u'/' + QString::fromLatin1(QTest::currentDataTag());
        QVERIFY(f.window->grab().save(base + ".png"));
        // The floating label close up.
        const QPixmap field = f.form->connectTimeField()->grab();
        // Enlarged three times, so that single pixels of the label and the frame can be judged.
        QVERIFY(field.scaled(field.size() * 3).save(base + "-label.png"));

        f.tap(f.scanButton("ssid1Field"));
        QTest::qWait(50);
        QVERIFY(f.window->grab().save(base + "-scanning.png"));
        f.scan->complete(QStringList{"Club house", "Field 5G", "Home"});
        QVERIFY(f.waitFor([&] { return f.sheet("networkListSheet"); }));
        QTest::qWait(50);
        QVERIFY(f.window->grab().save(base + "-networks.png"));
        // Closes the list by its first button, so the form can be reached again for the save.
        f.tap(f.sheet("networkListSheet")->findChildren<QAbstractButton *>()[0]);

        // Inside the range again, or Save would stop at the field as it did above.
        f.edit(f.form->connectTimeField())->setText(QStringLiteral("20"));
        f.http.on(QStringLiteral("saveWifi"), [](const FakeLoggerHttp::Request &) {
            FakeLoggerHttp::Reply reply = FakeLoggerHttp::text("OK");
            // Held so that the picture shows the form while it is saving; the release below brings
            // the restart dialog.
            reply.hold = true;
            return reply;
        });
        f.tap(f.form->saveButton());
        QVERIFY(f.waitFor([&] { return f.paths().contains(QStringLiteral("POST /saveWifi")); }));
        QTest::qWait(50);
        QVERIFY(f.window->grab().save(base + "-saving.png"));
        f.http.release();
        QVERIFY(f.waitFor([&] { return f.restartDialog(); }));
        QTest::qWait(50);
        QVERIFY(f.window->grab().save(base + "-restart.png"));
    }
};

// Supplies main() with an application object, which widgets need before they are created, and runs
// each slot once per data row. The generated file is included below because the class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(WifiSetupFormTest)
#include "tst_wifi_setup_form.moc"
