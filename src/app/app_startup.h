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
