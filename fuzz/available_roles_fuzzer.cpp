// The answer listing the roles a user may switch to.

#include "app/account/available_roles_notifier.h"
#include "fuzz/reader_fuzzing.h"

using namespace np;
using namespace np::fuzzing;

namespace {

constexpr char kReader[] = "AvailableRolesNotifier::readAvailableRoles";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const HttpResponse response = jsonAnswer(data, size);
    runReader(kReader, FormatError, [&] {
        for (const RoleInfo &role : AvailableRolesNotifier::readAvailableRoles(response)) {
            // Writing a role and reading it again must give an equal role, so toJson may not drop
            // a field that the comparison looks at. An empty list passes without any check.
            if (RoleInfo::fromJson(role.toJson()) != role)
                fail(kReader, "a role reads back differently");
        }
    });
    return 0;
}
