// One family's automatic assessment (read as the CPT family's).

#include "fuzz/coding_checks.h"
#include "fuzz/reader_fuzzing.h"

using namespace np;
using namespace np::fuzzing;

namespace {

constexpr char kReader[] = "CanonicalCodingAssessmentState::fromJson";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto json = parseJson(data, size);
    if (!json)
        return 0;
    runReader(kReader, FormatError, [&] {
        // The caller chooses the family, fixed to cpt here. checkAssessment never looks at the
        // family, so the rules it applies would be the same for any other.
        checkAssessment(kReader, CanonicalCodingAssessmentState::fromJson(*json, CodeFamily::cpt));
    });
    return 0;
}
