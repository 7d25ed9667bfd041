/*
 * Sends one score to the contest's scoring service as the query of a single GET request.
 * updateScore gathers the competition id, pilot number and base URL, has scoreQuery encode them
 * with the score, and then waits for the reply. A missing setting throws before the request is
 * made and is not logged here. Failures from the request onwards are logged and then thrown on to
 * the caller.
 */
#include "services/competition/ventelo_service.h"

#include "build_info.h"
#include "services/device/api_service.h"
#include "services/prefs/settings_service.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/formatters.h"
#include "utils/http/form_encoding.h"
#include "utils/service_registry.h"

#include <QUrl>


namespace {
const QString kScorePath = QStringLiteral("/scoringdatamanage.aspx");

void logFailure(const QString &text)
{
    debugPrint(QStringLiteral("Error in updateScore: ") + text);
}
} // namespace

VenteloService::VenteloService(ServiceRegistry &registry)
    : VenteloService(registry.clock(), QString::fromUtf8(BuildInfo::kVenteloFallbackUrl))
{
}

// The URL given here is only a default: updateScore looks at the setting again on each call, so a
// change there takes effect with the next score.
VenteloService::VenteloService(Clock &clock, QString fallbackBase)
    : m_fallbackBase(std::move(fallbackBase)), m_http(clock, CloudHttpClient::Headers::none)
{
}

QString VenteloService::landingText(const LandingValue &landing)
{
    // The stored type decides the form, not the value: the integer 0 gives "0", while a double 0.0
    // goes through decimalText and keeps its point.
    if (const int *whole = std::get_if<int>(&landing))
        return QString::number(*whole);
    return Formatters::decimalText(std::get<double>(landing));
}

QByteArray VenteloService::scoreQuery(const QString &competitionId, int round, int group, const QString &pilotNumber,
                                      int time, int height, const LandingValue &landing, bool gt75m, int penalty)
{
    // By hand: QUrlQuery would leave a "+" in the pilot number, which reads back as a blank.
    const FormFields fields{
        {QStringLiteral("ACTION"), QStringLiteral("ImportScore")},
        {QStringLiteral("ID"), competitionId},
        {QStringLiteral("RD"), QString::number(round)},
        {QStringLiteral("GR"), QString::number(group)},
        {QStringLiteral("P"), pilotNumber},
        {QStringLiteral("T"), QString::number(time)},
        {QStringLiteral("H"), QString::number(height)},
        {QStringLiteral("LDG"), landingText(landing)},
        {QStringLiteral("GT75m"), gt75m ? QStringLiteral("Y") : QStringLiteral("N")},
        {QStringLiteral("PLTY"), QString::number(penalty)},
    };
    // The fields are a list, not a map, so they are passed on in the order written above.
    return encodeForm(fields);
}

QCoro::Task<void> VenteloService::updateScore(ApiService &api, int round, int group, int time, int height,
                                              LandingValue landing, bool gt75m, int penalty,
                                              SettingsService &settings)
{
    // The settings and the api are read only before the request is awaited. A change made while it
    // is under way cannot mix two competitions in one score.
    const std::optional<QString> competitionId = settings.competitionId();
    // An empty id is treated like a missing one, as is an empty pilot number below.
    if (!competitionId || competitionId->isEmpty())
        throw GeneralException(QStringLiteral("Competition ID not configured"));
    // The pilot of the selected competition only: another one's number would
    // put the score on somebody else.
    const std::optional<QString> pilotNumber = api.pilotNumberIn(competitionId);
    if (!pilotNumber || pilotNumber->isEmpty())
        throw GeneralException(QStringLiteral("Pilot number not found or not saved in memory"));
    // The user's setting comes first; the fallback fills in only while that is empty, and may
    // itself be empty.
    const QString base = settings.venteloUrl().isEmpty() ? m_fallbackBase : settings.venteloUrl();
    if (base.isEmpty())
        throw GeneralException(QStringLiteral("Ventelo URL not configured"));

    QUrl url(base + kScorePath);
    // The query is already encoded, and setQuery keeps the percent escapes it finds.
    url.setQuery(QString::fromLatin1(
        scoreQuery(*competitionId, round, group, *pilotNumber, time, height, landing, gt75m, penalty)));
    try {
        const CloudReply reply = co_await m_http.send(url, std::nullopt, kReceiveTimeout, kConnectTimeout);
        // Any other status is a failure, even another success code such as 204.
        if (reply.status != 200)
            throw GeneralException(QStringLiteral("Error updating score. Status code: ") + QString::number(reply.status));
        const QString body = QString::fromUtf8(reply.body).trimmed();
        // A status of 200 alone does not prove that the score was taken. The body must be exactly
        // this word, in this case, apart from white space around it; any other body becomes the
        // error message.
        if (body != QLatin1String("ScoreUpdated"))
            throw GeneralException(body);
        debugPrint(QStringLiteral("Score updated successfully: ")
                   + QString::fromUtf8(reply.finalUrl.toEncoded(QUrl::RemovePassword)));
    } catch (const HttpFailure &failure) {
        // This handler stands before the general one so that network failures get their own
        // wording. The exception thrown from here is not caught by the handler below, so the
        // failure is logged once.
        logFailure(failureText(failure));
        throw GeneralException(QStringLiteral("Network error sending score to Ventelo: ") + failure.detailText());
    } catch (const std::exception &e) {
        // The bare throw passes on the same exception with its type and message intact, including
        // those raised in the try block above.
        logFailure(failureText(e));
        throw;
    }
}
