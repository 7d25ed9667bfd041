#pragma once

#include <QColor>
#include <QLayout>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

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

// One series of the legend: a line swatch and its name; dimmed while the
// series is hidden, and still clickable then.
class LegendItem : public QWidget {
    Q_OBJECT
public:
    LegendItem(const QString &name, const QColor &color, QWidget *parent = nullptr);

    QString name() const { return m_name; }
    bool isOn() const { return m_on; }
    void setOn(bool on);
    void setColor(const QColor &color)
    {
        m_color = color;
        update();
    }

    QSize sizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_name;
    QColor m_color;
    bool m_on = true;
    bool m_hover = false;
};

// The chart's legend above the plot.
class ChartLegend : public QWidget {
    Q_OBJECT
public:
    explicit ChartLegend(QWidget *parent = nullptr);

    void clear();
    LegendItem *addItem(const QString &name, const QColor &color, bool on);
    LegendItem *item(const QString &name) const;
    QList<LegendItem *> items() const { return m_items; }

signals:
    void itemClicked(const QString &name);

private:
    CentredFlowLayout *m_layout;
    QList<LegendItem *> m_items;
};
