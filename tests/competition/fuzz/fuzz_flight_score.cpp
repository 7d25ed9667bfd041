// The score and time computations on what a logger and a form can hold: the
// motor time and the seconds ceiling match an exact reckoning, a value that
// does not fit reads as none, and the score's fields follow their rules.

#include "flows/flights/flight_rules.h"
#include "services/competition/flight_score.h"
#include "support/fuzz_support.h"
#include "utils/flight_times.h"

#include <QStringList>

#include <cmath>
#include <limits>

namespace {

using Wide = __int128;

// Reads trimmed text as a decimal 64-bit number. Empty text, other characters or a number past 64
// bits give none, and the checks below take that as "no reading".
std::optional<qint64> number(const QString &text)
{
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// Integer division cuts toward zero, so a positive n needs 999 added to round up, while for a
// negative n the cut already is the ceiling: 1500 gives 2499 / 1000 = 2, and -1500 gives -(1500 /
// 1000) = -1.
Wide ceilDiv1000(Wide n)
{
    return n >= 0 ? (n + 999) / 1000 : -((-n) / 1000);
}

bool fitsInt(Wide n)
{
    return n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max();
}

// Asked of differences taken in 128 bits, since two 64-bit readings of opposite sign can lie
// further apart than 64 bits hold.
bool fits64(Wide n)
{
    return n >= std::numeric_limits<qint64>::min() && n <= std::numeric_limits<qint64>::max();
}

// A line past the end reads as an empty string, so an input with few lines still fills the whole
// form.
QString field(const QStringList &parts, int i)
{
    return parts.value(i);
}

void checkTimes(const QString &takeOffText, const QString &motorOffText)
{
    const auto takeOff = number(takeOffText);
    const auto motorOff = number(motorOffText);
    const auto millis = FlightTimes::motorRunMillis(takeOffText, motorOffText);
    // Both are readings of the logger's 32-bit clock.
    const auto clock = [](const std::optional<qint64> &n) { return n && *n >= 0 && *n <= 0xFFFFFFFFLL; };
    // Stays empty when a reading is missing or off the clock, when either reading is 0, or when
    // the motor-off reading is 0xFFFFFFFF. A motor-off before the take-off still counts and gives
    // a negative time.
    std::optional<Wide> expected;
    if (clock(takeOff) && clock(motorOff) && *motorOff != 0 && *motorOff != 0xFFFFFFFFLL && *takeOff != 0)
        expected = Wide(*motorOff) - *takeOff;
    // Presence is compared first, so *expected is read just when both sides hold a value.
    require(millis.has_value() == expected.has_value() && (!millis || Wide(*millis) == *expected), "motor run millis");
    if (millis)
        require(Wide(FlightTimes::ceilSeconds(*millis)) == ceilDiv1000(*millis), "seconds ceiling");

    const FlightListRow row{{QStringLiteral("take_off_millis"), takeOffText},
                            {QStringLiteral("throttle_shut_millis"), motorOffText}};
    // The list leaves out a time that rounds to zero or below: -500 ms has the ceiling 0 and gives
    // no entry, 1 ms gives 1 s.
    const auto listed = FlightRules::motorSeconds(row);
    require(listed.has_value() == (millis && ceilDiv1000(*millis) > 0), "list motor time shown when positive");
    // Unlike the list, the tab also shows zero and negative times; the dash stands for no time at
    // all.
    const QString tab = FlightRules::motorTimeText(row);
    require(tab == (millis ? QString::number(qint64(ceilDiv1000(*millis))) + QStringLiteral(" s") : QStringLiteral("-")),
            "tab motor time");
}

void checkScore(const QStringList &parts)
{
    const ScoreFormTexts form{field(parts, 0), field(parts, 1), field(parts, 2), field(parts, 3), field(parts, 4),
                              field(parts, 5)};
    ScoreSources sources;
    QMap<QString, QString> flight;
    flight.insert(QStringLiteral("take_off_millis"), field(parts, 6));
    flight.insert(QStringLiteral("throttle_shut_millis"), field(parts, 7));
    flight.insert(QStringLiteral("takeoff_localsecs"), field(parts, 8));
    sources.lastFlight = flight;
    sources.pilotNumber = field(parts, 9);
    // A fixed time, so the same input gives the same score on each run.
    sources.now = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    const auto score = FlightScore::compute(form, sources);
    require(score.has_value() == form.landing.has_value(), "a score once a landing is chosen");

    // The time: minutes x 100 + seconds, none when it does not fit the field.
    const QStringList pieces = form.time.split(u':');
    // Each part falls back on its own: "x:42" keeps its 42 seconds with 0 minutes.
    const auto intOr = [](const QString &text, int fallback) -> Wide {
        bool ok = false;
        const qint64 n = text.trimmed().toLongLong(&ok, 10);
        return ok && fitsInt(n) ? Wide(n) : Wide(fallback);
    };
    // "6:42" gives 642 and "7" gives 700. Seconds above 59 are not carried into minutes, and the
    // wide type holds minutes near the int limit times 100 until the fit is tested.
    const Wide time = intOr(pieces.value(0), 0) * 100 + (pieces.size() > 1 ? intOr(pieces.value(1), 0) : 0);
    const bool beyond = *form.landing == FlightScore::kBeyond75m;
    require(score->time == (beyond || !fitsInt(time) ? 0 : int(time)), "time");
    require(score->gt75m == (beyond ? QStringLiteral("Y") : QStringLiteral("N")), "gt75m");
    if (const double *landing = std::get_if<double>(&score->landing))
        require(std::isfinite(*landing), "landing is a number");

    // The motor time: the exact difference in seconds, rounded up; none past the field.
    const auto takeOff = number(field(parts, 6));
    const auto motorOff = number(field(parts, 7));
    Wide motor = 0;
    // No clock limits here, unlike in checkTimes: any two numbers whose difference fits 64 bits
    // count, also zero and negative ones.
    if (takeOff && motorOff && fits64(Wide(*motorOff) - *takeOff)) {
        // Goes through double as the expected rounding, so differences too large for a double to
        // hold exactly are judged with the same loss.
        const Wide seconds = Wide(std::ceil(double(qint64(Wide(*motorOff) - *takeOff)) / 1000.0));
        motor = fitsInt(seconds) ? seconds : 0;
    }
    require(score->motorTime == int(motor), "motor time");
    // Below 1e12 ms a double holds the difference exactly and the seconds stay under 1e9, inside
    // an int, so here the integer ceiling must agree too.
    if (takeOff && motorOff && std::abs(double(*motorOff) - double(*takeOff)) < 1e12)
        require(Wide(score->motorTime) == ceilDiv1000(Wide(*motorOff) - *takeOff), "motor time exact");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = fuzzText(data, size);
    const QStringList parts = text.split(u'\n');
    checkTimes(field(parts, 6), field(parts, 7));
    // The same check on the first two lines, so that a short input already reaches it with
    // numbers.
    checkTimes(field(parts, 0), field(parts, 1));
    checkScore(parts);
    return 0;
}
