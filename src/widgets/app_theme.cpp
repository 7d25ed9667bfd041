/*
 * Keeps one process-wide set of colours and carries it to the application palette and to the
 * widgets that paint themselves. A theme change enters at setTarget(), which either applies the
 * target at once or runs an animation that blends the two ends step by step; both ways end in
 * apply(), the one place that writes the shared colours. The fonts are a separate matter:
 * loadFonts() registers the bundled faces where needed and then sets the default font. Loading
 * fonts, applying colours and making an AppTheme need the QApplication to exist.
 */
#include "widgets/app_theme.h"

#include "widgets/kit_style.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QResource>
#include <QSet>
#include <QStyle>
#include <QStyleFactory>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>

namespace {
// Built on first use, so a widget that paints before any theme is applied reads the light set.
AppColors &currentColors()
{
    static AppColors colors = AppColors::light();
    return colors;
}

// Blends each channel on a straight line, alpha included: red 255 towards red 30 at t = 0.5 gives
// about 142. t is not clamped, so the caller keeps it within 0..1.
QColor mixColor(const QColor &a, const QColor &b, qreal t)
{
    const auto lerp = [t](float x, float y) { return x + (y - x) * float(t); };
    return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
                            lerp(a.alphaF(), b.alphaF()));
}
} // namespace

AppColors AppColors::light()
{
    AppColors c;
    c.isDark = false;
    // A QColor made from a single number ignores the top byte and is opaque; a see-through colour
    // needs the four-argument form, as scrim has.
    c.primary = QColor(0x00B050);
    c.onPrimary = Qt::white;
    c.secondary = QColor(0xE040FB);
    c.surface = Qt::white;
    c.onSurface = QColor(0x1A1C19);
    c.onSurfaceVariant = QColor(0x56605A);
    c.background = QColor(0xF1F5F9);
    c.outline = QColor(0x8A938C);
    c.outlineVariant = QColor(0xDCE3DE);
    c.error = QColor(0xBA1A1A);
    c.indicator = QColor(0xC8EED2);
    c.onIndicator = QColor(0x00210D);
    c.surfaceContainer = QColor(0xEAF0EC);
    c.header = QColor(0x194BAF);
    c.snackBackground = QColor(0x00B050);
    c.snackText = Qt::white;
    // 102 of 255 lets the dimmed layer cover at 40 %; the dark set uses 140, about 55 %.
    c.scrim = QColor(0, 0, 0, 102);
    return c;
}

AppColors AppColors::dark()
{
    AppColors c;
    c.isDark = true;
    c.primary = QColor(0x00B050);
    c.onPrimary = Qt::white;
    c.secondary = QColor(0xE040FB);
    c.surface = QColor(0x1E293B);
    c.onSurface = QColor(0xE2E8F0);
    c.onSurfaceVariant = QColor(0x9AA8BA);
    c.background = QColor(0x0F172A);
    c.outline = QColor(0x64748B);
    c.outlineVariant = QColor(0x334155);
    c.error = QColor(0xFFB4AB);
    c.indicator = QColor(0x1C5A35);
    c.onIndicator = QColor(0xC8EED2);
    c.surfaceContainer = QColor(0x273449);
    c.header = QColor(0x194BAF);
    c.snackBackground = QColor(0x00B050);
    c.snackText = Qt::white;
    c.scrim = QColor(0, 0, 0, 140);
    return c;
}

// A colour added to the struct needs its line here as well: without it the field stays an invalid
// QColor during a transition and comes right only when the target itself is applied.
AppColors AppColors::mix(const AppColors &a, const AppColors &b, qreal t)
{
    AppColors c;
    // A flag cannot be blended, so it flips halfway: 0.49 still gives a's value, 0.5 gives b's.
    // The link and tooltip colours that paletteFor() picks by it jump at that moment.
    c.isDark = t < 0.5 ? a.isDark : b.isDark;
    c.primary = mixColor(a.primary, b.primary, t);
    c.onPrimary = mixColor(a.onPrimary, b.onPrimary, t);
    c.secondary = mixColor(a.secondary, b.secondary, t);
    c.surface = mixColor(a.surface, b.surface, t);
    c.onSurface = mixColor(a.onSurface, b.onSurface, t);
    c.onSurfaceVariant = mixColor(a.onSurfaceVariant, b.onSurfaceVariant, t);
    c.background = mixColor(a.background, b.background, t);
    c.outline = mixColor(a.outline, b.outline, t);
    c.outlineVariant = mixColor(a.outlineVariant, b.outlineVariant, t);
    c.error = mixColor(a.error, b.error, t);
    c.indicator = mixColor(a.indicator, b.indicator, t);
    c.onIndicator = mixColor(a.onIndicator, b.onIndicator, t);
    c.surfaceContainer = mixColor(a.surfaceContainer, b.surfaceContainer, t);
    c.header = mixColor(a.header, b.header, t);
    c.snackBackground = mixColor(a.snackBackground, b.snackBackground, t);
    c.snackText = mixColor(a.snackText, b.snackText, t);
    c.scrim = mixColor(a.scrim, b.scrim, t);
    return c;
}

// The reference is to the shared object, whose contents change with the next apply(); copy it to
// keep a state, as m_from does.
const AppColors &AppTheme::colors()
{
    return currentColors();
}

QPalette AppTheme::paletteFor(const AppColors &c)
{
    QPalette p;
    // 62 % of the way from text to surface: in the light set red goes from 26 towards 255 and
    // lands near 168.
    const QColor disabledText = mixColor(c.onSurface, c.surface, 0.62);
    p.setColor(QPalette::Window, c.background);
    p.setColor(QPalette::WindowText, c.onSurface);
    p.setColor(QPalette::Base, c.surface);
    p.setColor(QPalette::AlternateBase, c.surfaceContainer);
    p.setColor(QPalette::Text, c.onSurface);
    p.setColor(QPalette::PlaceholderText, c.onSurfaceVariant);
    p.setColor(QPalette::Button, c.surface);
    p.setColor(QPalette::ButtonText, c.onSurface);
    p.setColor(QPalette::BrightText, c.error);
    p.setColor(QPalette::Highlight, c.primary);
    p.setColor(QPalette::HighlightedText, c.onPrimary);
    p.setColor(QPalette::Link, c.isDark ? QColor(0x7CB7FF) : QColor(0x194BAF));
    p.setColor(QPalette::LinkVisited, c.isDark ? QColor(0x7CB7FF) : QColor(0x194BAF));
    p.setColor(QPalette::ToolTipBase, c.isDark ? QColor(0xE2E8F0) : QColor(0x1E293B));
    p.setColor(QPalette::ToolTipText, c.isDark ? QColor(0x0F172A) : QColor(0xF8FAFC));
    // White cannot get lighter, so in the light set this role equals the surface.
    p.setColor(QPalette::Light, c.surface.lighter(120));
    p.setColor(QPalette::Midlight, c.outlineVariant);
    p.setColor(QPalette::Mid, c.outline);
    p.setColor(QPalette::Dark, c.outline.darker(130));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0, 90));
    // setColor() without a group fills the disabled group too, so these overrides have to come
    // after the general roles.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, c.outlineVariant);
    return p;
}

// Counts the font files that were accepted, not families; with no files under the path it returns
// 0.
int AppTheme::registerBundledFaces()
{
    int registered = 0;
    const QDir dir(QStringLiteral(":/fonts"));
    for (const QString &file : dir.entryList({QStringLiteral("*.otf"), QStringLiteral("*.ttf")})) {
        // An uncompressed face is used where the resource lies, not copied first
        // (about 1 MB before the first frame); the resource lives as long as the program.
        const QResource resource(dir.filePath(file));
        // fromRawData() does not copy, so the bytes have to outlive the font. A compressed
        // resource's data() is the packed form, useless as a font, so that case, like a null
        // pointer, goes by path.
        const int id = resource.compressionAlgorithm() == QResource::NoCompression && resource.data()
            ? QFontDatabase::addApplicationFontFromData(
                  QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), qsizetype(resource.size())))
            : QFontDatabase::addApplicationFont(dir.filePath(file));
        // The font database answers -1 for a face it cannot take.
        registered += id >= 0 ? 1 : 0;
    }
    return registered;
}

// Weights must match exactly: a family with only 400 and 700 fails when 500 is asked for as well.
// An empty list passes for any family that exists.
bool AppTheme::hasUprightWeights(const QString &family, const QList<int> &weights)
{
    // A family listed as it is needs no alias look-up (a pass through the
    // system's font rules).
    if (!QFontDatabase::families().contains(family, Qt::CaseInsensitive) && !QFontDatabase::hasFamily(family))
        return false;
    QSet<int> present;
    for (const QString &style : QFontDatabase::styles(family)) {
        if (!QFontDatabase::italic(family, style))
            present.insert(QFontDatabase::weight(family, style));
    }
    return std::all_of(weights.begin(), weights.end(), [&](int w) { return present.contains(w); });
}

void AppTheme::loadFonts()
{
    // Later calls do nothing, even if registering faces failed the first time.
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    // Each registered face is read and indexed before the first frame; where the
    // system has the same faces they are used as they are.
    if (!hasUprightWeights(textFamily(), bundledWeights()))
        registerBundledFaces();
    QFont::insertSubstitution(QStringLiteral("Segoe UI"), textFamily());
    QApplication::setFont(font(14));
}

// The weight is on QFont's own scale, where Normal is 400 and Bold 700.
QFont AppTheme::font(int pixelSize, int weight)
{
    QFont f(textFamily());
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Weight(weight));
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

QFont AppTheme::titleFont(int pixelSize)
{
    // Where the system has no "Segoe UI" the text family stands in from the
    // start: a missing family is looked for again through every installed face
    // before the substitute is taken.
    static const QString family = QFontDatabase::families().contains(QStringLiteral("Segoe UI"), Qt::CaseInsensitive)
        ? QStringLiteral("Segoe UI")
        : textFamily();
    QFont f(family);
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Bold);
    return f;
}

// Both ends start as the colours in force, so target() has a usable value before the first
// setTarget().
AppTheme::AppTheme(QObject *parent) : QObject(parent), m_from(colors()), m_target(colors())
{
    // Fusion under the kit's own drawing of the toolkit's controls.
    QApplication::setStyle(new KitStyle);
}

AppTheme::~AppTheme() = default;

void AppTheme::apply(const AppColors &c)
{
    // Stored before the palette is set, because widgets told of the palette change may read
    // colors() straight away.
    currentColors() = c;
    QApplication::setPalette(paletteFor(c));
    // Widgets that paint themselves read colors() and need a repaint even where the
    // palette they hold did not change.
    for (QWidget *w : QApplication::topLevelWidgets())
        w->update();
}

void AppTheme::setTarget(const AppColors &target, bool animate)
{
    // Stopping short of the end does not fire finished, so an interrupted transition emits no
    // applied().
    if (m_animation)
        m_animation->stop();
    // Starts from what is on screen, which may be a half-blended state; a change of mind in
    // mid-transition therefore does not jump.
    m_from = colors();
    m_target = target;
    if (!animate) {
        apply(m_target);
        emit applied();
        return;
    }
    auto *animation = new QVariantAnimation(this);
    m_animation = animation;
    animation->setDuration(kTransitionMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // Slow at both ends: at 50 of 200 ms the blend stands at 0.125, not 0.25.
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { apply(AppColors::mix(m_from, m_target, v.toReal())); });
    connect(animation, &QVariantAnimation::finished, this, [this] {
        // Ends on the target itself rather than on a blend, and before applied() tells the
        // listeners.
        apply(m_target);
        emit applied();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// A stopped animation lives on until its deferred deletion, so the pointer alone does not tell
// that it runs.
bool AppTheme::isAnimating() const
{
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

void AppTheme::finishTransition()
{
    // Reaching the full duration stops the animation and fires finished, so applied() is emitted
    // before this returns.
    if (isAnimating())
        m_animation->setCurrentTime(kTransitionMs);
}
