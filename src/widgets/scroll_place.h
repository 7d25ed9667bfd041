#pragma once

#include <QObject>
#include <QPointer>

#include <optional>

class QAbstractScrollArea;

// Where a scrolled page stood when it was last left. The main screen keeps
// only the shown view, so a view shown again is a new one: it takes its place
// back from one of these that outlives it (the registry holds one per view
// type for the run).
template <class View>
struct ScrollPlace {
    int value = 0;
};

// Keeps the vertical place of a page in `place`: every scroll of the shown
// page is taken down, and a new page goes back to the place once its content
// is laid out far enough. Lives as long as the area.
class ScrollPlaceKeeper : public QObject {
    Q_OBJECT
public:
    ScrollPlaceKeeper(QAbstractScrollArea *area, int &place);

private:
    void applyPending();
    void onScrolled(int value);

    QPointer<QAbstractScrollArea> m_area;
    int &m_place;
    // The place to go back to, until reached or the user scrolls.
    std::optional<int> m_pending;
    bool m_applying = false;
};
