#pragma once

#include "utils/archive/flavor_folders.h"

#include <QString>

// What the flavor choice shows of one flavor on the connected logger.
struct FlavorRowText {
    ImageTitle title;
    QString description; // in the user's language; empty: no information button
};
