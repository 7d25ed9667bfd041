/*
 * Shows the settings as one scrolling column and keeps it in step with the settings, theme and
 * locale services. A user's action goes from a control to its service; the service's changed
 * signal runs refresh, which writes the stored values back into the controls. retranslate sets the
 * fixed texts and ends in refresh, and repaintIcons follows the palette. Turning on competition
 * mode or beta firmware first leads through dialogs in coroutines, one such flow at a time. The
 * view may be destroyed while they wait, so they check a guard before using it again.
 */
#include "views/settings/settings_view.h"

#include "build_info.h"
#include "l10n/app_localizations.h"
#include "services/cloud/firmware_update_check.h"
#include "services/cloud/nimbra_service.h"
#include "services/debug_log_service.h"
#include "services/prefs/locale_service.h"
#include "services/prefs/settings_service.h"
#include "services/prefs/theme_service.h"
#include "utils/async/background_task.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/service_registry.h"
#include "views/settings/settings_dialogs.h"
#include "views/settings/settings_tile.h"
#include "widgets/app_theme.h"
#include "widgets/dialogs.h"
#include "widgets/drop_down.h"
#include "widgets/page_column.h"
#include "widgets/icons.h"
#include "widgets/plain_label.h"
#include "widgets/rounded_panel.h"
#include "widgets/scroll_place.h"
#include "widgets/snack_bar.h"
#include "widgets/text_field.h"
#include "widgets/toggle_switch.h"
#include "widgets/view_guard.h"

#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <memory>

namespace {
constexpr int kColumnMaxWidth = 760;

// The platform's save dialog, opened without blocking the event loop.
QCoro::Task<std::optional<QString>> pickWithSaveDialog(QWidget *context, QString suggestedName, QString startFolder)
{
    // Without a context the dialog gets no parent and stands as a window of its own.
    auto *dialog = new QFileDialog(context ? context->window() : nullptr,
                                   AppLocalizations::of(context).shareDebugLog());
    dialog->setObjectName(QStringLiteral("debugLogSaveDialog"));
    // The dialog frees itself on closing; there may be no parent to do it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("Text (*.txt)"));
    // Added when the typed name has no suffix: "log" is saved as "log.txt".
    dialog->setDefaultSuffix(QStringLiteral("txt"));
    if (!startFolder.isEmpty())
        dialog->setDirectory(startFolder);
    // Set after the directory, so the suggested name applies to the folder just chosen.
    dialog->selectFile(suggestedName);
    co_return co_await chosenFile(dialog);
}

QString languageValue(const std::optional<QString> &locale)
{
    // No stored locale means the system's language. It becomes "sys", the value of the first entry
    // in languageEntries, so that refresh can find it in the list.
    return locale.value_or(QStringLiteral("sys"));
}
} // namespace

SettingsView::SettingsView(ServiceRegistry &registry, SettingsViewSeams seams, QWidget *parent)
    : QWidget(parent),
      m_registry(registry),
      m_settings(registry.get<SettingsService>()),
      m_theme(registry.get<ThemeService>()),
      m_locale(registry.get<LocaleService>()),
      m_seams(std::move(seams))
{
    setObjectName(QStringLiteral("settingsView"));
    // What the caller left open in the seams gets its default here, so the handlers below can use
    // the phrase and the picker without further checks. A value that was passed in is kept.
    if (!m_seams.betaPassphrase)
        m_seams.betaPassphrase = QString::fromUtf8(BuildInfo::kBetaPassphrase);
    if (!m_seams.pickSavePath)
        m_seams.pickSavePath = &pickWithSaveDialog;

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const PageColumn page = makePageColumn(this, kColumnMaxWidth, QMargins(20, 24, 20, 32), 12);
    page.scroll->setObjectName(QStringLiteral("settingsScroll"));
    outer->addWidget(page.scroll);
    QWidget *columnWidget = page.column;
    QVBoxLayout *column = page.layout;

    m_title = new PlainLabel(columnWidget);
    m_title->setObjectName(QStringLiteral("settingsTitle"));
    m_title->setFont(AppTheme::font(28, QFont::Bold));
    column->addWidget(m_title);
    column->addSpacing(8);

    // The switches are created without a parent; setTrailing makes the tile their parent, and with
    // that their owner.
    const auto makeSwitch = [](const QString &name) {
        auto *sw = new ToggleSwitch;
        sw->setObjectName(name);
        return sw;
    };

    // 1. Competition mode.
    m_competitionTile = new SettingsTile(columnWidget);
    m_competitionTile->setObjectName(QStringLiteral("competitionModeTile"));
    m_competitionSwitch = makeSwitch(QStringLiteral("competitionModeSwitch"));
    m_competitionTile->setTrailing(m_competitionSwitch);
    column->addWidget(m_competitionTile);

    // 2. Theme.
    m_themeTile = new SettingsTile(columnWidget);
    m_themeTile->setObjectName(QStringLiteral("themeTile"));
    m_themeSwitch = makeSwitch(QStringLiteral("themeSwitch"));
    m_themeTile->setTrailing(m_themeSwitch);
    column->addWidget(m_themeTile);

    // 3. Language.
    m_languageTile = new SettingsTile(columnWidget);
    m_languageTile->setObjectName(QStringLiteral("languageTile"));
    m_languageTile->setIconName(QStringLiteral("language"));
    m_languageDropDown = new DropDown;
    m_languageDropDown->setObjectName(QStringLiteral("languageDropDown"));
    m_languageDropDown->setMinimumWidth(190);
    m_languageTile->setTrailing(m_languageDropDown);
    column->addWidget(m_languageTile);

    // 4. Beta firmware.
    m_betaTile = new SettingsTile(columnWidget);
    m_betaTile->setObjectName(QStringLiteral("betaFirmwareTile"));
    m_betaTile->setIconName(QStringLiteral("science"));
    m_betaSwitch = makeSwitch(QStringLiteral("betaFirmwareSwitch"));
    m_betaTile->setTrailing(m_betaSwitch);
    column->addWidget(m_betaTile);

    // 5. Chart renderer.
    m_plotlyTile = new SettingsTile(columnWidget);
    m_plotlyTile->setObjectName(QStringLiteral("plotlyTile"));
    m_plotlyTile->setIconName(QStringLiteral("show_chart"));
    m_plotlySwitch = makeSwitch(QStringLiteral("plotlySwitch"));
    m_plotlyTile->setTrailing(m_plotlySwitch);
    column->addWidget(m_plotlyTile);

    // 6. Service URLs.
    auto *urlCard = new RoundedPanel(columnWidget);
    urlCard->setObjectName(QStringLiteral("serviceUrlsCard"));
    auto *urls = new QVBoxLayout(urlCard);
    urls->setContentsMargins(20, 16, 20, 18);
    urls->setSpacing(14);
    // The label is empty for now; retranslate, called at the end of the constructor, sets it.
    m_venteloUrl = new TextField(QString(), urlCard);
    m_venteloUrl->setLeadingIcon(QStringLiteral("link"));
    // The name goes to the inner line edit, so a lookup by this name finds the QLineEdit and not
    // the TextField around it.
    m_venteloUrl->lineEdit()->setObjectName(QStringLiteral("venteloUrlField"));
    urls->addWidget(m_venteloUrl);
    m_tessaroUrl = new TextField(QString(), urlCard);
    m_tessaroUrl->setLeadingIcon(QStringLiteral("link"));
    m_tessaroUrl->lineEdit()->setObjectName(QStringLiteral("tessaroUrlField"));
    urls->addWidget(m_tessaroUrl);
    column->addWidget(urlCard);

    // 7. Diagnostic log.
    m_debugLogTile = new SettingsTile(columnWidget);
    m_debugLogTile->setObjectName(QStringLiteral("shareDebugLogTile"));
    m_debugLogTile->setIconName(QStringLiteral("bug_report"));
    m_debugLogTile->setClickable(true);
    // Still empty: repaintIcons draws the arrow, since its colour depends on the theme.
    m_chevron = new QLabel;
    m_chevron->setObjectName(QStringLiteral("chevron"));
    m_chevron->setFixedSize(24, 24);
    m_debugLogTile->setTrailing(m_chevron);
    column->addWidget(m_debugLogTile);
    column->addStretch(1);

    connect(m_debugLogTile, &SettingsTile::clicked, this, [this] { onShareDebugLog(); });

    // The user's actions. Each control goes back to the service's value at once;
    // the service's notification then shows what really changed.
    connect(m_competitionSwitch, &QAbstractButton::clicked, this, [this](bool on) {
        // The button has already flipped itself, and refresh puts it back to the stored value. The
        // user's choice survives in the parameter. If a dialog is then cancelled, the switch
        // already shows the right state and nothing has to be undone.
        refresh();
        onCompetitionModeToggle(on);
    });
    connect(m_themeSwitch, &QAbstractButton::clicked, this, [this](bool on) {
        refresh();
        // A tap stores dark or light, never the system mode. A stored system mode shows as off, so
        // the first tap there chooses dark.
        runInBackground(m_theme.updateThemeMode(on ? ThemeMode::dark : ThemeMode::light),
                        QStringLiteral("updateThemeMode"));
    });
    // Unlike currentIndexChanged, activated reports the user's choice alone, not the index changes
    // that refresh and retranslate make.
    connect(m_languageDropDown, &QComboBox::activated, this, [this](int index) {
        const QString code = m_languageDropDown->itemData(index).toString();
        refresh();
        // The entry's value is passed on as it is, "sys" included.
        runInBackground(m_locale.setLocale(code), QStringLiteral("setLocale"));
    });
    connect(m_betaSwitch, &QAbstractButton::clicked, this, [this](bool on) {
        refresh();
        onBetaToggle(on);
    });
    connect(m_plotlySwitch, &QAbstractButton::clicked, this, [this](bool on) {
        refresh();
        runInBackground(m_settings.updateUsePlotly(on), QStringLiteral("updateUsePlotly"));
    });
    // Emitted for typing but not for setText, so the initial fill in refresh is not written back
    // to the service. Each edit starts an update with the whole text; there is no separate save
    // step.
    connect(m_venteloUrl->lineEdit(), &QLineEdit::textEdited, this, [this](const QString &text) {
        runInBackground(m_settings.updateVenteloUrl(text), QStringLiteral("updateVenteloUrl"));
    });
    connect(m_tessaroUrl->lineEdit(), &QLineEdit::textEdited, this, [this](const QString &text) {
        runInBackground(m_settings.updateTessaroUrl(text), QStringLiteral("updateTessaroUrl"));
    });

    // All three services lead to the same refresh, which reads everything anew, so it does not
    // matter which of them changed or how often it reports.
    connect(&m_settings, &Notifier::changed, this, &SettingsView::refresh);
    connect(&m_theme, &Notifier::changed, this, &SettingsView::refresh);
    connect(&m_locale, &Notifier::changed, this, &SettingsView::refresh);
    // Shown again, the screen stands where it was left, as the flights list does.
    new ScrollPlaceKeeper(page.scroll, registry.get<ScrollPlace<SettingsView>>().value);

    // These two come last because they reach into the widgets created above. retranslate ends in
    // refresh, so the screen shows the services' values from the start.
    repaintIcons();
    retranslate();
}

SettingsView::~SettingsView() = default;

// Sets the flag at once and hands back a hold whose release clears it. The flag must be a member
// of this view: the lambda keeps a reference to it, and the lifetime guard goes along because that
// member is gone once the view is.
StepHold SettingsView::holdFlag(bool &flag)
{
    flag = true;
    return StepHold(LifetimeGuard(this), [&flag] { flag = false; });
}

// Each pair is the value to store and the label to show. The value is what the drop-down keeps as
// item data and what refresh searches for, so the two uses must keep the same spelling.
QList<std::pair<QString, QString>> SettingsView::languageEntries(const QString &systemLanguageLabel)
{
    // The language names read the same in every language.
    return {
        {QStringLiteral("sys"), systemLanguageLabel},
        {QStringLiteral("de"), QStringLiteral("Deutsch")},
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("es"), QStringLiteral("Español")},
        {QStringLiteral("fr"), QStringLiteral("Français")},
        {QStringLiteral("it"), QStringLiteral("Italiano")},
        {QStringLiteral("cs"), QStringLiteral("Čeština")},
    };
}

void SettingsView::retranslate()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    m_title->setText(t.settingsTitle());
    m_competitionTile->setSubtitle(t.changeQuestion());
    m_languageTile->setTitle(t.language());
    m_betaTile->setTitle(t.allowBetaFirmware());
    m_plotlyTile->setTitle(t.usePlotlyForCharts());
    m_venteloUrl->setLabel(t.venteloUrl());
    m_tessaroUrl->setLabel(t.tessaroUrl());
    m_debugLogTile->setTitle(t.shareDebugLog());
    m_debugLogTile->setSubtitle(t.shareDebugLogSubtitle(), true);
    {
        // Clearing and refilling moves the current index several times; none of these steps should
        // be reported as a change.
        const QSignalBlocker blocker(m_languageDropDown);
        m_languageDropDown->clear();
        for (const auto &[value, label] : languageEntries(t.systemLanguage()))
            m_languageDropDown->addItem(label, value);
    }
    // The rebuilt list has lost the user's entry, and some titles depend on a service's state as
    // well as on the language; refresh restores both.
    refresh();
}

void SettingsView::refresh()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const bool competition = m_settings.isCompetitionMode();
    {
        // setChecked emits toggled when the value changes. The blocker keeps this update silent,
        // and its scope ends before the tile's own setters run.
        const QSignalBlocker blocker(m_competitionSwitch);
        m_competitionSwitch->setChecked(competition);
    }
    m_competitionTile->setTitle(competition ? t.competitionMode() : t.pilotMode());
    m_competitionTile->setIconName(competition ? QStringLiteral("trophy") : QStringLiteral("person"));

    // The system mode is chosen nowhere here: it shows as not dark.
    const bool dark = m_theme.themeMode() == ThemeMode::dark;
    {
        const QSignalBlocker blocker(m_themeSwitch);
        m_themeSwitch->setChecked(dark);
    }
    // The title names what a tap will do while the icon shows the present state: in dark mode it
    // reads as a switch to light beside the dark icon.
    m_themeTile->setTitle(dark ? t.switchToLightMode() : t.switchToDarkMode());
    m_themeTile->setIconName(dark ? QStringLiteral("dark_mode") : QStringLiteral("light_mode"));

    {
        const QSignalBlocker blocker(m_languageDropDown);
        // A locale that is not in the list makes findData return -1, which leaves the drop-down
        // without a selection.
        m_languageDropDown->setCurrentIndex(m_languageDropDown->findData(languageValue(m_locale.locale())));
    }
    {
        const QSignalBlocker blocker(m_betaSwitch);
        m_betaSwitch->setChecked(m_settings.allowBetaFirmware());
    }
    {
        const QSignalBlocker blocker(m_plotlySwitch);
        m_plotlySwitch->setChecked(m_settings.usePlotly());
    }

    // This address is offered in competition mode alone; the other field stays visible in both
    // modes.
    m_venteloUrl->setVisible(competition);
    // Once only: a later setText would move the cursor under the user's fingers.
    if (!m_urlsTaken && m_settings.isLoaded()) {
        // The fill waits for isLoaded, because a fill before that would use up the one chance on
        // values that are not loaded yet. Later changes of the addresses in the service do not
        // reach the fields.
        m_urlsTaken = true;
        m_venteloUrl->lineEdit()->setText(m_settings.venteloUrl());
        m_tessaroUrl->lineEdit()->setText(m_settings.tessaroUrl());
    }
}

void SettingsView::repaintIcons()
{
    // The colour is baked into the pixmap, so a new theme needs a new drawing; the device pixel
    // ratio keeps it sharp on scaled displays.
    m_chevron->setPixmap(Icons::pixmap(QStringLiteral("chevron_right"), AppTheme::colors().onSurfaceVariant, 24,
                                       devicePixelRatioF()));
    // The theme's primary colour is the title's.
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, AppTheme::colors().primary);
    m_title->setPalette(palette);
}

void SettingsView::changeEvent(QEvent *event)
{
    // The tiles redraw their own icons on a palette change, so this view repaints just the chevron
    // and the title. Setting the title's palette sends the event to the label, not back to this
    // view.
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    else if (event->type() == QEvent::PaletteChange)
        repaintIcons();
    QWidget::changeEvent(event);
}

// Turning the mode off is immediate. Turning it on takes a warning to accept and then a name; the
// name is saved before the mode. Leaving either question without an answer changes nothing.
QCoro::Task<void> SettingsView::onCompetitionModeToggle(bool value)
{
    if (!value) {
        co_await runInBackground(m_settings.updateCompetitionMode(false), QStringLiteral("updateCompetitionMode"));
        co_return;
    }
    // onBetaToggle uses the same flag, so while one of the two flows has a question open, a tap on
    // either switch starts no second one.
    if (m_flowRunning)
        co_return;
    StepHold flow = holdFlag(m_flowRunning);
    // Created before the first wait, so that the checks after each dialog can tell whether the
    // view was destroyed meanwhile.
    ViewGuard guard(this);
    const AppLocalizations &t = AppLocalizations::of(this);
    const bool accepted = co_await askToAccept(this, QStringLiteral("competitionModeWarningDialog"),
                                               QStringLiteral("trophy"), AppTheme::colors().primary,
                                               t.competitionModeWarningTitle(), t.competitionModeWarningMessage());
    if (!accepted || !guard)
        co_return;
    // The stored name is offered for editing, or an empty field when there is none. An empty name
    // that was confirmed still counts as an answer; only a missing one stops the flow.
    const std::optional<QString> name = co_await JudgeNameDialog::ask(this, m_settings.judgeName().value_or(QString()));
    if (!name || !guard)
        co_return;
    // The mode goes on whichever button closed the name dialog.
    SettingsService &settings = m_settings;
    // The questions are over, so the flag is given back while the view is known to exist. The code
    // below uses the local reference instead of m_settings, because the view may go during the
    // next wait and the mode must still be switched on.
    flow.release();
    try {
        co_await settings.updateJudgeName(*name);
    } catch (const std::exception &e) {
        // A name that could not be saved is logged and does not keep the mode from going on.
        debugPrint(QStringLiteral("Error in updateJudgeName: ") + failureText(e));
    }
    runInBackground(settings.updateCompetitionMode(true), QStringLiteral("updateCompetitionMode"));
}

// Turning beta off is immediate. Turning it on needs the pass phrase and then an accepted
// disclaimer, in that order; a refusal at either point leaves the setting as it was.
QCoro::Task<void> SettingsView::onBetaToggle(bool value)
{
    if (!value) {
        co_await runInBackground(m_settings.updateAllowBetaFirmware(false), QStringLiteral("updateAllowBetaFirmware"));
        co_return;
    }
    if (m_flowRunning)
        co_return;
    StepHold flow = holdFlag(m_flowRunning);
    ViewGuard guard(this);
    const bool unlocked = co_await BetaPasswordDialog::ask(this, m_seams.betaPassphrase.value_or(QString()));
    if (!unlocked || !guard)
        co_return;
    // Fetched after the first dialog, so the disclaimer appears in the language in use by then.
    const AppLocalizations &t = AppLocalizations::of(this);
    const bool accepted = co_await askToAccept(this, QStringLiteral("betaDisclaimerDialog"), QStringLiteral("warning"),
                                               settingsCautionColor(), t.betaDisclaimerTitle(),
                                               t.betaDisclaimerContent());
    // No question is open any more, so the flag is not kept for the update and the firmware check
    // that follow.
    flow.release();
    if (!accepted || !guard)
        co_return;
    runInBackground(m_settings.updateAllowBetaFirmware(true), QStringLiteral("updateAllowBetaFirmware"));
    // Beta is allowed from here on, so the check also looks at beta builds.
    FirmwareUpdateCheck &check = m_seams.firmwareCheck ? *m_seams.firmwareCheck
                                                       : static_cast<FirmwareUpdateCheck &>(m_registry.get<NimbraService>());
    // Its answer is not shown: a new archive simply lands in the firmware cache.
    runInBackground(check.checkAndDownloadFirmwareUpdate(m_settings), QStringLiteral("checkAndDownloadFirmwareUpdate"));
}

// Saves or shares the diagnostic log and reports the outcome in a snack bar. Three endings are
// told apart: a failure with its text, a path that was saved to, and neither of them, which shows
// nothing.
QCoro::Task<void> SettingsView::onShareDebugLog()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    DebugLog &log = DebugLog::instance();
    // Checked before the flag is taken, so an empty log gets its message at once and opens no
    // dialog.
    if (log.isEmpty()) {
        SnackBarHost::show(this, MessageKind::neutral, t.debugLogEmpty());
        co_return;
    }
    // A second tap while a save is still running does nothing. This flag is separate from
    // m_flowRunning, so saving the log does not block the two switches.
    if (m_saving)
        co_return;
    StepHold saving = holdFlag(m_saving);
    ViewGuard guard(this);
    // A copy, because the picker may run when the view and its m_seams no longer exist.
    auto pick = m_seams.pickSavePath;
    // The picker's dialog goes without a parent once this view is gone.
    DebugLog::AsyncSavePathPicker picker = [this, guard, pick](QString name, QString folder) {
        return pick(guard.exists() ? this : nullptr, std::move(name), std::move(folder));
    };
    std::optional<QString> path;
    QString failure;
    try {
        path = co_await log.shareOrSave(picker);
    } catch (const std::exception &e) {
        // Kept as text instead of shown here, since the view may be gone; the message waits for
        // the guard check below.
        failure = withoutExceptionPrefix(failureText(e));
    }
    saving.release();
    if (!guard)
        co_return;
    // Looked up again rather than taken from above, as the language may have changed while the
    // save dialog was open.
    const AppLocalizations &texts = AppLocalizations::of(this);
    if (!failure.isEmpty())
        SnackBarHost::show(this, MessageKind::failure, texts.errorGeneric(failure));
    else if (path)
        SnackBarHost::show(this, MessageKind::neutral, texts.debugLogSavedTo(*path));
}
