// The profile record in its written form (with its token times and linked
// patient), as the profile cache reads it back.

#include "app/account/user_profile.h"
#include "foundation/format_exception.h"
#include "fuzz/reader_fuzzing.h"

#include <exception>
#include <string>

using namespace np;
using namespace np::fuzzing;

namespace {

constexpr char kReader[] = "UserProfile::fromJson";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto json = parseJson(data, size);
    if (!json)
        return 0;
    runReader(kReader, FormatError, [&] {
        const UserProfile profile = UserProfile::fromJson(*json);
        try {
            if (UserProfile::fromJson(profile.toJson()) != profile)
                fail(kReader, "written form reads back differently: " + profile.toJson().dump());
        } catch (const std::exception &error) {
            fail(kReader, std::string("written form does not read back: ") + error.what());
        }
    });
    return 0;
}
