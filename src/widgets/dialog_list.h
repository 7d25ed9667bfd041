#pragma once

#include <QMargins>

class QScrollArea;
class QVBoxLayout;
class QWidget;

// A list that scrolls vertically inside a dialog's card: no frame, no
// horizontal bar, and the card's own colour shows through behind the rows.
struct DialogList {
    QScrollArea *scroll = nullptr;
    QWidget *content = nullptr;
    QVBoxLayout *layout = nullptr;
};

DialogList makeDialogList(QWidget *parent, const QMargins &margins, int spacing);
