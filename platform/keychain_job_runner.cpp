/*
 * Gives the runner interface's virtual destructor its single out-of-line definition.
 */
#include "platform/keychain_job_runner.h"

namespace np {

KeychainJobRunner::~KeychainJobRunner() = default;

} // namespace np
