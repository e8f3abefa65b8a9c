// The feature flag answer, merged over the defaults.

#include "app/account/feature_flags_notifier.h"
#include "app/net/http_response.h"
#include "fuzz/reader_fuzzing.h"

using namespace np;
using namespace np::fuzzing;

namespace {

// The input becomes the body of an HTTP response, readFlags turns that into a flag map, and the
// map is searched for the default keys.
constexpr char kReader[] = "FeatureFlagsNotifier::readFlags";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const FeatureFlagMap defaults = defaultFeatureFlags();
    const HttpResponse response = jsonAnswer(data, size);
    runReader(kReader, FormatError, [&] {
        const FeatureFlagMap flags = FeatureFlagsNotifier::readFlags(response);
        // Only keys are compared: an answer may change a default's value or add flags.
        for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
            if (!flags.contains(it.key()))
                fail(kReader, "a default flag went missing: " + it.key().toStdString());
        }
    });
    return 0;
}
