#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// The state of the selected competition, as the cloud reports it.
struct CompetitionStatus {
    // The round and group lists hold 1 to this at most: 99 stands for "Next".
    static constexpr int kMaxListedNumber = 98;

    std::optional<QString> currentRound;
    std::optional<QString> currentGroup;
    std::optional<int> maxRound;
    std::optional<int> maxGroup;
    bool isOpen = false;
    QStringList landingPoints;

    // Throws FormatException when "is_open" is neither a boolean nor absent.
    // A round or group limit above kMaxListedNumber is logged and capped.
    static CompetitionStatus fromJson(const QJsonObject &map);
};
