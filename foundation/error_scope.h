#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace np {

// Errors raised while the UI toolkit builds or lays out what the user sees
// (a page that cannot be built, a QML component that fails). They are
// reported, never fatal: the application keeps running. Start-up replaces
// the default hook with one that also reports to crash reporting.
using ToolkitErrorHook = std::function<void(std::exception_ptr error, const QString &context)>;

// Errors the platform layer hands up (plug-ins, host messages). The hook
// answers whether the error was handled; an unhandled one is treated as fatal
// by whoever raised it.
using PlatformErrorHook = std::function<bool(std::exception_ptr error, const QString &context)>;

// Install process-wide hooks and return the ones they replace. An empty hook
// restores the default, which writes the error's type name (never its message,
// which may carry data) through debugPrint; the platform default answers
// "handled".
ToolkitErrorHook setToolkitErrorHook(ToolkitErrorHook hook);
PlatformErrorHook setPlatformErrorHook(PlatformErrorHook hook);

// Hand an error to the current hook. Never throw: a hook that throws is
// ignored (the toolkit error counts as reported, the platform error as not
// handled).
void reportToolkitError(std::exception_ptr error, const QString &context) noexcept;
bool reportPlatformError(std::exception_ptr error, const QString &context) noexcept;

// The readable type name of an error, for diagnostic lines that must not
// carry the error's message.
QString errorTypeName(std::exception_ptr error);

// The error's own message (what()), or "unknown error" for something that
// is no std::exception: for lines where the message is known to be safe.
QString errorMessage(const std::exception_ptr &error);

} // namespace np
