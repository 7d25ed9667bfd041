#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QObject>
#include <QPalette>
#include <QPointer>

class QVariantAnimation;

// The colours of one theme. Widgets that paint themselves read them from
// AppTheme::colors(); everything else follows the application palette.
struct AppColors {
    bool isDark = false;
    QColor primary;          // brand green
    QColor onPrimary;
    QColor secondary;        // accent
    QColor surface;          // cards, dialogs, rail, bars
    QColor onSurface;        // text on surfaces
    QColor onSurfaceVariant; // secondary text and icons
    QColor background;       // page background
    QColor outline;
    QColor outlineVariant;   // dividers and card borders
    QColor error;
    QColor indicator;        // pill behind the selected navigation destination
    QColor onIndicator;
    QColor surfaceContainer; // navigation bar, inputs
    QColor header;           // the title band of the main screen
    QColor snackBackground;
    QColor snackText;
    QColor scrim;            // behind dialogs

    static AppColors light();
    static AppColors dark();
    // The colours part way (t in 0..1) from a to b.
    static AppColors mix(const AppColors &a, const AppColors &b, qreal t);
};

// The application-wide look: palette, fonts and the theme transition.
class AppTheme : public QObject {
    Q_OBJECT
public:
    static constexpr int kTransitionMs = 200;
    static constexpr int kCornerRadius = 12;

    // The colours in force (light until a theme is applied).
    static const AppColors &colors();
    static QPalette paletteFor(const AppColors &colors);

    // Makes the bundled Inter faces known where the system lacks one of them and
    // sets the application font; "Segoe UI" falls back to Inter where it is not installed.
    static void loadFonts();
    // Registers the bundled faces with the app; returns how many it registered.
    static int registerBundledFaces();
    // True when the family has an upright face of every weight given.
    static bool hasUprightWeights(const QString &family, const QList<int> &weights);
    // The weights of the bundled faces: Regular, Medium, Semi Bold and Bold.
    static QList<int> bundledWeights() { return {QFont::Normal, QFont::Medium, QFont::DemiBold, QFont::Bold}; }
    static QString textFamily() { return QStringLiteral("Inter"); }
    static QFont font(int pixelSize, int weight = QFont::Normal);
    static QFont titleFont(int pixelSize);

    explicit AppTheme(QObject *parent = nullptr);
    ~AppTheme() override;

    // Switches to the target colours, over kTransitionMs unless animate is false.
    void setTarget(const AppColors &target, bool animate);
    bool isAnimating() const;
    // Jumps to the end of a running transition.
    void finishTransition();
    const AppColors &target() const { return m_target; }

signals:
    void applied();

private:
    static void apply(const AppColors &colors);

    AppColors m_from;
    AppColors m_target;
    QPointer<QVariantAnimation> m_animation;
};
