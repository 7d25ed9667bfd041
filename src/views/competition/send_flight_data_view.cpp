#include "views/competition/send_flight_data_view.h"

#include "l10n/app_localizations.h"
#include "services/device/api_service.h"
#include "utils/service_registry.h"
#include "views/settings/settings_tile.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/plain_label.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

SendFlightDataView::SendFlightDataView(ServiceRegistry &registry, std::function<void()> onSent,
                                       std::function<void()> onCancel, QWidget *parent)
    : QWidget(parent), m_onSent(std::move(onSent)), m_onCancel(std::move(onCancel))
{
    setObjectName(QStringLiteral("sendFlightDataView"));
    const AppLocalizations &t = AppLocalizations::of(this);
    const ApiService &api = registry.get<ApiService>();
    const QMap<QString, QString> flight = api.lastFlight().value_or(QMap<QString, QString>());

    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(20, 16, 20, 24);
    auto *columnWidget = new QWidget(this);
    columnWidget->setMaximumWidth(760);
    auto *column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    outer->addWidget(columnWidget, 1);

    auto *titleRow = new QHBoxLayout;
    m_back = new IconButton(QStringLiteral("arrow_back"), columnWidget);
    m_back->setObjectName(QStringLiteral("sendBackButton"));
    titleRow->addWidget(m_back);
    auto *title = new PlainLabel(t.sendFlightDataTitle(), columnWidget);
    title->setFont(AppTheme::font(22, QFont::Bold));
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);

    auto *card = new SettingsCard(columnWidget);
    auto *grid = new QGridLayout(card);
    grid->setContentsMargins(20, 16, 20, 16);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(10);
    const auto pad = [&flight](const char *key) {
        return flight.value(QString::fromLatin1(key), QStringLiteral("0")).rightJustified(2, u'0');
    };
    const QList<std::pair<QString, QString>> rows{
        {t.flightNumber(), flight.value(QStringLiteral("FLTnum"), QStringLiteral("-"))},
        {t.flightTime(), pad("flight_mins") + u':' + pad("flight_secs")},
        {t.f5jHeight(), flight.value(QStringLiteral("F5J_height"), QStringLiteral("-")) + QStringLiteral(" m")},
    };
    for (int i = 0; i < rows.size(); ++i) {
        auto *label = new PlainLabel(rows[i].first, card);
        label->setFont(AppTheme::font(14, QFont::DemiBold));
        grid->addWidget(label, i, 0);
        auto *value = new PlainLabel(rows[i].second, card);
        QFont mono(QStringLiteral("monospace"));
        mono.setStyleHint(QFont::Monospace);
        mono.setPixelSize(16);
        mono.setBold(true);
        value->setFont(mono);
        grid->addWidget(value, i, 1);
    }
    grid->setColumnStretch(1, 1);
    column->addWidget(card);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    m_cancel = new AppButton(t.cancel(), AppButton::Variant::outlined, columnWidget);
    m_cancel->setObjectName(QStringLiteral("sendCancelButton"));
    actions->addWidget(m_cancel);
    m_send = new AppButton(t.sendFlightDataButton(), AppButton::Variant::filled, columnWidget);
    m_send->setObjectName(QStringLiteral("sendButton"));
    m_send->setIconName(QStringLiteral("send"));
    // No scoring client to send with yet.
    m_send->setEnabled(false);
    actions->addWidget(m_send);
    column->addLayout(actions);
    column->addStretch(1);

    connect(m_back, &QAbstractButton::clicked, this, [this] { m_onCancel(); });
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { m_onCancel(); });
}
