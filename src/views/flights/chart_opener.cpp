#include "views/flights/chart_opener.h"

#include "utils/debug_print.h"
#include "views/chart/plotly_view.h"
#include "widgets/page_stack.h"

ChartOpener pushChartPage(ServiceRegistry &registry)
{
    return [&registry](QWidget *context, std::optional<FlightDataMap> flightData, std::optional<QString> flightId,
                       QString title, std::optional<QStringList> flightIds) {
        PageStack *pages = PageStack::of(context);
        if (!pages) {
            debugPrint(QStringLiteral("Chart not opened: no page stack above the view"));
            return;
        }
        // Made inside the stack, so that its web view finds the page the window keeps ready.
        pages->push(new PlotlyView(registry, std::move(flightData), std::move(flightId), std::move(title),
                                   std::move(flightIds), pages));
    };
}
