#pragma once

#include <QObject>
#include <QStringList>

class ActionCard;
class ExpandableCard;
class SubActionTile;
class QWidget;

// The system tab's list of maintenance actions, in order: Wi-Fi setup, flash
// download, erase, the firmware card, the advanced functions (once unlocked)
// and hibernation. It forwards the taps; the tab decides what they do.
class SystemActionList : public QObject {
    Q_OBJECT
public:
    // The page is made a child of the tab.
    explicit SystemActionList(QWidget *tab);

    QWidget *page() const { return m_page; }
    // The titles of the entries shown, in order.
    QStringList titles() const;
    ExpandableCard *firmwareCard() const { return m_firmwareCard; }

    void retranslate();
    // The firmware and web-UI updates need a known serial; the migration an old enough firmware too.
    void setEnabling(bool updates, bool migrate, bool advancedUnlocked);

signals:
    void deviceConfigurationTapped();
    void downloadTapped();
    void deleteTapped();
    void checkFirmwareTapped();
    // With the keyboard modifiers held at the tap.
    void firmwareUpdateTapped(Qt::KeyboardModifiers modifiers);
    void uiUpdateTapped();
    void migrateTapped();
    void advancedTapped();
    void hibernateTapped();

private:
    QWidget *m_page = nullptr;
    ActionCard *m_deviceConfigCard = nullptr;
    ActionCard *m_downloadCard = nullptr;
    ActionCard *m_deleteCard = nullptr;
    ExpandableCard *m_firmwareCard = nullptr;
    SubActionTile *m_checkTile = nullptr;
    SubActionTile *m_firmwareTile = nullptr;
    SubActionTile *m_uiTile = nullptr;
    SubActionTile *m_migrateTile = nullptr;
    ActionCard *m_advancedCard = nullptr;
    ActionCard *m_hibernateCard = nullptr;
};
