/*
 * Builds the scrolling column of action cards and passes taps on to its own "Tapped" members,
 * doing none of the work itself. The constructor gives cards and tiles their icons and object
 * names but no titles, so retranslate() has to run before the texts appear and again after a
 * language change. setEnabling() then decides which of the restricted actions can be used or seen.
 */
#include "views/maintenance/system_action_list.h"

#include "l10n/app_localizations.h"
#include "views/maintenance/action_card.h"
#include "widgets/page_column.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// The router's back-request scope has the same width and the same side margins of 20; change both
// together, or an opened view no longer lines up with the list.
constexpr int kColumnMaxWidth = 760;
} // namespace

SystemActionList::SystemActionList(QWidget *tab) : QObject(tab)
{
    const PageColumn page = makePageColumn(tab, kColumnMaxWidth, QMargins(20, 16, 20, 32), 12);
    page.scroll->setObjectName(QStringLiteral("systemListScroll"));
    m_page = page.scroll;
    QWidget *columnWidget = page.column;
    QVBoxLayout *column = page.layout;

    // The order of the calls is the order on screen. Object names stay fixed while titles change
    // with the language, so a lookup should go by the name.
    const auto card = [&](const char *name, const char *icon, void (SystemActionList::*tapped)()) {
        auto *c = new ActionCard(QString::fromLatin1(icon), columnWidget);
        c->setObjectName(QString::fromLatin1(name));
        connect(c, &ActionCard::activated, this, tapped);
        column->addWidget(c);
        return c;
    };
    m_deviceConfigCard = card("deviceConfigurationCard", "wifi", &SystemActionList::deviceConfigurationTapped);
    m_downloadCard = card("downloadFlightDataCard", "download", &SystemActionList::downloadTapped);
    m_deleteCard = card("deleteFlightDataCard", "delete", &SystemActionList::deleteTapped);

    m_firmwareCard = new ExpandableCard(QStringLiteral("update"), columnWidget);
    m_firmwareCard->setObjectName(QStringLiteral("firmwareCard"));
    const auto tile = [&](const char *name, const char *icon) {
        auto *t = new SubActionTile(QString::fromLatin1(icon));
        t->setObjectName(QString::fromLatin1(name));
        m_firmwareCard->addEntry(t);
        return t;
    };
    m_checkTile = tile("checkFirmwareTile", "cloud_download");
    connect(m_checkTile, &SubActionTile::activated, this, &SystemActionList::checkFirmwareTapped);
    m_firmwareTile = tile("firmwareUpdateTile", "system_update_alt");
    connect(m_firmwareTile, &SubActionTile::activated, this, &SystemActionList::firmwareUpdateTapped);
    m_uiTile = tile("uiUpdateTile", "browser_updated");
    connect(m_uiTile, &SubActionTile::activated, this, &SystemActionList::uiUpdateTapped);
    m_migrateTile = tile("migrateTile", "bluetooth");
    connect(m_migrateTile, &SubActionTile::activated, this, &SystemActionList::migrateTapped);
    column->addWidget(m_firmwareCard);

    m_advancedCard = card("advancedFunctionsCard", "warning", &SystemActionList::advancedTapped);
    m_hibernateCard = card("hibernateCard", "bedtime", &SystemActionList::hibernateTapped);
    // Takes the height left over, so the cards stay together at the top.
    column->addStretch(1);
}

void SystemActionList::retranslate()
{
    const AppLocalizations &t = AppLocalizations::of(m_page);
    m_deviceConfigCard->setTitle(t.deviceConfiguration());
    m_downloadCard->setTitle(t.downloadFlightData());
    m_deleteCard->setTitle(t.deleteFlightData());
    m_firmwareCard->setTitle(t.firmwareActions());
    m_checkTile->setTitle(t.downloadFirmwareZip());
    m_firmwareTile->setTitle(t.firmwareUpdate());
    m_uiTile->setTitle(t.uiUpdate());
    m_migrateTile->setTitle(t.updateToBluetooth());
    m_advancedCard->setTitle(t.advancedFunctions());
    m_hibernateCard->setTitle(t.hibernateAvSync());
}

QStringList SystemActionList::titles() const
{
    QStringList titles;
    for (QWidget *w : m_page->findChildren<QWidget *>()) {
        // Judged against the page and not the screen: a card counts even while the tab itself is
        // hidden, but the advanced card does not once setEnabling() has hidden it.
        if (!w->isVisibleTo(m_page))
            continue;
        if (auto *c = qobject_cast<ActionCard *>(w))
            titles << c->title();
        else if (auto *e = qobject_cast<ExpandableCard *>(w))
            titles << e->title();
    }
    return titles;
}

void SystemActionList::setEnabling(bool updates, bool migrate, bool advancedUnlocked)
{
    // One value serves both update tiles, and the download tile is not touched: (true, false,
    // false) turns these two on, turns the migrate tile off and takes the advanced card out of
    // view.
    m_firmwareTile->setActionEnabled(updates);
    m_uiTile->setActionEnabled(updates);
    m_migrateTile->setActionEnabled(migrate);
    m_advancedCard->setVisible(advancedUnlocked);
}
