// The client policy answer: minimum and blocked versions, the update base
// and channel.

#include "app/account/client_config_service.h"
#include "app/net/http_response.h"
#include "foundation/debug_print.h"
#include "fuzz/reader_fuzzing.h"

#include <QUrl>

using namespace np;
using namespace np::fuzzing;

namespace {

constexpr char kReader[] = "clientConfigPolicyFromResponse";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Installed once, on the first input, and kept for the rest of the process; debug text is
    // dropped.
    static const DebugPrintHook quiet = setDebugPrintHook([](const QString &) {});
    const HttpResponse response = jsonAnswer(data, size);
    runReader(kReader, FormatError, [&] {
        const auto policy = clientConfigPolicyFromResponse(response);
        // An answer without a policy is a legal outcome, so there is nothing to check; this leaves
        // only the lambda.
        if (!policy)
            return;
        // An empty minimum passes, whereas every blocked entry below must be a version, so an
        // empty one has to satisfy isVersionText too.
        if (!policy->minSupportedVersion.isEmpty()
            && !ClientConfigService::isVersionText(policy->minSupportedVersion))
            fail(kReader, "a minimum that is no version");
        if (policy->blockedVersions.size() > ClientConfigService::maxBlockedVersions)
            fail(kReader, "more blocked versions than allowed");
        for (const QString &version : policy->blockedVersions) {
            if (!ClientConfigService::isVersionText(version))
                fail(kReader, "a blocked entry that is no version");
        }
        if (policy->autoUpdateBaseUrl) {
            const QUrl base(*policy->autoUpdateBaseUrl);
            // The scheme alone is not enough: "https:updates" is https but names no host. An
            // absent base address passes.
            if (base.scheme().toLower() != QStringLiteral("https") || base.host().isEmpty())
                fail(kReader, "an update base that is no HTTPS address of a host");
        }
    });
    return 0;
}
