// One code that the note's evidence supports.

#include "fuzz/coding_checks.h"
#include "fuzz/reader_fuzzing.h"

using namespace np;
using namespace np::fuzzing;

namespace {

constexpr char kReader[] = "SupportedCodeCandidate::fromJson";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto json = parseJson(data, size);
    if (!json)
        return 0;
    // Only a candidate that fromJson returned is checked: its id, its catalog entry and its
    // evidence references, of which there must be at least one and none twice.
    runReader(kReader, FormatError,
              [&] { checkCandidate(kReader, SupportedCodeCandidate::fromJson(*json)); });
    return 0;
}
