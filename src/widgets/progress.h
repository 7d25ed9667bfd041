#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

class QVariantAnimation;

// A spinning ring: indeterminate while no value is set, else a ring filled to
// the value (0..1).
class CircularProgress : public QWidget {
    Q_OBJECT
public:
    explicit CircularProgress(QWidget *parent = nullptr, int diameter = 40);

    void setValue(std::optional<qreal> value);
    std::optional<qreal> value() const { return m_value; }
    void setStrokeWidth(qreal width);
    void setColor(const QColor &color);
    bool isSpinning() const;

    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateAnimation();

    int m_diameter;
    qreal m_stroke = 4;
    std::optional<qreal> m_value;
    QColor m_color;
    qreal m_phase = 0;
    QVariantAnimation *m_animation;
};

// A thin bar: indeterminate (a moving segment) while no value is set, else
// filled to the value (0..1).
class LinearProgress : public QWidget {
    Q_OBJECT
public:
    explicit LinearProgress(QWidget *parent = nullptr);

    void setValue(std::optional<qreal> value);
    std::optional<qreal> value() const { return m_value; }
    void setColor(const QColor &color);
    bool isSpinning() const;

    QSize sizeHint() const override { return {200, 4}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateAnimation();

    std::optional<qreal> m_value;
    QColor m_color;
    qreal m_phase = 0;
    QVariantAnimation *m_animation;
};
