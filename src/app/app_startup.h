#pragma once

#include "app/altrova_app.h"

#include <QCoro/QCoroTask>

#include <memory>

class ServiceRegistry;

// Brings the app up once the toolkit exists: the diagnostic capture, then the
// installation id (awaited: no screen exists before it is known), then the
// registry's services, then the root of the user interface, shown.
// No default for the options: GCC 12 destroys a `= {}` default argument of an
// aggregate inside a co_await twice, so callers pass a named value.
QCoro::Task<std::unique_ptr<AltrovaApp>> startApplication(ServiceRegistry &registry, AltrovaApp::Options options);

// Runs startApplication on an event loop of its own and returns once the window
// is shown, so that the application's loop starts with the window up: the
// toolkit's exec first brings up the accessibility bridge (a session-bus round
// trip), which can wait until there is a window to describe. Null when start-up
// failed (logged as "Error in startApplication: ...").
std::unique_ptr<AltrovaApp> runStartUp(ServiceRegistry &registry, AltrovaApp::Options options);
