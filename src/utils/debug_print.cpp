/*
 * Passes each message through redactSecrets and on to the installed print function, at first the
 * console one. The pointer is atomic, so it can be swapped while another thread prints.
 */
#include "utils/debug_print.h"

#include "utils/redact.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<DebugPrintFunction> g_function{&debugPrintToConsole};
}

void debugPrint(const QString &message, std::optional<int> wrapWidth)
{
    // Secrets never reach a log line, the console included.
    g_function.load()(redactSecrets(message), wrapWidth);
}

DebugPrintFunction setDebugPrintFunction(DebugPrintFunction function)
{
    // Null reinstalls the console function, so debugPrint can call the pointer unchecked.
    return g_function.exchange(function ? function : &debugPrintToConsole);
}

void debugPrintToConsole(const QString &message, std::optional<int>)
{
    const QByteArray line = message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
}
