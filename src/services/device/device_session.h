#pragma once

#include "utils/async/attempts.h"

// One logger over one link. A new session starts at every change of logger
// or link; a flow that waits keeps the token it started with and checks it
// after every wait before it touches the logger's state or its link.
class DeviceSession : public Attempts {};
