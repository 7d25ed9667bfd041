/*
 * Reads the id from the base struct of whichever request or response is held.
 */
#include "flasher/worker/messages.h"

int requestId(const FlasherRequest &request)
{
    return std::visit([](const CoreRequest &r) { return r.id; }, request);
}

int responseId(const FlasherResponse &response)
{
    return std::visit([](const CoreResponse &r) { return r.id; }, response);
}
