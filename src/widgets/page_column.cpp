#include "widgets/page_column.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

PageColumn makePageColumn(QWidget *parent, int maxWidth, const QMargins &margins, int spacing)
{
    PageColumn page;
    page.scroll = new QScrollArea(parent);
    page.scroll->setFrameShape(QFrame::NoFrame);
    page.scroll->setWidgetResizable(true);
    page.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page.scroll->setAutoFillBackground(false);
    page.scroll->viewport()->setAutoFillBackground(false);

    auto *content = new QWidget;
    auto *centering = new QHBoxLayout(content);
    centering->setContentsMargins(margins);
    page.column = new QWidget(content);
    page.column->setMaximumWidth(maxWidth);
    page.layout = new QVBoxLayout(page.column);
    page.layout->setContentsMargins(0, 0, 0, 0);
    page.layout->setSpacing(spacing);
    centering->addWidget(page.column, 1);
    page.scroll->setWidget(content);
    // setWidget makes the content fill itself with the window colour.
    content->setAutoFillBackground(false);
    return page;
}
