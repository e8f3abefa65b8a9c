// The sign-in settings document handed out by the backend.

#include "app/auth/auth_runtime_config.h"
#include "fuzz/reader_fuzzing.h"

#include <QSet>
#include <QString>
#include <QUrl>

using namespace np;
using namespace np::fuzzing;

namespace {

constexpr char kReader[] = "AuthRuntimeConfig::fromPayload";

void checkConfig(const AuthRuntimeConfig &config)
{
    for (const QString *text : {&config.clientId, &config.domainUrl, &config.authorizationEndpoint,
                                &config.logoutEndpoint, &config.apiBaseUrl, &config.successUri}) {
        if (text->isEmpty() || *text != text->trimmed())
            fail(kReader, "a required text is empty or not trimmed");
    }
    for (const QString &scope : config.scopes) {
        if (scope.isEmpty() || scope != scope.trimmed())
            fail(kReader, "a scope is empty or not trimmed");
    }
    // Every address the application will open or call must name a trusted host.
    for (const QString *address :
         {&config.domainUrl, &config.authorizationEndpoint, &config.logoutEndpoint, &config.apiBaseUrl}) {
        const QUrl url(*address);
        if (url.scheme().toLower() != QLatin1String("https")
            || !AuthRuntimeConfig::isTrustedSignInHost(url.host()))
            fail(kReader, "an accepted address is not https on a trusted host: " + address->toStdString());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The seeds name these hosts, so the fuzzer reaches the checks behind
    // the host test instead of stopping at it.
    AuthRuntimeConfig::setTrustedSignInHostsForTesting(
        QSet<QString>{QStringLiteral("auth.example.com"), QStringLiteral("api.example.com")});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto json = parseJson(data, size);
    if (!json)
        return 0;
    runReader(kReader, FormatError, [&] { checkConfig(AuthRuntimeConfig::fromPayload(*json)); });
    return 0;
}
