#pragma once

#include <chrono>

namespace np::bench {

// Seconds of the steady clock since `start`: each benchmark times its full
// path and its bare anchor in the same loop and reports their ratio.
inline double secondsOf(const std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace np::bench
