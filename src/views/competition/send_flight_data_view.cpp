#include "views/competition/send_flight_data_view.h"

#include "l10n/app_localizations.h"
#include "services/cloud/nimbra_service.h"
#include "services/competition/flight_score.h"
#include "services/competition/ventelo_service.h"
#include "services/device/api_service.h"
#include "services/prefs/device_service.h"
#include "services/prefs/settings_service.h"
#include "utils/async/clock.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/formatters.h"
#include "utils/service_registry.h"
#include "views/competition/busy_button.h"
#include "views/competition/competition_style.h"
#include "views/competition/pilot_assignment_dialog.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/dialogs.h"
#include "widgets/drop_down.h"
#include "widgets/plain_label.h"
#include "widgets/rounded_panel.h"
#include "widgets/text_field.h"
#include "widgets/view_guard.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kColumnMaxWidth = 760;

// A choice with its fixed label above it.
QWidget *labelled(QWidget *parent, const QString &label, QWidget *control)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *caption = new PlainLabel(label, box);
    caption->setFont(AppTheme::font(13, QFont::Medium));
    QPalette pal = caption->palette();
    pal.setColor(QPalette::WindowText, AppTheme::colors().onSurfaceVariant);
    caption->setPalette(pal);
    column->addWidget(caption);
    control->setParent(box);
    column->addWidget(control);
    return box;
}

QString paddedField(const std::optional<QMap<QString, QString>> &flight, const QString &key)
{
    if (!flight || !flight->contains(key))
        return QStringLiteral("00");
    return flight->value(key).rightJustified(2, u'0');
}

QCoro::Task<void> openAssignment(QPointer<QWidget> context, QString serial, ApiService &api, NimbraService &cloud,
                                 SettingsService &settings)
{
    if (context)
        co_await PilotAssignmentDialog::show(context, serial, api, cloud, settings);
}
} // namespace

SendFlightDataView::SendFlightDataView(ServiceRegistry &registry, std::function<void()> onSent,
                                       std::function<void()> onCancel, QWidget *parent)
    : QWidget(parent),
      m_registry(registry),
      m_onSent(std::move(onSent)),
      m_onCancel(std::move(onCancel)),
      m_landingOptions(defaultLandingOptions())
{
    setObjectName(QStringLiteral("sendFlightDataView"));
    const AppLocalizations &t = AppLocalizations::of(this);

    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(20, 16, 20, 24);
    auto *columnWidget = new QWidget(this);
    columnWidget->setMaximumWidth(kColumnMaxWidth);
    auto *column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    outer->addWidget(columnWidget, 1);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    m_back = new IconButton(QStringLiteral("arrow_back"), columnWidget);
    m_back->setObjectName(QStringLiteral("sendBackButton"));
    titleRow->addWidget(m_back);
    auto *title = new PlainLabel(t.sendFlightDataTitle(), columnWidget);
    title->setFont(AppTheme::font(24, QFont::Bold));
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);

    auto *card = new RoundedPanel(columnWidget);
    auto *grid = new QGridLayout(card);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(16);
    m_round = new DropDown;
    m_round->setObjectName(QStringLiteral("roundBox"));
    grid->addWidget(labelled(card, QStringLiteral("Round"), m_round), 0, 0);
    m_group = new DropDown;
    m_group->setObjectName(QStringLiteral("groupBox"));
    grid->addWidget(labelled(card, QStringLiteral("Group"), m_group), 0, 1);

    m_height = new TextField(t.f5jHeight(), card);
    m_height->setObjectName(QStringLiteral("heightField"));
    m_height->lineEdit()->setReadOnly(true);
    m_height->lineEdit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    grid->addWidget(m_height, 1, 0);
    m_time = new TextField(t.flightTime(), card);
    m_time->setObjectName(QStringLiteral("timeField"));
    m_time->lineEdit()->setReadOnly(true);
    grid->addWidget(m_time, 1, 1);

    m_landing = new DropDown;
    m_landing->setObjectName(QStringLiteral("landingBox"));
    grid->addWidget(labelled(card, t.distance(), m_landing), 2, 0, 1, 2);
    m_penalty = new TextField(t.penalty(), card);
    m_penalty->setObjectName(QStringLiteral("penaltyField"));
    m_penalty->lineEdit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_penalty->lineEdit()->setText(QStringLiteral("0"));
    grid->addWidget(m_penalty, 3, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    column->addWidget(card);

    m_send = new BusyButton(t.sendFlightDataButton(), AppButton::Variant::filled, columnWidget);
    m_send->setObjectName(QStringLiteral("sendButton"));
    m_send->setIconName(QStringLiteral("send"));
    m_send->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(m_send);
    m_cancel = new AppButton(t.cancel(), AppButton::Variant::outlined, columnWidget);
    m_cancel->setObjectName(QStringLiteral("sendCancelButton"));
    m_cancel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(m_cancel);
    column->addStretch(1);

    connect(m_back, &QAbstractButton::clicked, this, [this] { m_onCancel(); });
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { m_onCancel(); });
    connect(m_send, &QAbstractButton::clicked, this, [this] { sendData(); });
    connect(m_round, &QComboBox::activated, this, [this](int index) {
        const QVariant value = m_round->itemData(index);
        if (value.isValid())
            m_selectedRound = value.toString();
    });
    connect(m_group, &QComboBox::activated, this, [this](int index) {
        const QVariant value = m_group->itemData(index);
        if (value.isValid())
            m_selectedGroup = value.toString();
    });
    connect(m_landing, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < m_landingOptions.size())
            m_selectedLanding = m_landingOptions[index];
        updateSendButton();
    });

    refreshChoices();
    updateSendButton();
    fetchCompetitionStatus();
}

AppButton *SendFlightDataView::sendButton() const
{
    return m_send;
}

QList<SendFlightDataView::DropdownItem> SendFlightDataView::buildDropdownOptions(std::optional<int> max,
                                                                                const QString &current)
{
    QList<DropdownItem> items;
    if (max && *max > 0) {
        // 99 is "Next"; a larger limit would also never end the loop at the int limit.
        const int last = std::min(*max, CompetitionStatus::kMaxListedNumber);
        for (int i = 1; i <= last; ++i)
            items.append({QString::number(i), QString::number(i)});
    }
    items.append({QStringLiteral("99"), QStringLiteral("Next")});
    const bool listed = std::any_of(items.cbegin(), items.cend(), [&current](const DropdownItem &item) {
        return item.value == current;
    });
    if (!listed)
        items.append({current, current});
    return items;
}

QStringList SendFlightDataView::defaultLandingOptions()
{
    QStringList options;
    for (int metres = 1; metres <= 15; ++metres)
        options << QString::number(metres) + QStringLiteral(" m");
    options << QStringLiteral("> 15m") << FlightScore::kBeyond75m;
    return options;
}

std::optional<QStringList> SendFlightDataView::landingOptionsFor(const QStringList &landingPoints)
{
    if (landingPoints.isEmpty())
        return std::nullopt;
    QStringList options;
    double largest = 0;
    for (const QString &point : landingPoints) {
        options << point + QStringLiteral(" m");
        bool ok = false;
        const double metres = point.trimmed().toDouble(&ok);
        if (ok && std::isfinite(metres))
            largest = std::max(largest, metres);
    }
    options << QStringLiteral("> ") + Formatters::decimalText(largest) + u'm';
    options << FlightScore::kBeyond75m;
    return options;
}

void SendFlightDataView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_firstFrameSeen)
        return;
    m_firstFrameSeen = true;
    // After the first frame has been painted; the timer dies with the view.
    QTimer::singleShot(0, this, [this] {
        if (ViewGuard(this))
            afterFirstFrame();
    });
}

void SendFlightDataView::afterFirstFrame()
{
    ApiService &api = m_registry.get<ApiService>();
    const std::optional<QMap<QString, QString>> &flight = api.lastFlight();
    m_time->lineEdit()->setText(paddedField(flight, QStringLiteral("flight_mins")) + u':'
                                + paddedField(flight, QStringLiteral("flight_secs")));
    m_height->lineEdit()->setText(flight && flight->contains(QStringLiteral("F5J_height"))
                                      ? flight->value(QStringLiteral("F5J_height"))
                                      : QStringLiteral("-"));
    // No number to send the score with: the logger gets a pilot first.
    const std::optional<QString> pilotNumber = api.pilotNumberIn(m_registry.get<SettingsService>().competitionId());
    if ((!pilotNumber || pilotNumber->isEmpty()) && api.serialId())
        openAssignment(this, *api.serialId(), api, m_registry.get<NimbraService>(), m_registry.get<SettingsService>());
}

QCoro::Task<void> SendFlightDataView::fetchCompetitionStatus()
{
    ViewGuard guard(this);
    NimbraService &cloud = m_registry.get<NimbraService>();
    SettingsService &settings = m_registry.get<SettingsService>();
    std::optional<CompetitionStatus> status;
    QString failure;
    try {
        status = co_await cloud.getCompetitionStatus(settings);
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    if (!guard)
        co_return;
    if (!status) {
        debugPrint(QStringLiteral("Failed to load competition status: ") + failure);
        co_return;
    }
    applyStatus(*status);
    if (!status->isOpen) {
        // After the next frame, and only while the form is still there.
        QTimer::singleShot(0, this, [this] {
            if (ViewGuard(this))
                showFlightClosedWarning();
        });
    }
}

void SendFlightDataView::applyStatus(const CompetitionStatus &status)
{
    if (status.currentRound && !status.currentRound->isEmpty()) {
        m_selectedRound = *status.currentRound;
        m_selectedGroup = status.currentGroup.value_or(QStringLiteral("99"));
    } else {
        m_selectedRound = QStringLiteral("99");
        m_selectedGroup = QStringLiteral("99");
    }
    m_maxRound = status.maxRound;
    m_maxGroup = status.maxGroup;
    if (const std::optional<QStringList> options = landingOptionsFor(status.landingPoints)) {
        m_landingOptions = *options;
        if (m_selectedLanding && !m_landingOptions.contains(*m_selectedLanding))
            m_selectedLanding.reset();
    }
    refreshChoices();
    updateSendButton();
}

void SendFlightDataView::refreshChoices()
{
    const auto fill = [](DropDown *box, const QList<DropdownItem> &items, const QString &value) {
        box->clear();
        for (const DropdownItem &item : items)
            box->addItem(item.label, item.value);
        box->setCurrentIndex(box->findData(value));
    };
    fill(m_round, buildDropdownOptions(m_maxRound, m_selectedRound), m_selectedRound);
    fill(m_group, buildDropdownOptions(m_maxGroup, m_selectedGroup), m_selectedGroup);
    m_landing->clear();
    m_landing->addItems(m_landingOptions);
    m_landing->setCurrentIndex(m_selectedLanding ? int(m_landingOptions.indexOf(*m_selectedLanding)) : -1);
}

void SendFlightDataView::updateSendButton()
{
    m_send->showBusy(m_isSending);
    m_send->setEnabled(!m_isSending && m_selectedLanding.has_value());
}

QCoro::Task<void> SendFlightDataView::showFlightClosedWarning()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    auto *dialog = new AppDialog(this, t.flightClosedWarningTitle());
    dialog->setObjectName(QStringLiteral("flightClosedDialog"));
    dialog->setBarrierDismissible(false);
    dialog->setMaximumCardWidth(460);
    dialog->setTitleIcon(QStringLiteral("warning-fill"), QColor(0xFF9800));
    dialog->addText(t.flightClosedWarningMessage());
    dialog->addAction(t.close(), QDialog::Rejected, AppButton::Variant::filled)
        ->setObjectName(QStringLiteral("closeButton"));
    co_await openDialog(dialog);
}

QCoro::Task<void> SendFlightDataView::sendData()
{
    if (m_isSending || !m_selectedLanding)
        co_return;
    ViewGuard guard(this);
    ApiService &api = m_registry.get<ApiService>();
    SettingsService &settings = m_registry.get<SettingsService>();
    VenteloService &scoring = m_registry.get<VenteloService>();
    NimbraService &cloud = m_registry.get<NimbraService>();
    const AppLocalizations &t = AppLocalizations::of(this);

    // Read once: a change of the form meanwhile does not alter the score on its way.
    const ScoreFormTexts form{m_time->lineEdit()->text(),    m_height->lineEdit()->text(), m_selectedLanding,
                              m_penalty->lineEdit()->text(), m_selectedRound,              m_selectedGroup};
    // The pilot number is this competition's; the cloud copy goes to it or nowhere.
    const std::optional<QString> competition = settings.competitionId();
    const std::optional<QString> code = settings.competitionUuid();
    ScoreSources sources;
    sources.pilotNumber = api.pilotNumberIn(competition);
    sources.serialId = api.serialId();
    sources.isLumo = api.isLumo();
    sources.firmwareVersion = api.firmwareVersion();
    sources.lastFlight = api.lastFlight();
    sources.deviceId = m_registry.get<DeviceService>().deviceId();
    sources.judgeName = settings.judgeName();
    sources.now = m_registry.clock().now();
    const std::optional<FlightScoreRecord> score = FlightScore::compute(form, sources);
    if (!score)
        co_return;
    const bool gt75m = score->gt75m == QLatin1String("Y");

    m_isSending = true;
    updateSendButton();
    std::optional<QString> scoringError;
    try {
        co_await scoring.updateScore(api, score->round, score->group, score->time, score->height, score->landing,
                                     gt75m, score->penalty, settings);
    } catch (const std::exception &e) {
        scoringError = withoutExceptionPrefix(failureText(e));
    }
    if (scoringError) {
        if (!guard)
            co_return;
        m_isSending = false;
        updateSendButton();
        co_await showResultDialog(false, QStringLiteral("Ventelo: ") + *scoringError, t.sendFlightDataTitle());
        co_return;
    }

    // Accepted: the copy goes to the cloud even when the form has gone meanwhile.
    std::optional<QString> cloudError;
    if (settings.competitionId() != competition || settings.competitionUuid() != code) {
        // Another competition chosen while the score was on its way: the
        // cloud would file this pilot's score under it.
        cloudError = QStringLiteral("Competition changed before the copy was sent");
    } else {
        try {
            co_await cloud.sendFlightData(*score, settings);
        } catch (const std::exception &e) {
            cloudError = withoutExceptionPrefix(failureText(e));
        }
    }
    if (!guard)
        co_return;
    m_isSending = false;
    updateSendButton();
    const QString message = cloudError ? QStringLiteral("Ventelo: ") + t.dataSentSuccessfully()
                                             + QStringLiteral("\nNimbra: ") + *cloudError
                                       : t.dataSentSuccessfully();
    co_await showResultDialog(!cloudError, message, t.sendFlightDataTitle());
    if (!guard)
        co_return;
    if (m_onSent)
        m_onSent();
}

QCoro::Task<void> SendFlightDataView::showResultDialog(bool success, QString message, QString title)
{
    if (!ViewGuard(this))
        co_return;
    auto *dialog = new AppDialog(this);
    dialog->setObjectName(QStringLiteral("sendResultDialog"));
    dialog->setBarrierDismissible(false);
    dialog->setMaximumCardWidth(480);
    dialog->setTitleIcon(success ? QStringLiteral("check_circle") : QStringLiteral("error"),
                         success ? CompetitionStyle::success() : AppTheme::colors().error);
    dialog->setTitle(title);
    dialog->setTitleKind(success ? MessageKind::success : MessageKind::failure);
    dialog->addText(message)->setObjectName(QStringLiteral("resultMessage"));
    dialog->addAction(QStringLiteral("OK"), QDialog::Accepted, AppButton::Variant::filled)
        ->setObjectName(QStringLiteral("okButton"));
    co_await openDialog(dialog);
}
