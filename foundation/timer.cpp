#include "foundation/timer.h"

namespace np {

Timer::~Timer() = default;

} // namespace np
