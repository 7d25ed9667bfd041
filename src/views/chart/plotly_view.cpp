#include "views/chart/plotly_view.h"

#include "widgets/app_theme.h"
#include "widgets/plain_label.h"

#include <QVBoxLayout>

PlotlyView::PlotlyView(ServiceRegistry &registry, std::optional<QJsonObject> flightData,
                       std::optional<QString> flightId, QString title, std::optional<QStringList> flightIds,
                       QWidget *parent)
    : QWidget(parent)
{
    Q_UNUSED(registry);
    Q_UNUSED(flightData);
    Q_UNUSED(flightId);
    Q_UNUSED(flightIds);
    setObjectName(QStringLiteral("plotlyView"));
    auto *layout = new QVBoxLayout(this);
    auto *label = new PlainLabel(title, this);
    label->setFont(AppTheme::font(20, QFont::DemiBold));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}
