#pragma once

#include <QLayout>
#include <QList>

// Lays its items out in rows, each row centred, wrapping onto further rows
// when the width runs out.
class CentredFlowLayout : public QLayout {
public:
    explicit CentredFlowLayout(QWidget *parent = nullptr, int spacing = 4);
    ~CentredFlowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    int arrange(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> m_items;
    int m_spacing;
};
