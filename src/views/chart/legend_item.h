#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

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
