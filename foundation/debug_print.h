#pragma once

#include <QString>

#include <functional>

namespace np {

// Every diagnostic line of the application goes through this one hook, so that
// start-up can silence all of them at once. Lines must never carry tokens,
// query values or patient data: the hook may print wherever it likes.
using DebugPrintHook = std::function<void(const QString &line)>;

// Sends one line to the current hook.
void debugPrint(const QString &line);

// Installs a hook for the whole process and returns the one it replaces. An
// empty hook restores the default, which prints to standard error.
DebugPrintHook setDebugPrintHook(DebugPrintHook hook);

// A hook that discards every line, for the delivered application.
DebugPrintHook silentDebugPrintHook();

} // namespace np
