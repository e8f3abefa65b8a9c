#pragma once

#include <exception>

namespace np {

// What a failure inside a guarded request of a session-bound clinical
// gateway means to the gateway's caller: a session that could not be renewed
// is 401, a refused answer keeps its status, a malformed or oversized answer
// is 422, and a transport failure or time-out is 0; anything else is raised
// unchanged.
[[noreturn]] void rethrowAsClinicalRequestFailure(const std::exception_ptr &failure);

} // namespace np
