#pragma once

#include <QColor>
#include <QLayout>
#include <QList>
#include <QMargins>
#include <QString>
#include <QWidget>

class PlainLabel;
class QLineEdit;
class QVBoxLayout;

// Widgets shared by the device settings tab and the Wi-Fi setup form.
namespace DeviceFormWidgets {

// Snack bars of a success and of a failure.
void showSuccess(QWidget *anyWidget, const QString &text);
void showFailure(QWidget *anyWidget, const QString &text);

// A centred spinner on an empty page.
QWidget *spinnerPage(QWidget *parent);

// The scrolling page of both forms (makePageColumn).
constexpr int kFormColumnWidth = 760;
constexpr QMargins kFormPageMargins(20, 20, 20, 28);
constexpr int kFormPageSpacing = 12;

// A section title in bold.
PlainLabel *sectionTitle(QWidget *parent);

} // namespace DeviceFormWidgets

// Lays its items out left to right and wraps onto further lines when the
// width is short.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget *parent = nullptr, int spacing = 16);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect &rect) override;
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override;

private:
    int arrange(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> m_items;
    int m_gap;
};
