#pragma once

#include <QString>
#include <QVector>
#include <QWidget>

// One place the navigation can go to.
struct NavDestination {
    QString label;
    QString icon;         // symbol name of Icons
    QString selectedIcon; // the same as icon when the symbol has no filled form
    bool operator==(const NavDestination &) const = default;
};

// Shared part of the rail and the bottom bar: the destinations, the selected
// one, hover and clicks.
class NavigationBase : public QWidget {
    Q_OBJECT
public:
    explicit NavigationBase(QWidget *parent = nullptr);

    void setDestinations(const QVector<NavDestination> &destinations, int selectedIndex);
    const QVector<NavDestination> &destinations() const { return m_destinations; }
    int selectedIndex() const { return m_selected; }
    // Where destination i sits (tests click it).
    virtual QRect itemRect(int index) const = 0;

signals:
    void destinationSelected(int index);

protected:
    int indexAt(const QPoint &pos) const;
    bool event(QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

    QVector<NavDestination> m_destinations;
    int m_selected = 0;
    int m_hovered = -1;
    int m_pressed = -1;
    int m_focusIndex = -1;
};

// The rail at the left of a wide window: icons in a column, the selected one
// on a pill with its label below.
class NavigationRail : public NavigationBase {
    Q_OBJECT
public:
    // Wide enough for the longest destination label of the six languages.
    static constexpr int kWidth = 96;
    explicit NavigationRail(QWidget *parent = nullptr);

    static QFont labelFont();
    // The room a label has below its pill.
    static int labelWidth() { return kWidth - 4; }

    QRect itemRect(int index) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The bar at the bottom of a narrow window: icons only, the selected one
// filled on a pill.
class NavigationBar : public NavigationBase {
    Q_OBJECT
public:
    static constexpr int kHeight = 72;
    explicit NavigationBar(QWidget *parent = nullptr);

    QRect itemRect(int index) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
