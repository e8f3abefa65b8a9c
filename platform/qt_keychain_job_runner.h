#pragma once

#include "platform/keychain_job_runner.h"

namespace np {

// Runs requests as QtKeychain jobs (the Secret Service on Linux, the
// Credential Manager on Windows). Jobs delete themselves when they finish, so
// a job that answers after its caller gave up cleans up after itself.
class NP_PLATFORM_EXPORT QtKeychainJobRunner : public KeychainJobRunner {
public:
    void start(const KeychainRequest &request, Completion done) override;
};

} // namespace np
