#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

class QLineEdit;
class PlainLabel;

// A one-line text field in the app's look: an outlined box with its label in
// the top border, an optional leading icon, and an error text below the box.
class TextField : public QWidget {
    Q_OBJECT
public:
    explicit TextField(const QString &label = QString(), QWidget *parent = nullptr);
    // The edit is made with its text font: a font set later would leave a font
    // loaded for nothing.
    TextField(const QString &label, const QFont &textFont, QWidget *parent);

    QLineEdit *lineEdit() const { return m_edit; }
    QString label() const { return m_label; }
    void setLabel(const QString &label);
    // Where the label is drawn, in the field's coordinates (empty without one).
    QRect labelRect() const;
    static QFont labelFont();
    void setLeadingIcon(const QString &iconName);
    QString leadingIcon() const { return m_icon; }
    // A widget at the end of the box (a button, say); the field does not own its state.
    void addTrailingWidget(QWidget *widget);
    // Hidden typing (each character a bullet), kept out of input-method predictions.
    void setPasswordMode();
    // Empty: no error.
    void setErrorText(const QString &text);
    QString errorText() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    class Frame;
    void refreshColors();

    QString m_label;
    QString m_icon;
    Frame *m_frame;
    QLineEdit *m_edit;
    PlainLabel *m_error;
};
