#pragma once

#include <cerrno>

namespace np {

// Repeats a system call that a signal interrupted (a negative result with
// EINTR), so a signal arriving mid-call is not taken for a failure.
template<typename Call>
auto retryOnInterrupt(Call call)
{
    auto result = call();
    while (result < 0 && errno == EINTR)
        result = call();
    return result;
}

} // namespace np
