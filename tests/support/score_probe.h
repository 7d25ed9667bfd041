#pragma once

#include "fakes/fake_scoring_server.h"
#include "services/competition/ventelo_service.h"
#include "services/device/api_service.h"
#include "services/prefs/settings_service.h"
#include "support/blocking_wait.h"
#include "utils/failures.h"

#include <QUrlQuery>

// One score sent for the connected logger through the scoring client, as the
// scoring service saw it: the competition ("ID") and pilot ("P") it carried,
// or, when nothing reached the service, the failure's text.
struct SentScore {
    bool sent = false;
    QString competition;
    QString pilot;
    QString failure;
};

inline SentScore sendProbeScore(VenteloService &ventelo, ApiService &api, SettingsService &settings,
                                const FakeScoringServer &scoring)
{
    const qsizetype before = scoring.requestLines().size();
    SentScore out;
    try {
        blockingWait(ventelo.updateScore(api, 1, 1, 945, 123, 0, false, 0, settings));
    } catch (const std::exception &e) {
        out.failure = failureText(e);
    }
    if (scoring.requestLines().size() == before)
        return out;
    out.sent = true;
    const QUrlQuery query(QString::fromUtf8(scoring.query(int(before))));
    out.competition = query.queryItemValue(QStringLiteral("ID"));
    out.pilot = query.queryItemValue(QStringLiteral("P"));
    return out;
}
