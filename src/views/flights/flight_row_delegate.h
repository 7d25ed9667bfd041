#pragma once

#include <QStyledItemDelegate>

// Paints one flight of the flights list as a card: the number in a round
// badge, duration, height and motor time, the subtitle and a chevron.
class FlightRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum Role { rowRole = Qt::UserRole + 1, stripeRole };

    static constexpr int kRowHeight = 76;
    static constexpr int kGap = 8;

    using QStyledItemDelegate::QStyledItemDelegate;

    // The card colour of a firmware class 5 row by its stripe flag.
    static QColor stripeColor(bool dark, bool stripe);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
