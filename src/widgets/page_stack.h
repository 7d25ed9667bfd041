#pragma once

#include <QStackedWidget>

// The window's pages: the root page at the bottom and pushed pages (a chart
// screen, say) above it. Popping a page deletes it, so a page releases what it
// holds when it is closed. A pushed page takes the keyboard focus; popped,
// the page below gets back the focus it had.
class PageStack : public QStackedWidget {
    Q_OBJECT
public:
    explicit PageStack(QWidget *root, QWidget *parent = nullptr);

    // The stack that holds the widget (walking up its parents), or null.
    static PageStack *of(const QWidget *widget);

    QWidget *root() const;
    QWidget *top() const;
    // Number of pages above the root.
    int pushedCount() const { return count() - 1; }

    void push(QWidget *page);
    // Removes the top page unless it is the root; false when there was none.
    bool pop();
    // Removes one given page (and every page above it).
    void popPage(QWidget *page);
    // Pops the page that holds the widget (the widget itself or one of its
    // parents); false when no page stack holds it.
    static bool popPageHolding(QWidget *widget);
    void popToRoot();

signals:
    void pagesChanged();

private:
    void removeTop();
};
