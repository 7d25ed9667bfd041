#pragma once

#include "services/cloud/nimbra_service.h"

#include <QDateTime>
#include <QMap>
#include <QString>

#include <optional>

// What the send-score form holds when Send is pressed.
struct ScoreFormTexts {
    QString time; // "mm:ss"
    QString height;
    std::optional<QString> landing; // the chosen landing option
    QString penalty;
    QString round; // "99": the next round
    QString group;
};

// What the services hold about the logger, the app and the moment of sending.
struct ScoreSources {
    // The selected competition and its code.
    std::optional<QString> competitionId;
    std::optional<QString> competitionUuid;
    std::optional<QString> pilotNumber;
    std::optional<QString> serialId;
    bool isLumo = false;
    std::optional<QString> firmwareVersion;
    std::optional<QMap<QString, QString>> lastFlight;
    QString deviceId;
    std::optional<QString> judgeName;
    QDateTime now;
};

namespace FlightScore {

inline const QString kBeyond75m = QStringLiteral("> 75m");

// The score of one flight, for the scoring service and the cloud copy alike
// (the scoring service reads round, group, time, height, landing, gt75m and
// penalty of it). None when no landing is chosen.
std::optional<FlightScoreRecord> compute(const ScoreFormTexts &form, const ScoreSources &sources);

// ISO 8601 in the computer's time zone, no zone designator, with milliseconds.
QString localIsoText(const QDateTime &time);

} // namespace FlightScore
