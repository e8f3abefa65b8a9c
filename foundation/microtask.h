#pragma once

#include <functional>

namespace np {

// Runs work on a later turn of the current thread's event loop, after what is
// running now has returned (a "microtask"). Errors go to the unhandled-error
// handler. Needs a QCoreApplication; work posted when the loop never runs
// again is dropped with the application.
void scheduleMicrotask(std::function<void()> work);

} // namespace np
