#pragma once

#include <QMargins>

class QLayout;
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

// A list that scrolls vertically inside a dialog's card: the column is the
// scrolled widget itself, and the card's own colour shows through behind it.
PageColumn makeDialogList(QWidget *parent, const QMargins &margins, int spacing);

// Keeps the column centred under what stands above the page (the header, a tab
// bar) while the vertical scroll bar shows: the bar's width comes off the
// centering layout's right margin, down to none.
void centreBesideScrollBar(QScrollArea *scroll, QLayout *centering);
