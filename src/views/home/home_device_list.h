#pragma once

#include "services/ble/av_ble_device.h"
#include "services/wifi/mdns_discovery_service.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <optional>

// What one row of the home view's device list shows.
struct HomeRowTexts {
    QString title;
    QString subtitle;    // first line below the title
    QString detail;      // second line, smaller; may be empty
    bool recovery = false;
    bool threeLine = false;

    bool operator==(const HomeRowTexts &) const = default;
};

// One logger of the list: found on the local network or by the Bluetooth scan.
struct HomeDeviceRow {
    enum class Kind { lan, ble };
    Kind kind = Kind::lan;
    // Identity of the logger: "lan:" + address or "ble:" + id.
    QString key;
    HomeRowTexts texts;
    std::optional<DiscoveredDevice> lan;
    std::optional<AvBleDevice> ble;

    static HomeDeviceRow of(const DiscoveredDevice &device);
    static HomeDeviceRow of(const AvBleDevice &device);

    bool operator==(const HomeDeviceRow &) const = default;
};

// The short display id of a serial, MAC address or name: "AV-" + the last six
// of a hex serial, "AV-" + the rest of any other text, or "AV".
QString avShortId(const QString &text);
HomeRowTexts lanRowTexts(const DiscoveredDevice &device);
HomeRowTexts bleRowTexts(const AvBleDevice &device);

// The rows of both lists, LAN rows first.
class HomeDevicesModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { kindRole = Qt::UserRole + 1, keyRole, subtitleRole, detailRole, recoveryRole, threeLineRole };

    using QAbstractListModel::QAbstractListModel;

    // Leaves the model untouched when nothing changed.
    void setRows(QList<HomeDeviceRow> rows);
    const QList<HomeDeviceRow> &rows() const { return m_rows; }
    // The row with the key, or null.
    const HomeDeviceRow *rowByKey(const QString &key) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<HomeDeviceRow> m_rows;
};

// Paints one logger: the leading picture (with the recovery badge), the title
// with its "RECOVERY" chip, and one or two lines below it.
class HomeDeviceDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kTwoLineHeight = 64;
    static constexpr int kThreeLineHeight = 80;
    static constexpr int kGap = 8;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The list of rows. A tap is matched by the logger's key: the lists are
// replaced while the user watches (every scan result), so a press on one
// logger and the release on the same logger make a tap even when the rows
// were rebuilt in between; a release on another logger makes none.
class HomeDeviceList : public QListView {
    Q_OBJECT
public:
    explicit HomeDeviceList(QWidget *parent = nullptr);

signals:
    void rowTapped(const QString &key);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString keyAt(const QPoint &pos) const;
    QString m_pressedKey;
};
