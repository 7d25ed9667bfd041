#pragma once

#include <QMargins>

class QScrollArea;
class QVBoxLayout;
class QWidget;

// A page that scrolls vertically, with one centred column of at most maxWidth
// pixels; the page's background shows through beside it.
struct PageColumn {
    QScrollArea *scroll = nullptr;
    QWidget *column = nullptr;
    QVBoxLayout *layout = nullptr;
};

PageColumn makePageColumn(QWidget *parent, int maxWidth, const QMargins &margins, int spacing);
