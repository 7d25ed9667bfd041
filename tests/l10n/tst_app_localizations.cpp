/*
 * Pins down the translated texts and the way a language's table is found, loaded and made current.
 * Two data-driven tests take their rows from a function of the same name with _data added: one
 * compares finished texts character by character, the other the type of table a locale leads to.
 * The rest cover a locale without a table, the loading delegate, the current table and the wording
 * of transfer errors. The current table is the only state the tests share: currentTable() expects
 * English at its start and puts English back at its end, while the others look up tables of their
 * own.
 */
#include "support/blocking_wait.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_cs.h"
#include "l10n/app_localizations_de.h"
#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_es.h"
#include "l10n/app_localizations_fr.h"
#include "l10n/app_localizations_it.h"
#include "utils/failures.h"
#include "utils/transfer_error.h"

#include <QCoro/QCoroTask>
#include <QtTest>

#include <functional>
#include <typeindex>

using Text = std::function<QString(const AppLocalizations &)>;
// Lets the meta-type system carry the function type, so that a data row can hold a call on a table
// that is not known until the row runs.
Q_DECLARE_METATYPE(Text)

class AppLocalizationsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds the row function by its name, so renaming only one of the pair leaves texts()
    // without rows and its QFETCH calls without data.
    void texts_data();
    void texts();
    void lookupPicksTheLanguage_data();
    void lookupPicksTheLanguage();
    void unsupportedLanguage();
    void delegate();
    void currentTable();
    void transferTexts();
};

// Each row joins a language, a function that asks a table for one text, and the exact text
// expected. Columns must be declared before the first row is added.
void AppLocalizationsTest::texts_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<Text>("text");
    QTest::addColumn<QString>("expected");

    // Streams the values in the order of the addColumn calls; Qt Test checks each against its
    // column's type. The function is copied into the row, so one function can serve several
    // languages.
    const auto row = [](const char *name, const char *language, Text text, const QString &expected) {
        QTest::newRow(name) << QString::fromLatin1(language) << text << expected;
    };
    // Two arguments show that each lands in its own place: if they were swapped, English would
    // read "Loaded a.bin flights from 12". German ends with its participle, so text must also
    // follow the last argument.
    const Text binFileLoaded = [](const AppLocalizations &l) { return l.binFileLoaded(QStringLiteral("12"), QStringLiteral("a.bin")); };
    row("binFileLoaded en", "en", binFileLoaded, QStringLiteral("Loaded 12 flights from a.bin"));
    row("binFileLoaded es", "es", binFileLoaded, QStringLiteral("Cargados 12 vuelos de a.bin"));
    row("binFileLoaded de", "de", binFileLoaded, QStringLiteral("12 Flüge aus a.bin geladen"));
    row("binFileLoaded fr", "fr", binFileLoaded, QStringLiteral("12 vols chargés depuis a.bin"));
    row("binFileLoaded it", "it", binFileLoaded, QStringLiteral("Caricati 12 voli da a.bin"));
    row("binFileLoaded cs", "cs", binFileLoaded, QStringLiteral("Načteno 12 letů z a.bin"));

    // The file name ends the English and Czech sentences but stands inside the German one.
    const Text exportDone = [](const AppLocalizations &l) { return l.exportFlightDone(QStringLiteral("f.xlsx")); };
    row("exportFlightDone en", "en", exportDone, QStringLiteral("Flight exported to f.xlsx"));
    row("exportFlightDone de", "de", exportDone, QStringLiteral("Flug nach f.xlsx exportiert"));
    row("exportFlightDone cs", "cs", exportDone, QStringLiteral("Let exportován do f.xlsx"));

    // The argument "E" opens the message, and a blank line parts it from the advice. Adjacent
    // literals join with nothing between them, so the space at the end of a piece belongs to the
    // expected text.
    const Text recovery = [](const AppLocalizations &l) { return l.firmwareUploadFailedRecoveryMessage(QStringLiteral("E")); };
    row("firmwareUploadFailedRecoveryMessage en", "en", recovery,
        QStringLiteral("E\n\nThe device is still in recovery mode. You'll be taken back to the Home screen: find the device "
                       "(it will show as recovery), tap it, and the update process will resume automatically."));
    row("firmwareUploadFailedRecoveryMessage it", "it", recovery,
        QStringLiteral("E\n\nIl dispositivo è ancora in modalità di ripristino. Verrai riportato alla schermata Home: individua "
                       "il dispositivo (apparirà come ripristino), toccalo e il processo di aggiornamento riprenderà automaticamente."));

    // The argument comes last, on a line of its own. French has a space before the colon, which
    // English lacks.
    const Text invalid = [](const AppLocalizations &l) { return l.invalidBinFile(QStringLiteral("X.bin")); };
    row("invalidBinFile en", "en", invalid, QStringLiteral("Invalid file for this device.\n\nExpected:\nX.bin"));
    row("invalidBinFile fr", "fr", invalid, QStringLiteral("Fichier invalide pour cet appareil.\n\nAttendu :\nX.bin"));

    // An empty argument leaves the label whole, with its closing space: nothing is trimmed.
    const Text sourceEmpty = [](const AppLocalizations &l) { return l.binFileSource(QString()); };
    row("binFileSource empty en", "en", sourceEmpty, QStringLiteral("File: "));
    row("binFileSource empty fr", "fr", sourceEmpty, QStringLiteral("Fichier : "));

    // Arguments are set in as they are, even when they look like a piece of a text.
    const Text raw = [](const AppLocalizations &l) { return l.errorGeneric(QStringLiteral(" {error} %1 ")); };
    // The two spaces after the colon are one from the text and one from the argument, and the
    // argument's last space stays too. Filling placeholders in repeated passes could take {error}
    // or %1 inside the argument for a placeholder.
    row("errorGeneric unchanged argument", "es", raw, QStringLiteral("Error:  {error} %1 "));

    // Punctuation differs around the same argument: Spanish opens with an inverted question mark,
    // French sets a space before the closing one, and German puts its verb after the version.
    const Text confirm = [](const AppLocalizations &l) { return l.confirmFirmwareUpdate(QStringLiteral("2.1")); };
    row("confirmFirmwareUpdate es", "es", confirm, QStringLiteral("¿Estás seguro de que quieres actualizar el firmware a 2.1?"));
    row("confirmFirmwareUpdate fr", "fr", confirm, QStringLiteral("Voulez-vous vraiment mettre à jour le firmware vers 2.1 ?"));
    row("confirmFirmwareUpdate de", "de", confirm, QStringLiteral("Möchten Sie die Firmware wirklich auf 2.1 aktualisieren?"));

    // Brackets and the number sign in the argument pass through unchanged, and the sentence's full
    // stop follows directly.
    const Text conflict = [](const AppLocalizations &l) { return l.assignDeviceConflictMessage(QStringLiteral("Ann (#3)")); };
    row("assignDeviceConflictMessage cs", "cs", conflict,
        QStringLiteral("Toto zařízení je již přiřazeno k: Ann (#3). Opětovné přiřazení musí být provedeno z Nimbra."));
    const Text number = [](const AppLocalizations &l) { return l.pilotNumberLabel(QStringLiteral("7")); };
    row("pilotNumberLabel es", "es", number, QStringLiteral("Dorsal: 7"));

    // Keys with the same English text stay apart in the other languages.
    const Text settingsTitle = [](const AppLocalizations &l) { return l.settingsTitle(); };
    // In Spanish these two agree with each other but not with settingsTitle, so a table that
    // shared one entry for equal English texts would fail.
    const Text navSettings = [](const AppLocalizations &l) { return l.navSettings(); };
    const Text tabAltrova = [](const AppLocalizations &l) { return l.tabAltrova(); };
    row("settingsTitle en", "en", settingsTitle, QStringLiteral("Settings"));
    row("settingsTitle es", "es", settingsTitle, QStringLiteral("Configuración"));
    row("navSettings es", "es", navSettings, QStringLiteral("Ajustes"));
    row("tabAltrova es", "es", tabAltrova, QStringLiteral("Ajustes"));
    // French translates the word in one place and keeps "Firmware" in the other.
    const Text stepFirmware = [](const AppLocalizations &l) { return l.repartitionStepFirmware(); };
    const Text firmwareActions = [](const AppLocalizations &l) { return l.firmwareActions(); };
    row("repartitionStepFirmware fr", "fr", stepFirmware, QStringLiteral("Micrologiciel"));
    row("firmwareActions fr", "fr", firmwareActions, QStringLiteral("Firmware"));
    // Czech needs an adjective for the language choice and a noun for the tab.
    const Text systemLanguage = [](const AppLocalizations &l) { return l.systemLanguage(); };
    const Text tabSystem = [](const AppLocalizations &l) { return l.tabSystem(); };
    row("systemLanguage cs", "cs", systemLanguage, QStringLiteral("Systémový"));
    row("tabSystem cs", "cs", tabSystem, QStringLiteral("Systém"));
    // Czech adjectives follow the gender of their noun, masculine for the pilot and neuter for the
    // scheme, so one shared word cannot serve both.
    const Text unknownPilot = [](const AppLocalizations &l) { return l.unknownPilot(); };
    const Text unknownScheme = [](const AppLocalizations &l) { return l.usbUnknownScheme(); };
    row("unknownPilot cs", "cs", unknownPilot, QStringLiteral("Neznámý"));
    row("usbUnknownScheme cs", "cs", unknownScheme, QStringLiteral("Neznámé"));

    // Each language is held to its own wording, not to a literal rendering of another: Spanish
    // speaks of settings, German and Czech of orientation.
    const Text altrovaSettings = [](const AppLocalizations &l) { return l.altrovaSettings(); };
    row("altrovaSettings es", "es", altrovaSettings, QStringLiteral("Ajustes Altrova"));
    row("altrovaSettings de", "de", altrovaSettings, QStringLiteral("Altrova-Ausrichtung"));
    row("altrovaSettings cs", "cs", altrovaSettings, QStringLiteral("Orientace Altrovau"));
    const Text toBluetooth = [](const AppLocalizations &l) { return l.updateToBluetooth(); };
    row("updateToBluetooth es", "es", toBluetooth, QStringLiteral("Migración a formato VEX"));
    row("updateToBluetooth fr", "fr", toBluetooth, QStringLiteral("Mise à jour Bluetooth"));
    // The capitals come from the table itself; nothing here changes the case.
    const Text serialId = [](const AppLocalizations &l) { return l.serialId(); };
    row("serialId it", "it", serialId, QStringLiteral("ID SERIALE"));
    row("serialId cs", "cs", serialId, QStringLiteral("SÉRIOVÉ ČÍSLO"));
    const Text recoveryTitle = [](const AppLocalizations &l) { return l.recoveryModeTitle(); };
    row("recoveryModeTitle de", "de", recoveryTitle, QStringLiteral("Recovery-Modus"));

    // A text without arguments, checked in all six languages as binFileLoaded is with arguments.
    const Text close = [](const AppLocalizations &l) { return l.close(); };
    row("close cs", "cs", close, QStringLiteral("Zavřít"));
    row("close de", "de", close, QStringLiteral("Schließen"));
    row("close en", "en", close, QStringLiteral("Close"));
    row("close es", "es", close, QStringLiteral("Cerrar"));
    row("close fr", "fr", close, QStringLiteral("Fermer"));
    row("close it", "it", close, QStringLiteral("Chiudi"));

    // Exact characters: one ellipsis character here, three full stops there.
    const Text connecting = [](const AppLocalizations &l) { return l.bleStatusConnecting(); };
    const Text loading = [](const AppLocalizations &l) { return l.loading(); };
    row("bleStatusConnecting en", "en", connecting, QStringLiteral("Connecting\u2026"));
    row("loading de", "de", loading, QStringLiteral("Laden..."));
    const Text toBluetoothWarning = [](const AppLocalizations &l) { return l.updateToBluetoothWarning(); };
    row("updateToBluetoothWarning en", "en", toBluetoothWarning,
        QStringLiteral("This process updates the device flash to support the Bluetooth-enabled firmware.\n\n"
                       "\u26A0\uFE0F WARNING: all stored flights will be erased. Download your flights before continuing.\n\n"
                       "The process has two phases:\n  1. The update firmware is uploaded and the device restarts.\n"
                       "  2. The app detects the restart and prompts you to select the new firmware.\n\n"
                       "Do you want to continue?"));
    const Text bootWarning = [](const AppLocalizations &l) { return l.usbFlashBootWarning(); };
    row("usbFlashBootWarning es", "es", bootWarning,
        QStringLiteral("El primer rearranque después de una actualización puede tardar hasta 20 segundos, sé paciente... "
                       "y ni se te ocurra desenchufar antes de que se ilumine el display, o el mal de ojo y todas las "
                       "maldiciones del infierno caerán sobre ti..."));
}

// Runs once per row, and the names given to QFETCH must match the column names.
void AppLocalizationsTest::texts()
{
    QFETCH(QString, language);
    QFETCH(Text, text);
    QFETCH(QString, expected);
    // Keeps the table alive while the row's function reads it through a reference.
    const auto table = lookupAppLocalizations(QLocale(language));
    QCOMPARE(text(*table), expected);
}

// std::type_index has no empty value, so typeid(void) marks a locale that must have no table.
void AppLocalizationsTest::lookupPicksTheLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<std::type_index>("type");
    QTest::newRow("cs") << "cs" << std::type_index(typeid(AppLocalizationsCs));
    // A region must not matter: de_AT leads to the same table type as plain German would.
    QTest::newRow("German of Austria") << "de_AT" << std::type_index(typeid(AppLocalizationsDe));
    QTest::newRow("English of the United States") << "en_US" << std::type_index(typeid(AppLocalizationsEn));
    QTest::newRow("Spanish of Mexico") << "es_MX" << std::type_index(typeid(AppLocalizationsEs));
    QTest::newRow("French of Canada") << "fr_CA" << std::type_index(typeid(AppLocalizationsFr));
    QTest::newRow("Italian of Switzerland") << "it_CH" << std::type_index(typeid(AppLocalizationsIt));
    // With both a script and a region in its name, this locale must still be judged by its
    // language, which has no table.
    QTest::newRow("Serbian in Latin script") << "sr_Latn_RS" << std::type_index(typeid(void));
}

void AppLocalizationsTest::lookupPicksTheLanguage()
{
    QFETCH(QString, locale);
    QFETCH(std::type_index, type);
    const QLocale qlocale(locale);
    // Ends the row before the lookup, which throws for an unsupported locale.
    if (type == std::type_index(typeid(void))) {
        QVERIFY(!AppLocalizations::delegate().isSupported(qlocale));
        return;
    }
    QVERIFY(AppLocalizations::delegate().isSupported(qlocale));
    // Stays alive to the end, so the address check below compares two living tables and cannot be
    // misled by reused memory.
    const auto table = lookupAppLocalizations(qlocale);
    // The dereference matters: typeid then gives the type of the actual object, not that of the
    // pointer.
    QCOMPARE(std::type_index(typeid(*table)), type);
    // A new table at every lookup.
    QVERIFY(lookupAppLocalizations(qlocale).get() != table.get());
}

// Looking up and loading fail in different ways: the lookup throws at once, while load() hands the
// error over in its task.
void AppLocalizationsTest::unsupportedLanguage()
{
    const QLocale portuguese(QStringLiteral("pt_BR"));
    QVERIFY(!AppLocalizations::delegate().isSupported(portuguese));
    // Caught by hand because the message is checked too; QFAIL is reached only when the lookup
    // returns.
    try {
        lookupAppLocalizations(portuguese);
        QFAIL("no error for Portuguese");
    } catch (const UnsupportedLocaleError &e) {
        // Only the start is fixed, up to and including the locale's name, so the advice after it
        // may change freely.
        QVERIFY2(e.message().startsWith(
                     QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"pt_BR\". ")),
                 qPrintable(e.message()));
        QVERIFY(e.toString().startsWith(QStringLiteral("UnsupportedLocaleError: AppLocalizations.delegate")));
    }
    // The call itself must not throw. The task is already finished, and its stored error comes out
    // when blockingWait() takes the result.
    auto task = AppLocalizations::delegate().load(portuguese);
    QVERIFY(task.isReady());
    QVERIFY_THROWS_EXCEPTION(UnsupportedLocaleError, blockingWait(std::move(task)));
}

void AppLocalizationsTest::delegate()
{
    // Held by reference, so the next line can compare addresses and prove that both calls give one
    // shared object.
    const auto &delegate = AppLocalizations::delegate();
    QCOMPARE(&delegate, &AppLocalizations::delegate());
    QVERIFY(!delegate.shouldReload(delegate));

    // A supported locale also loads without a turn of the event loop.
    auto task = delegate.load(QLocale(QStringLiteral("de_DE")));
    QVERIFY(task.isReady());
    const auto table = blockingWait(std::move(task));
    QVERIFY(dynamic_cast<const AppLocalizationsDe *>(table.get()));

    // The lists are compared in order, so a new language must also be added here in its place.
    QStringList codes;
    for (const QLocale &locale : AppLocalizations::supportedLocales())
        codes << AppLocalizations::languageCode(locale);
    QCOMPARE(codes, QStringList({"cs", "de", "en", "es", "fr", "it"}));
}

void AppLocalizationsTest::currentTable()
{
    // Before any setCurrent() call the answer is English, so no earlier test may leave another
    // table behind.
    QCOMPARE(AppLocalizations::of().navHome(), QStringLiteral("Home"));
    // A reference and not a copy: the check after the switch relies on the replaced table still
    // existing.
    const AppLocalizations &english = AppLocalizations::of();

    AppLocalizations::setCurrent(lookupAppLocalizations(QLocale(QStringLiteral("cs"))));
    // Passing an object to of() still gives the current table.
    QCOMPARE(AppLocalizations::of(this).navHome(), QStringLiteral("Domů"));
    // A table taken before the change still answers.
    QCOMPARE(english.navHome(), QStringLiteral("Home"));

    // Null does not clear the current table or bring English back: Czech stays.
    AppLocalizations::setCurrent(nullptr);
    QCOMPARE(AppLocalizations::of().navHome(), QStringLiteral("Domů"));
    // Restores English for whatever runs later in this process.
    AppLocalizations::setCurrent(lookupAppLocalizations(QLocale(QStringLiteral("en"))));
}

void AppLocalizationsTest::transferTexts()
{
    const auto german = lookupAppLocalizations(QLocale(QStringLiteral("de")));
    // The table passed in decides the language, although the current one is English.
    QCOMPARE(friendlyTransferError(DeviceDisconnectedException(), *german), QStringLiteral("Gerät getrennt"));
    // The exception's own text "t" must not appear in the result.
    QCOMPARE(friendlyTransferError(TimeoutException(QStringLiteral("t")), *german),
             QStringLiteral("Zeitüberschreitung beim Herunterladen des Flugs. Gehen Sie näher an das Gerät und "
                            "versuchen Sie es erneut."));
    // An error without a friendly wording gives no text at all, leaving the caller to choose one.
    QCOMPARE(friendlyTransferError(GeneralException(QStringLiteral("x")), *german), std::nullopt);
}

QTEST_GUILESS_MAIN(AppLocalizationsTest)
#include "tst_app_localizations.moc"
