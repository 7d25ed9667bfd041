#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// The state of the selected competition, as the cloud reports it.
struct CompetitionStatus {
    std::optional<QString> currentRound;
    std::optional<QString> currentGroup;
    std::optional<int> maxRound;
    std::optional<int> maxGroup;
    bool isOpen = false;
    QStringList landingPoints;

    // Throws FormatException when "is_open" is neither a boolean nor absent.
    static CompetitionStatus fromJson(const QJsonObject &map);
};
