// What the navigation rail's repaint costs with its icons rendered from their
// SVG at every paint (each pass in colours not seen before, so every icon
// misses the rendering cache) against the same repaint with the icons from the
// cache. Offscreen; prints the time per repaint.
#include "l10n/app_localizations.h"
#include "screens/main_views.h"
#include "widgets/app_theme.h"
#include "widgets/icons.h"
#include "widgets/navigation.h"

#include <QApplication>
#include <QImage>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

struct Rail {
    AppTheme theme;
    NavigationRail rail;
    QImage target;

    Rail()
    {
        rail.setDestinations(mainDestinations(false, AppLocalizations::of()), 0);
        rail.resize(NavigationRail::kWidth, 720);
        target = QImage(rail.size(), QImage::Format_ARGB32_Premultiplied);
    }
    void repaint() { rail.render(&target); }
};

// The light theme with the rail's two icon colours moved to ones no pass has used.
AppColors unseenColours(int pass)
{
    AppColors c = AppColors::light();
    c.onSurfaceVariant = QColor::fromRgb(pass & 0xff, (pass >> 8) & 0xff, 0x40 + ((pass >> 16) & 0x3f));
    c.onIndicator = QColor::fromRgb((pass >> 8) & 0xff, pass & 0xff, 0x80 + ((pass >> 16) & 0x3f));
    return c;
}

void BM_RailRepaintRenderingEveryIcon(benchmark::State &state)
{
    Rail r;
    int pass = 1;
    for (auto _ : state) {
        state.PauseTiming();
        r.theme.setTarget(unseenColours(pass++), false);
        state.ResumeTiming();
        r.repaint();
    }
    state.SetLabel("before: every icon parsed and rendered");
}

void BM_RailRepaintCachedIcons(benchmark::State &state)
{
    Rail r;
    r.theme.setTarget(AppColors::light(), false);
    r.repaint(); // the first paint fills the cache
    for (auto _ : state)
        r.repaint();
    state.SetLabel("after: icons from the cache");
}

void BM_OneIconRendered(benchmark::State &state)
{
    int pass = 1;
    for (auto _ : state) {
        QPixmap icon = Icons::pixmap(QStringLiteral("settings"), unseenColours(pass++).onSurfaceVariant, 24);
        benchmark::DoNotOptimize(icon);
    }
}

void BM_OneIconCached(benchmark::State &state)
{
    const QColor colour = AppColors::light().onSurfaceVariant;
    Icons::pixmap(QStringLiteral("settings"), colour, 24);
    for (auto _ : state) {
        QPixmap icon = Icons::pixmap(QStringLiteral("settings"), colour, 24);
        benchmark::DoNotOptimize(icon);
    }
}

} // namespace

BENCHMARK(BM_RailRepaintRenderingEveryIcon)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RailRepaintCachedIcons)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneIconRendered)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneIconCached)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AppTheme::loadFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
