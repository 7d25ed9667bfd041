#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

// A horizontal slider over whole numbers in equal steps (divisions of the
// range). A value set from code is shown where it lies, also between steps;
// the user moves it from step to step. While the user drags, a bubble above
// the thumb shows the value's label.
class StepSlider : public QWidget {
    Q_OBJECT
public:
    StepSlider(int minimum, int maximum, int divisions, QWidget *parent = nullptr);
    ~StepSlider() override;

    int value() const { return m_value; }
    // Clamped to the range; emits nothing.
    void setValue(int value);
    int minimum() const { return m_min; }
    int maximum() const { return m_max; }
    int step() const { return (m_max - m_min) / m_divisions; }
    // The bubble's text for a value (the number by default).
    void setLabelFunction(std::function<QString(int)> label);
    QString valueLabel() const;
    bool isValueIndicatorShown() const;
    // Where the thumb of a value sits, in the slider's coordinates.
    QPoint thumbCenter(int value) const;

    QSize sizeHint() const override { return {240, 44}; }
    QSize minimumSizeHint() const override { return {120, 44}; }

signals:
    // The user moved the slider (never for setValue).
    void valueChanged(int value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    class Bubble;
    double trackLeft() const;
    double trackRight() const;
    int snappedAt(double x) const;
    void moveTo(int value);
    void showBubble(bool shown);

    int m_min;
    int m_max;
    int m_divisions;
    int m_value;
    std::function<QString(int)> m_label;
    bool m_dragging = false;
    bool m_hover = false;
    QPointer<Bubble> m_bubble;
};
