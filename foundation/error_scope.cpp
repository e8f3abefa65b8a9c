/*
 * Routes caught exceptions to two process-wide hooks, one for toolkit errors and one for platform
 * errors, and turns an exception_ptr into printable text. Setters and reporters share one
 * mutex-guarded pair of slots; a reporter copies the hook under the lock and runs the copy after
 * releasing it. Until a hook is set, the defaults print the error's type name but not its message.
 */
#include "foundation/error_scope.h"

#include "foundation/debug_print.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <utility>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace np {
namespace {

QString demangle(const char *name)
{
#if defined(__GNUG__)
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so the deleter has to be std::free and not
    // delete.
    std::unique_ptr<char, void (*)(void *)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                     std::free);
    if (status == 0 && readable)
        return QString::fromUtf8(readable.get());
#endif
    return QString::fromUtf8(name);
}

void defaultToolkitHook(std::exception_ptr error, const QString &context)
{
    debugPrint(QStringLiteral("Toolkit error: %1 (%2)").arg(errorTypeName(std::move(error)), context));
}

bool defaultPlatformHook(std::exception_ptr error, const QString &)
{
    debugPrint(QStringLiteral("Platform error: ") + errorTypeName(std::move(error)));
    return true;
}

struct Hooks {
    std::mutex mutex;
    ToolkitErrorHook toolkit = defaultToolkitHook;
    PlatformErrorHook platform = defaultPlatformHook;
};

Hooks &hooks()
{
    // Built on first use, so a hook can be set or an error reported even during static
    // initialisation.
    static Hooks instance;
    return instance;
}

} // namespace

ToolkitErrorHook setToolkitErrorHook(ToolkitErrorHook hook)
{
    auto &slot = hooks();
    const std::lock_guard lock(slot.mutex);
    // An empty hook puts the default back, so the slot stays callable; the previous hook is
    // returned and can be passed in again to restore it.
    return std::exchange(slot.toolkit, hook ? std::move(hook) : ToolkitErrorHook(defaultToolkitHook));
}

PlatformErrorHook setPlatformErrorHook(PlatformErrorHook hook)
{
    auto &slot = hooks();
    const std::lock_guard lock(slot.mutex);
    return std::exchange(slot.platform, hook ? std::move(hook) : PlatformErrorHook(defaultPlatformHook));
}

void reportToolkitError(std::exception_ptr error, const QString &context) noexcept
{
    try {
        ToolkitErrorHook hook;
        {
            auto &slot = hooks();
            const std::lock_guard lock(slot.mutex);
            hook = slot.toolkit;
        }
        // Called outside the lock, so a hook may report or swap hooks itself.
        hook(std::move(error), context);
    } catch (...) {
        // Reporting must never take the caller down.
    }
}

bool reportPlatformError(std::exception_ptr error, const QString &context) noexcept
{
    try {
        PlatformErrorHook hook;
        {
            auto &slot = hooks();
            const std::lock_guard lock(slot.mutex);
            hook = slot.platform;
        }
        return hook(std::move(error), context);
    } catch (...) {
        // A throwing hook gives the same answer as one that returned false, since nothing may
        // escape a noexcept function.
        return false;
    }
}

QString errorTypeName(std::exception_ptr error)
{
    if (!error)
        return QStringLiteral("no error");
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception &exception) {
        // typeid on a reference to a polymorphic class yields the dynamic type, so a thrown
        // std::runtime_error is named as such and not as std::exception.
        return demangle(typeid(exception).name());
    } catch (...) {
        return QStringLiteral("non-standard exception");
    }
}

QString errorMessage(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace np
