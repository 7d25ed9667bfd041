#pragma once

#include "utils/notifier.h"

// The scoring-service client. Placeholder until competition mode is built: it
// only has its place in the registry.
class VenteloService : public Notifier {
    Q_OBJECT
public:
    VenteloService() = default;
};
