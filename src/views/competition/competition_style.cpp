#include "views/competition/competition_style.h"

#include "widgets/snack_bar.h"

namespace CompetitionStyle {
void snack(QWidget *anyWidget, const QString &text, const QColor &background, const QColor &textColor,
           int durationMs)
{
    SnackBarOptions options;
    options.background = background;
    options.foreground = textColor;
    options.durationMs = durationMs;
    SnackBarHost::show(anyWidget, text, options);
}
} // namespace CompetitionStyle
