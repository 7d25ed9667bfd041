#pragma once

#include <QTest>

// Runs the event loop until the service (settings, theme, locale) has read its
// stored values; false when they have not arrived within the limit.
template <class Service>
bool settleLoaded(Service &service, int limitMs = 5000)
{
    return QTest::qWaitFor([&] { return service.isLoaded(); }, limitMs);
}

// The same as a check of the running test.
template <class Service>
void waitLoaded(Service &service)
{
    QVERIFY2(settleLoaded(service), "the stored values did not arrive");
}
