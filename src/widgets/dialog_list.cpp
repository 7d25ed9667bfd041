/*
 * Builds a scroll area with a vertical layout inside and returns pointers to its parts for the
 * caller to fill with rows; the struct owns none of them.
 */
#include "widgets/dialog_list.h"

#include <QScrollArea>
#include <QVBoxLayout>

DialogList makeDialogList(QWidget *parent, const QMargins &margins, int spacing)
{
    DialogList list;
    list.scroll = new QScrollArea(parent);
    list.scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so rows must wrap or shrink: no horizontal bar
    // would reach the rest.
    list.scroll->setWidgetResizable(true);
    list.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list.scroll->setAutoFillBackground(false);
    list.scroll->viewport()->setAutoFillBackground(false);
    list.content = new QWidget;
    list.layout = new QVBoxLayout(list.content);
    list.layout->setContentsMargins(margins);
    list.layout->setSpacing(spacing);
    list.scroll->setWidget(list.content);
    // setWidget makes the content fill itself with the window colour.
    list.content->setAutoFillBackground(false);
    return list;
}
