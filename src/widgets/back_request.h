#pragma once

// A view shown in place of a list, whose own back arrow can be disabled (an
// upload runs, the logger reboots): while it is, the platform's back request
// (Escape, the mouse's back button) must not close the view either, or the
// work would go on unseen and its outcome never be shown.
class BackRequestGate {
public:
    virtual ~BackRequestGate() = default;
    virtual bool acceptsBackRequest() const = 0;
};
