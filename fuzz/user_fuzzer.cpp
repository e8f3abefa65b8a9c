// The user record of the sign-in documents.

#include "app/identity/user.h"
#include "fuzz/reader_fuzzing.h"

#include <exception>
#include <string>

using namespace np;
using namespace np::fuzzing;

namespace {

constexpr char kReader[] = "User::fromJson";

void checkUser(const User &user)
{
    if (user.id.isEmpty())
        fail(kReader, "empty id");
    if (user.role.isEmpty())
        fail(kReader, "empty role");
    // The record travels on as its JSON form (route arguments, the signed-in
    // state); reading that form must give the same person. legacyId may be
    // found afresh in the written id, so it is not compared.
    try {
        const User again = User::fromJson(user.toJson());
        if (again.id != user.id || again.email != user.email || again.role != user.role
            || again.username != user.username || again.firstName != user.firstName
            || again.lastName != user.lastName || again.fullName != user.fullName
            || again.isActive != user.isActive || again.lastLoginAt != user.lastLoginAt
            || again.createdAt != user.createdAt || again.updatedAt != user.updatedAt)
            fail(kReader, "written form reads back differently: " + user.toJson().dump());
    } catch (const std::exception &error) {
        fail(kReader, std::string("written form does not read back: ") + error.what());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto json = parseJson(data, size);
    if (!json)
        return 0;
    runReader(kReader, FormatError, [&] { checkUser(User::fromJson(*json)); });
    return 0;
}
