#include "views/maintenance/maintenance_sub_views.h"

#include "l10n/app_localizations.h"
#include "views/maintenance/altrova_settings_tab.h"
#include "views/maintenance/wifi_setup_form.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/placeholder_page.h"
#include "widgets/plain_label.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {
// A page whose view is not here yet: a back arrow and the view's title over a
// calm placeholder.
QWidget *emptyPage(const QString &objectName, const QString &icon, std::function<QString()> title,
                   std::function<void()> onBack, QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(objectName);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (onBack) {
        auto *header = new QHBoxLayout;
        header->setContentsMargins(8, 8, 16, 0);
        header->setSpacing(8);
        auto *back = new IconButton(QStringLiteral("arrow_back"), page);
        back->setObjectName(QStringLiteral("backButton"));
        QObject::connect(back, &IconButton::clicked, page, [onBack] { onBack(); });
        header->addWidget(back);
        auto *label = new PlainLabel(title(), page);
        label->setFont(AppTheme::font(20, QFont::DemiBold));
        header->addWidget(label, 1);
        column->addLayout(header);
    }
    column->addWidget(new PlaceholderPage(icon, std::move(title), page), 1);
    return page;
}
} // namespace

QWidget *createAltrovaSettingsTab(ServiceRegistry &registry, std::function<void()> onSettingsSaved, QWidget *parent)
{
    return new AltrovaSettingsTab(registry, std::move(onSettingsSaved), parent);
}

QWidget *createWifiSetupForm(ServiceRegistry &registry, std::function<void()> onBack, std::function<void()> onDone,
                             QWidget *parent)
{
    return new WifiSetupForm(registry, std::move(onBack), std::move(onDone), parent);
}

QWidget *createFirmwareUpdateFlow(ServiceRegistry &, FirmwareFlowRequest request, QWidget *parent)
{
    const bool ui = request.isUi;
    return emptyPage(QStringLiteral("firmwareUpdateFlow"), QStringLiteral("update"),
                     [ui] { return ui ? AppLocalizations::of().uiUpdate() : AppLocalizations::of().firmwareUpdate(); },
                     std::move(request.onBack), parent);
}

QWidget *createRepartitionFlow(ServiceRegistry &, bool, std::function<void()> onBack, std::function<void()>,
                               QWidget *parent)
{
    return emptyPage(QStringLiteral("repartitionFlow"), QStringLiteral("bluetooth"),
                     [] { return AppLocalizations::of().updateToBluetooth(); }, std::move(onBack), parent);
}
