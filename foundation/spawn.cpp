#include "foundation/spawn.h"

#include <QtGlobal>

#include <typeinfo>
#include <utility>

namespace np {

namespace {

const char *typeNameOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception &exception) {
        return typeid(exception).name();
    } catch (...) {
        return "non-standard exception";
    }
}

void defaultHandler(std::exception_ptr error)
{
    // Type name only: messages of our errors can carry identifiers or server text.
    qWarning("Unhandled asynchronous error: %s", typeNameOf(std::move(error)));
}

UnhandledErrorHandler &currentHandler()
{
    static UnhandledErrorHandler handler = defaultHandler;
    return handler;
}

} // namespace

UnhandledErrorHandler setUnhandledErrorHandler(UnhandledErrorHandler handler)
{
    if (!handler)
        handler = defaultHandler;
    return std::exchange(currentHandler(), std::move(handler));
}

void reportUnhandledError(std::exception_ptr error) noexcept
{
    try {
        // A copy, so a handler that installs another handler does not destroy itself mid-call.
        const UnhandledErrorHandler handler = currentHandler();
        handler(std::move(error));
    } catch (...) {
        // Nothing sensible is left to tell; keeping the loop running matters more.
    }
}

void invokeReportingErrors(const std::function<void()> &callable) noexcept
{
    try {
        callable();
    } catch (...) {
        reportUnhandledError(std::current_exception());
    }
}

} // namespace np
