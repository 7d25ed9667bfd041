/*
 * Shows the logger's settings as a form and edits them in place. DeviceSettingsFlow holds the one
 * copy of the values: the controls write into m_flow->settings(), and refresh() redraws the form
 * from there. The first show queues the load, the flow's changed signal leads to refresh(), and
 * the save button hands over to the flow, which reports the outcome through tellSaved() or
 * tellSaveFailed(). Switches take a longer way through checkValues(), which may refuse or adjust a
 * change. refresh() therefore has to follow such edits, and it must not set off the controls' own
 * signals again.
 */
#include "views/maintenance/altrova_settings_tab.h"

#include "l10n/app_localizations.h"
#include "utils/service_registry.h"
#include "views/maintenance/device_form_widgets.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/icons.h"
#include "widgets/page_column.h"
#include "widgets/plain_label.h"
#include "widgets/rounded_panel.h"
#include "widgets/step_slider.h"
#include "widgets/toggle_switch.h"

#include <QEvent>
#include <QScrollArea>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QVBoxLayout>

using namespace DeviceFormWidgets;

namespace {

// The small number box: 100 x 40, tinted while locked.
class MiniNumberBox : public QWidget {
public:
    explicit MiniNumberBox(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(100, 40);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(12, 0, 8, 0);
        m_edit = new QLineEdit(this);
        m_edit->setFrame(false);
        m_edit->setFont(AppTheme::font(15));
        // The hint asks an on-screen keyboard for digits. It is no filter: the content is handled
        // as free text and stored as a string.
        m_edit->setInputMethodHints(Qt::ImhPreferNumbers);
        // The box paints the background, so the lock tint shows through.
        QPalette palette = m_edit->palette();
        // Palette colours are kept per group. Without the Disabled one, a locked field would paint
        // its own background over the tint.
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, QPalette::Base, Qt::transparent);
        m_edit->setPalette(palette);
        // The focus lands on the inner edit, not on the box, so the box has to watch the edit's
        // events to know when to redraw its outline.
        m_edit->installEventFilter(this);
        layout->addWidget(m_edit);
        // Giving the focus to the box puts it into the edit.
        setFocusProxy(m_edit);
    }
    QLineEdit *edit() const { return m_edit; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
            update();
        // The focus events are only observed; passing them on lets the edit handle them as usual.
        return QWidget::eventFilter(watched, event);
    }
    void changeEvent(QEvent *event) override
    {
        // Qt also sends this event when a parent is enabled or disabled, so a box inside a locked
        // row is redrawn too.
        if (event->type() == QEvent::EnabledChange)
            update();
        QWidget::changeEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        const AppColors &c = AppTheme::colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel inwards on each side: the outline of the 100 x 40 box runs from 0.5 to 99.5
        // and from 0.5 to 39.5, so a line one pixel wide fills whole pixels.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(c.surface);
        p.drawRoundedRect(box, 8, 8);
        if (!isEnabled()) {
            p.setBrush(c.isDark ? QColor(255, 255, 255, 12) : QColor(0, 0, 0, 12));
            p.drawRoundedRect(box, 8, 8);
        }
        const bool focused = m_edit->hasFocus();
        QColor line = focused ? c.primary : c.outline;
        // The lock wins over the focus colour.
        if (!isEnabled())
            line = c.outlineVariant;
        p.setPen(QPen(line, focused ? 2.0 : 1.0));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, 8, 8);
    }

private:
    QLineEdit *m_edit;
};

// Gives the object name of each switch; buildSwitchRow() adds "Row" for the row around it. The
// switch has no default, so a compiler can warn when a new enumerator is missing. The return after
// it serves values outside the enumeration.
const char *switchName(SettingsSwitch which)
{
    switch (which) {
    case SettingsSwitch::training: return "idTraining";
    case SettingsSwitch::faiMode: return "idFAImode";
    case SettingsSwitch::altitudeSwitch: return "idAltitudeSwitch";
    case SettingsSwitch::motorEnable: return "idMotorEnable";
    case SettingsSwitch::alwaysOn: return "idAlwaysOn";
    case SettingsSwitch::motorLogging: return "idMotorLogging";
    case SettingsSwitch::altitudeLogging: return "idAltitudeLogging";
    case SettingsSwitch::orientationFlat: return "idAVOrientationFlat";
    }
    return "";
}

// The reading side of a switch, used by refresh(). Writing goes through checkValues() instead,
// since one switch can affect others.
bool valueOf(const AltrovaSettings &s, SettingsSwitch which)
{
    switch (which) {
    case SettingsSwitch::training: return s.training;
    case SettingsSwitch::faiMode: return s.faiMode;
    case SettingsSwitch::altitudeSwitch: return s.altitudeSwitch;
    case SettingsSwitch::motorEnable: return s.motorEnable;
    case SettingsSwitch::alwaysOn: return s.alwaysOn;
    case SettingsSwitch::motorLogging: return s.motorLogging;
    case SettingsSwitch::altitudeLogging: return s.altitudeLogging;
    case SettingsSwitch::orientationFlat: return s.orientationFlat;
    }
    return false;
}

// A locked row takes no input, is drawn at half opacity and its label in the
// disabled colour (the disabled palette).
void setLocked(QWidget *row, bool locked)
{
    // Disabling the row reaches its children, so the toggle and the label need no calls of their
    // own.
    row->setEnabled(!locked);
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(row->graphicsEffect());
    if (locked && !effect) {
        // The row owns the effect once it is set. refresh() calls this often, so an existing
        // effect is kept rather than built again.
        effect = new QGraphicsOpacityEffect(row);
        effect->setOpacity(0.5);
        row->setGraphicsEffect(effect);
    } else if (!locked && effect) {
        // Setting null also deletes the effect, so no pointer to it may be kept elsewhere.
        row->setGraphicsEffect(nullptr);
    }
}

// QLineEdit::setText() moves the cursor to the end even for equal text. The comparison keeps the
// cursor in place when refresh() runs while someone is typing.
void setTextIfChanged(QLineEdit *edit, const QString &text)
{
    if (edit->text() != text)
        edit->setText(text);
}

// Hands back the row and, through the two pointers, the toggle and label inside it. Both pointers
// must be valid; the row belongs to the parent.
QWidget *plainSwitchRow(QWidget *parent, ToggleSwitch **sw, PlainLabel **label)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    *sw = new ToggleSwitch(row);
    layout->addWidget(*sw, 0, Qt::AlignVCenter);
    *label = new PlainLabel(row);
    (*label)->setFont(AppTheme::font(15));
    (*label)->setWordWrap(true);
    layout->addWidget(*label, 1, Qt::AlignVCenter);
    return row;
}

} // namespace

AltrovaSettingsTab::AltrovaSettingsTab(ServiceRegistry &registry, std::function<void()> onSettingsSaved,
                                       QWidget *parent)
    : QWidget(parent), m_api(registry.get<ApiService>()), m_onSettingsSaved(std::move(onSettingsSaved)),
      m_flow(std::make_shared<DeviceSettingsFlow>(m_api, static_cast<DeviceSettingsFlow::Screen &>(*this)))
{
    setObjectName(QStringLiteral("altrovaSettingsTab"));
    // The settings exchange gets the Bluetooth link to itself while the tab exists.
    m_api.abortPrefetch();
    // The lambda captures the service's address and not the tab, so resuming does not touch the
    // tab's members. The guard is tied to the service, whose lifetime matters for that call.
    m_prefetchPause = StepHold(LifetimeGuard(&m_api), [api = &m_api] { api->resumePrefetch(); });

    m_pages = new QStackedLayout(this);
    // The order of pages matters, as refresh() selects them by index: 0 is the spinner, 1 the
    // scrolling page added at the end.
    m_pages->addWidget(spinnerPage(this));

    const PageColumn page = makePageColumn(this, kFormColumnWidth, kFormPageMargins, kFormPageSpacing);
    page.scroll->setObjectName(QStringLiteral("settingsTabScroll"));
    QVBoxLayout *column = page.layout;
    QWidget *content = page.column;

    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    m_title = new PlainLabel(content);
    m_title->setObjectName(QStringLiteral("settingsTabTitle"));
    m_title->setFont(AppTheme::font(22, QFont::Bold));
    header->addWidget(m_title, 1, Qt::AlignVCenter);
    m_saveButton = new AppButton(QString(), AppButton::Variant::filled, content);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setIconName(QStringLiteral("save"));
    connect(m_saveButton, &AppButton::clicked, this, [this] { m_flow->save(); });
    header->addWidget(m_saveButton, 0, Qt::AlignVCenter);
    column->addLayout(header);

    m_note = new PlainLabel(content);
    m_note->setObjectName(QStringLiteral("settingsNote"));
    QFont noteFont = AppTheme::font(12);
    noteFont.setItalic(true);
    m_note->setFont(noteFont);
    m_note->setWordWrap(true);
    column->addWidget(m_note);
    column->addSpacing(4);

    auto *bodyHolder = new QWidget(content);
    m_body = new QStackedLayout(bodyHolder);
    // Index 0 is the form and index 1 the failure message; refresh() relies on this order as well.
    m_body->addWidget(buildForm(bodyHolder));
    auto *failure = new QWidget(bodyHolder);
    failure->setObjectName(QStringLiteral("loadFailure"));
    auto *failureLayout = new QVBoxLayout(failure);
    failureLayout->setContentsMargins(0, 32, 0, 0);
    failureLayout->setSpacing(12);
    m_failureIcon = new QLabel(failure);
    m_failureIcon->setFixedSize(40, 40);
    failureLayout->addWidget(m_failureIcon, 0, Qt::AlignHCenter);
    m_failureText = PlainLabel::centred(failure, 15);
    m_failureText->setObjectName(QStringLiteral("failureText"));
    failureLayout->addWidget(m_failureText);
    failureLayout->addStretch(1);
    m_body->addWidget(failure);
    column->addWidget(bodyHolder);
    column->addStretch(1);
    m_pages->addWidget(page.scroll);

    connect(m_flow.get(), &DeviceSettingsFlow::changed, this, &AltrovaSettingsTab::refresh);
    // The hold is taken only for a save that runs while the tab is visible. hideEvent() releases
    // it early when the tab is closed during a save.
    connect(m_flow.get(), &DeviceSettingsFlow::savingChanged, this,
            [this] { m_navigationHold.set(isVisible() && m_flow->isSaving()); });
    // Shows the initial state. It looks up section titles and switches in the maps filled by
    // buildForm(), so it cannot run earlier.
    refresh();
}

AltrovaSettingsTab::~AltrovaSettingsTab() = default;

// Builds one row and enters its parts in three maps under the same key. refresh() uses these
// entries without a null check, so each switch listed in its tables must have been built here
// first.
QWidget *AltrovaSettingsTab::buildSwitchRow(SettingsSwitch which, QWidget *parent)
{
    ToggleSwitch *sw = nullptr;
    PlainLabel *label = nullptr;
    QWidget *row = plainSwitchRow(parent, &sw, &label);
    const QString name = QString::fromLatin1(switchName(which));
    row->setObjectName(name + QStringLiteral("Row"));
    sw->setObjectName(name);
    // The click does not write the value itself; onSwitch() puts it through the rules and then
    // redraws.
    connect(sw, &ToggleSwitch::clicked, this, [this, which](bool checked) { onSwitch(which, checked); });
    m_switches.insert(which, sw);
    m_switchRows.insert(which, row);
    m_switchLabels.insert(which, label);
    return row;
}

// The member pointer says which text of the settings this field edits, so one builder serves the
// three number fields. It returns the edit, not the box; callers reach the box through
// parentWidget() to place it or lock it.
QLineEdit *AltrovaSettingsTab::buildMiniNumberField(const QString &objectName, QWidget *parent,
                                                    QString AltrovaSettings::*field)
{
    auto *box = new MiniNumberBox(parent);
    box->setObjectName(objectName + QStringLiteral("Box"));
    QLineEdit *edit = box->edit();
    edit->setObjectName(objectName);
    // textEdited comes from typing and not from setText(), so the values written by refresh() do
    // not return here. The settings are fetched from the flow on each edit instead of being held
    // by reference.
    connect(edit, &QLineEdit::textEdited, this, [this, field](const QString &text) { m_flow->settings().*field = text; });
    return edit;
}

QWidget *AltrovaSettingsTab::buildForm(QWidget *parent)
{
    auto *form = new QWidget(parent);
    form->setObjectName(QStringLiteral("settingsForm"));
    auto *layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    // Makes a titled panel and returns it with its layout. The key names the panel and is also
    // what refresh() uses to find the title, so both places must use the same strings.
    const auto section = [&](const QString &key) {
        auto *card = new RoundedPanel(form);
        card->setObjectName(key + QStringLiteral("Section"));
        auto *inner = new QVBoxLayout(card);
        inner->setContentsMargins(20, 16, 20, 18);
        inner->setSpacing(12);
        PlainLabel *title = sectionTitle(card);
        m_sectionTitles.insert(key, title);
        inner->addWidget(title);
        layout->addWidget(card);
        return std::pair{card, inner};
    };

    // Competition.
    auto [comp, compLayout] = section(QStringLiteral("competition"));
    compLayout->addWidget(buildSwitchRow(SettingsSwitch::training, comp));
    compLayout->addWidget(buildSwitchRow(SettingsSwitch::faiMode, comp));
    // Two columns: the altitude switch (or its label) over its trigger, the time label over its trigger.
    auto *columns = new QGridLayout;
    columns->setHorizontalSpacing(24);
    columns->setVerticalSpacing(8);
    auto *altitudeHead = new QVBoxLayout;
    altitudeHead->setSpacing(0);
    // The switch row and the plain label share this cell. refresh() shows one of the two,
    // depending on whether the layout has an altitude switch.
    altitudeHead->addWidget(buildSwitchRow(SettingsSwitch::altitudeSwitch, comp));
    m_antizoomLabel = new PlainLabel(comp);
    m_antizoomLabel->setObjectName(QStringLiteral("antizoomLabel"));
    m_antizoomLabel->setFont(AppTheme::font(15));
    m_antizoomLabel->setMinimumHeight(40);
    altitudeHead->addWidget(m_antizoomLabel);
    columns->addLayout(altitudeHead, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    m_altitudeTrigger = buildMiniNumberField(QStringLiteral("idAltitudeTrigger"), comp, &AltrovaSettings::altitudeTrigger);
    // The parent of the edit is its number box, and that is what goes into the grid.
    columns->addWidget(m_altitudeTrigger->parentWidget(), 1, 0, Qt::AlignLeft);
    m_timeLabel = new PlainLabel(comp);
    m_timeLabel->setObjectName(QStringLiteral("timeLabel"));
    m_timeLabel->setFont(AppTheme::font(15));
    m_timeLabel->setMinimumHeight(40);
    columns->addWidget(m_timeLabel, 0, 1, Qt::AlignLeft | Qt::AlignVCenter);
    m_timeTrigger = buildMiniNumberField(QStringLiteral("idTimeTrigger"), comp, &AltrovaSettings::timeTrigger);
    columns->addWidget(m_timeTrigger->parentWidget(), 1, 1, Qt::AlignLeft);
    columns->setColumnStretch(0, 1);
    columns->setColumnStretch(1, 1);
    compLayout->addLayout(columns);
    compLayout->addWidget(buildSwitchRow(SettingsSwitch::motorEnable, comp));

    // Logging: the three switches wrap when the width is short.
    auto [logging, loggingLayout] = section(QStringLiteral("logging"));
    auto *flowHolder = new QWidget(logging);
    auto *flow = new FlowLayout(flowHolder, 24);
    flow->addWidget(buildSwitchRow(SettingsSwitch::alwaysOn, flowHolder));
    flow->addWidget(buildSwitchRow(SettingsSwitch::motorLogging, flowHolder));
    // The altitude switch and its number box sit in one widget, so they wrap to the next line
    // together.
    auto *altitudeColumn = new QWidget(flowHolder);
    auto *altitudeLayout = new QVBoxLayout(altitudeColumn);
    altitudeLayout->setContentsMargins(0, 0, 0, 0);
    altitudeLayout->setSpacing(8);
    altitudeLayout->addWidget(buildSwitchRow(SettingsSwitch::altitudeLogging, altitudeColumn));
    m_altitudeLoggingSetting = buildMiniNumberField(QStringLiteral("idAtitudeLoggingSetting"), altitudeColumn,
                                                    &AltrovaSettings::altitudeLoggingSetting);
    altitudeLayout->addWidget(m_altitudeLoggingSetting->parentWidget());
    flow->addWidget(altitudeColumn);
    loggingLayout->addWidget(flowHolder);

    // The logger itself.
    auto [device, deviceLayout] = section(QStringLiteral("device"));
    deviceLayout->addWidget(buildSwitchRow(SettingsSwitch::orientationFlat, device));

    m_ledRow = new QWidget(device);
    m_ledRow->setObjectName(QStringLiteral("ledBrightnessRow"));
    auto *ledLayout = new QVBoxLayout(m_ledRow);
    ledLayout->setContentsMargins(0, 4, 0, 0);
    ledLayout->setSpacing(4);
    auto *ledHeader = new QHBoxLayout;
    ledHeader->setSpacing(10);
    m_ledIcon = new QLabel(m_ledRow);
    m_ledIcon->setFixedSize(24, 24);
    ledHeader->addWidget(m_ledIcon);
    m_ledLabel = new PlainLabel(m_ledRow);
    m_ledLabel->setFont(AppTheme::font(15));
    ledHeader->addWidget(m_ledLabel, 1);
    m_ledValue = new PlainLabel(m_ledRow);
    m_ledValue->setObjectName(QStringLiteral("ledBrightnessValue"));
    m_ledValue->setFont(AppTheme::font(15, QFont::Bold));
    ledHeader->addWidget(m_ledValue);
    ledLayout->addLayout(ledHeader);
    m_ledSlider = new StepSlider(20, 100, 8, m_ledRow);
    m_ledSlider->setObjectName(QStringLiteral("ledBrightnessSlider"));
    m_ledSlider->setLabelFunction([](int value) { return QString::number(value) + u'%'; });
    // The value is stored before refresh(), which would otherwise set the slider back to the old
    // number.
    connect(m_ledSlider, &StepSlider::valueChanged, this, [this](int value) {
        m_flow->settings().ledBrightness = value;
        refresh();
    });
    ledLayout->addWidget(m_ledSlider);
    deviceLayout->addWidget(m_ledRow);

    // Dark mode is not one of the SettingsSwitch values: it has members of its own instead of map
    // entries, and its click is stored directly, without checkValues().
    m_darkModeRow = plainSwitchRow(device, &m_darkModeSwitch, &m_darkModeLabel);
    m_darkModeRow->setObjectName(QStringLiteral("darkModeRow"));
    m_darkModeSwitch->setObjectName(QStringLiteral("darkModeSwitch"));
    connect(m_darkModeSwitch, &ToggleSwitch::clicked, this, [this](bool checked) {
        m_flow->settings().darkMode = checked;
        refresh();
    });
    deviceLayout->addWidget(m_darkModeRow);
    return form;
}

// Brings the whole tab in line with the flow's state and can be called at any time after
// construction. Texts, icons, values, locks and visibility are all set here, so a change of
// language or theme needs no separate path.
void AltrovaSettingsTab::refresh()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const AppColors &c = AppTheme::colors();
    m_title->setText(t.maintenanceTitle());
    m_saveButton->setText(t.save());
    m_note->setText(t.maintenanceNote());
    m_sectionTitles.value(QStringLiteral("competition"))->setText(t.compSettings());
    m_sectionTitles.value(QStringLiteral("logging"))->setText(t.loggingSettings());
    m_sectionTitles.value(QStringLiteral("device"))->setText(t.altrovaSettings());
    m_failureIcon->setPixmap(Icons::pixmap(QStringLiteral("error"), c.error, 40, devicePixelRatioF()));
    m_ledIcon->setPixmap(Icons::pixmap(QStringLiteral("brightness_6"), c.onSurfaceVariant, 24, devicePixelRatioF()));

    const std::optional<QString> &loadFailure = m_flow->loadFailure();
    m_pages->setCurrentIndex(m_flow->isLoading() ? 0 : 1);
    // Saving needs loaded values, so the button is off during a load and after a failed one.
    m_saveButton->setEnabled(!m_flow->isLoading() && !loadFailure);
    if (loadFailure) {
        m_failureText->setText(t.errorGeneric(*loadFailure));
        m_body->setCurrentIndex(1);
        // Stops before the form: after a failed load there are no fresh values to show, and the
        // forced values must not be applied.
        return;
    }
    m_body->setCurrentIndex(0);

    // The firmware's forced values are part of what the controls show and
    // what a save sends, whatever the logger's text said.
    AltrovaSettings &settings = m_flow->settings();
    // Works on a reference, so it changes the flow's own values. It must run before
    // settingsLayout(), which derives the locks and labels from the values it is given.
    applyFirmwareConfig(m_flow->fwType(), settings);
    const SettingsLayout l = settingsLayout(m_flow->fwType(), m_flow->hwType(), settings);

    // The ales case leaves the switch and shares the final return with values outside the
    // enumeration.
    const QString altitudeText = [&] {
        switch (l.altitudeLabel) {
        case AltitudeLabel::weight: return t.weightLabel();
        case AltitudeLabel::energy: return t.energyLabel();
        case AltitudeLabel::antizoom: return t.antizoomLabel();
        case AltitudeLabel::ales: break;
        }
        return t.alesMode();
    }();
    // The last label names the current state and not the setting: it reads flat or vertical by the
    // value, so it has to be set again after a click on that switch.
    const std::pair<SettingsSwitch, QString> labels[] = {
        {SettingsSwitch::training, t.trainingMode()},
        {SettingsSwitch::faiMode, t.faiMode()},
        {SettingsSwitch::altitudeSwitch, altitudeText},
        {SettingsSwitch::motorEnable, t.enableEmergencyMotor()},
        {SettingsSwitch::alwaysOn, t.alwaysOn()},
        {SettingsSwitch::motorLogging, t.onMotor()},
        {SettingsSwitch::altitudeLogging, t.onAltitude()},
        {SettingsSwitch::orientationFlat, settings.orientationFlat ? t.flat() : t.vertical()},
    };
    for (const auto &[which, text] : labels)
        m_switchLabels.value(which)->setText(text);
    // The three logging switches share a single lock, while the orientation can be changed in each
    // layout.
    const std::pair<SettingsSwitch, bool> locks[] = {
        {SettingsSwitch::training, l.trainingLocked},
        {SettingsSwitch::faiMode, l.faiModeLocked},
        {SettingsSwitch::altitudeSwitch, l.altitudeSwitchLocked},
        {SettingsSwitch::motorEnable, l.motorEnableLocked},
        {SettingsSwitch::alwaysOn, l.loggingLocked},
        {SettingsSwitch::motorLogging, l.loggingLocked},
        {SettingsSwitch::altitudeLogging, l.loggingLocked},
        {SettingsSwitch::orientationFlat, false},
    };
    for (const auto &[which, locked] : locks) {
        ToggleSwitch *sw = m_switches.value(which);
        // Also puts back a switch whose change the rules refused.
        const QSignalBlocker blocker(sw);
        // The blocker keeps this from being announced as a change; it ends with each turn of the
        // loop.
        sw->setChecked(valueOf(settings, which));
        setLocked(m_switchRows.value(which), locked);
    }
    m_switchRows.value(SettingsSwitch::altitudeSwitch)->setVisible(l.hasAltitudeSwitch);
    // The same text also went to the switch's label above, so it is right whichever of the two is
    // visible.
    m_antizoomLabel->setText(altitudeText);
    m_antizoomLabel->setVisible(!l.hasAltitudeSwitch);
    // Follows the lock of the number box below it, not the lock of the altitude switch, because
    // the label stands in where there is no switch.
    m_antizoomLabel->setEnabled(!l.altitudeTriggerLocked);
    m_timeLabel->setText(l.timeLabel == TimeLabel::k4k6 ? t.k4k6Label() : t.timeLabel());
    m_timeLabel->setEnabled(!l.timeTriggerLocked);

    setTextIfChanged(m_altitudeTrigger, settings.altitudeTrigger);
    setTextIfChanged(m_timeTrigger, settings.timeTrigger);
    setTextIfChanged(m_altitudeLoggingSetting, settings.altitudeLoggingSetting);
    // Locks the box around the edit. Disabling the edit alone would leave the box enabled, and it
    // would paint neither the tint nor the paler outline.
    m_altitudeTrigger->parentWidget()->setEnabled(!l.altitudeTriggerLocked);
    m_timeTrigger->parentWidget()->setEnabled(!l.timeTriggerLocked);
    m_altitudeLoggingSetting->parentWidget()->setEnabled(!l.altitudeLoggingSettingLocked);

    m_ledRow->setVisible(settings.hasLedBrightness);
    m_ledLabel->setText(t.ledBrightnessLabel());
    m_ledValue->setText(QString::number(settings.ledBrightness) + u'%');
    // The slider's signals are not blocked here, and its handler calls refresh(). Setting it only
    // when the value differs ends that circle: the handler stores the value, and the nested call
    // finds the two equal.
    if (m_ledSlider->value() != settings.ledBrightness)
        m_ledSlider->setValue(settings.ledBrightness);

    m_darkModeRow->setVisible(l.showDarkMode);
    m_darkModeLabel->setText(t.darkModeLabel());
    const QSignalBlocker blocker(m_darkModeSwitch);
    m_darkModeSwitch->setChecked(settings.darkMode);
}

// The requested value goes to checkValues() together with all settings, so it can alter related
// ones or leave the old value. The redraw follows in either case, as the toggle may already show
// the refused state.
void AltrovaSettingsTab::onSwitch(SettingsSwitch which, bool value)
{
    checkValues(m_flow->settings(), which, value);
    refresh();
}

void AltrovaSettingsTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Loaded once the tab is on screen, so that the result finds it shown.
    if (!m_loadStarted) {
        // Set before the call is queued, so that showing the tab again does not start a second
        // load.
        m_loadStarted = true;
        // Queued, so that no callback runs inside the host's show().
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The tab is the context object of the queued call, so Qt drops the call if the
                // tab is destroyed before it runs.
                m_flow->load();
            },
            Qt::QueuedConnection);
    }
}

// A spontaneous hide comes from the window system, for example when the window is minimised. The
// tab is still open then, so a running save keeps its hold on navigation.
void AltrovaSettingsTab::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Closed: it is deleted later, and its save no longer shown.
    if (!event->spontaneous())
        m_navigationHold.set(false);
}

void AltrovaSettingsTab::changeEvent(QEvent *event)
{
    // Both kinds of change are answered with a full refresh(), since the texts and the coloured
    // icons are set there.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange)
        refresh();
    QWidget::changeEvent(event);
}

// The failure text is placed inside the translated general error message. The form keeps its
// values, so the save can be tried again.
void AltrovaSettingsTab::tellSaveFailed(QString failure)
{
    showFailure(this, AppLocalizations::of(this).errorGeneric(failure));
}

void AltrovaSettingsTab::tellSaved()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    showSuccess(this, t.commandSentSuccess(t.save()));
    // The callback is optional. It runs last, after the message is shown, so nothing here uses the
    // tab once the owner has reacted.
    if (m_onSettingsSaved)
        m_onSettingsSaved();
}
