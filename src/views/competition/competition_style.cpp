/*
 * Passes the duration on in the options struct; anything else in there keeps its default.
 */
#include "views/competition/competition_style.h"

#include "widgets/snack_bar.h"

namespace CompetitionStyle {
void snack(QWidget *anyWidget, MessageKind kind, const QString &text, int durationMs)
{
    SnackBarOptions options;
    options.durationMs = durationMs;
    SnackBarHost::show(anyWidget, kind, text, options);
}
} // namespace CompetitionStyle
