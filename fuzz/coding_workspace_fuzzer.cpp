// The coding record of a note, as every coding load and operation reply brings it.

#include "fuzz/coding_checks.h"
#include "fuzz/reader_fuzzing.h"

using namespace np;
using namespace np::fuzzing;

namespace {

constexpr char kReader[] = "CanonicalCodingWorkspace::fromJson";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto json = parseJson(data, size);
    if (!json)
        return 0;
    runReader(kReader, FormatError,
              [&] { checkWorkspace(kReader, CanonicalCodingWorkspace::fromJson(*json)); });
    return 0;
}
