// The date of service and setting of a visit; its written form goes back to the server.

#include "fuzz/coding_checks.h"
#include "fuzz/reader_fuzzing.h"

using namespace np;
using namespace np::fuzzing;

namespace {

constexpr char kReader[] = "CodingServiceContext::fromJson";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto json = parseJson(data, size);
    if (!json)
        return 0;
    runReader(kReader, FormatError,
              [&] { checkServiceContext(kReader, CodingServiceContext::fromJson(*json)); });
    return 0;
}
