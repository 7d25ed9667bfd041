#pragma once

#include "flows/firmware/flavor_row_text.h"
#include "widgets/dialogs.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <optional>

class QLabel;
class QScrollArea;

// The flavors of an archive to choose from: a 420 high scrolling list with
// arrows over it while there is more above or below. A click outside or
// Cancel closes it without a choice.
class FirmwareFlavorsDialog : public AppDialog {
    Q_OBJECT
public:
    static constexpr int kListHeight = 420;

    FirmwareFlavorsDialog(QWidget *anyWidget, const QList<FlavorRowText> &rows);

    // The index of the row tapped, once the dialog has closed with it.
    std::optional<int> chosen() const { return m_chosen; }
    QList<QAbstractButton *> rowButtons() const { return m_rows; }
    QScrollArea *scrollArea() const { return m_scroll; }
    bool upArrowShown() const;
    bool downArrowShown() const;

    static QCoro::Task<std::optional<int>> choose(QWidget *anyWidget, QList<FlavorRowText> rows);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refreshArrows();
    void placeArrows();

    QScrollArea *m_scroll;
    QLabel *m_up;
    QLabel *m_down;
    QList<QAbstractButton *> m_rows;
    std::optional<int> m_chosen;
};

// The description of a flavor: the row's text as its title and one block per
// line, "label: value" lines with the label in bold above the value.
class FlavorInfoDialog : public AppDialog {
    Q_OBJECT
public:
    FlavorInfoDialog(QWidget *anyWidget, const FlavorRowText &row);
};
