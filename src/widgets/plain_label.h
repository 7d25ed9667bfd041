#pragma once

#include <QFont>
#include <QLabel>
#include <QWidget>

// A label for text that comes from outside (a logger, the cloud, an error):
// always plain text, so markup in the text is shown, never interpreted.
class PlainLabel : public QLabel {
    Q_OBJECT
public:
    explicit PlainLabel(QWidget *parent = nullptr);
    explicit PlainLabel(const QString &text, QWidget *parent = nullptr);

    // Centred, wrapping text in the app font at the size and weight.
    static PlainLabel *centred(QWidget *parent, int pixelSize, int weight = QFont::Normal);
};

// One or more lines of plain text cut with an ellipsis when they do not fit.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    int maxLines() const { return m_maxLines; }
    void setMaxLines(int lines);
    // None (invalid) uses the palette's window text.
    void setColor(const QColor &color);
    void setAlignment(Qt::Alignment alignment);
    // The text as painted at the present width (with the ellipsis, lines joined by \n).
    QString shownText() const;
    // Asks for the room of the widest of the texts, and from then on of every
    // text it shows, for as long as it lives: what stands after it in a row
    // keeps its place as shorter texts come and go.
    void keepRoomFor(const QStringList &texts);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QStringList layoutLines(int width) const;

    QString m_text;
    int m_maxLines = 1;
    // -1: the label is as wide as its text.
    int m_room = -1;
    QColor m_color;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
};
