// The token validation answer that the user's profile is built from.

#include "app/account/user_profile_notifier.h"
#include "foundation/iso_instant.h"
#include "fuzz/reader_fuzzing.h"

using namespace np;
using namespace np::fuzzing;

namespace {

constexpr char kReader[] = "UserProfileNotifier::readValidation";

void checkInstant(const std::optional<QString> &text)
{
    if (text && !tryParseInstant(*text))
        fail(kReader, "a token time that is no instant: " + text->toStdString());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const HttpResponse response = jsonAnswer(data, size);
    runReader(kReader, FormatError, [&] {
        const UserProfile profile = UserProfileNotifier::readValidation(response);
        if (profile.scopes.isEmpty() || profile.availableScopes.isEmpty())
            fail(kReader, "a profile without scopes");
        if (!profile.roles.contains(profile.activeRole) && !profile.roles.isEmpty())
            fail(kReader, "an active role outside the roles");
        if (profile.tokenInfo) {
            checkInstant(profile.tokenInfo->expiresAt);
            checkInstant(profile.tokenInfo->issuedAt);
        }
        // The profile is kept in its written form; it must read back the same.
        if (UserProfile::fromJson(profile.toJson()) != profile)
            fail(kReader, "the written profile reads back differently");
    });
    return 0;
}
