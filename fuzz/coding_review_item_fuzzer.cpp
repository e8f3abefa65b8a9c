// One code slot of a family review with its candidates and decision.

#include "fuzz/coding_checks.h"
#include "fuzz/reader_fuzzing.h"

using namespace np;
using namespace np::fuzzing;

namespace {

constexpr char kReader[] = "CodingReviewItem::fromJson";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto json = parseJson(data, size);
    if (!json)
        return 0;
    runReader(kReader, FormatError, [&] { checkItem(kReader, CodingReviewItem::fromJson(*json)); });
    return 0;
}
