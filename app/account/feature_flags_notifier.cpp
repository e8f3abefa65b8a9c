/*
 * Keeps the feature flags in step with the sign-in state. The notifier starts from the defaults,
 * listens for authentication changes and loads from the server while there is a token. Each load
 * and each sign-out takes a new generation number, and a running load compares its own before it
 * writes, so a late answer cannot overwrite newer flags. A load makes several attempts and settles
 * on the defaults when none succeeds.
 */
#include "app/account/feature_flags_notifier.h"

#include "app/identity/auth_state_notifier.h"
#include "app/net/api_exception.h"
#include "app/net/app_config.h"
#include "app/net/http_transport_exception.h"
#include "app/net/pinned_http_client.h"
#include "app/session/authorized_client.h"
#include "app/session/session_expired_exception.h"
#include "foundation/format_exception.h"
#include "foundation/json_document.h"
#include "foundation/microtask.h"
#include "foundation/spawn.h"
#include "foundation/strict_object.h"
#include "foundation/timer_factory.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace np {

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr qint64 kFlagsBodyCap = 256 * 1024;

const QString kFeatureFlagsPath = QStringLiteral("/api/v2/feature-flags");
const QString kRequestFailedMessage = QStringLiteral("Feature flag request failed");
const QString kRequestFailedCode = QStringLiteral("FEATURE_FLAGS_FETCH_FAILED");
const QString kNotAnObject = QStringLiteral("Feature flag response payload must be a JSON object");

// Being authenticated is not enough: a missing or empty token counts as signed out, and no request
// is made.
bool signedInWithToken(ProviderContainer &container)
{
    const AuthState &auth = container.read(authStateProvider)->state();
    return auth.isAuthenticated() && auth.token() && !auth.token()->isEmpty();
}

// Leaves the body and metadata out of the exception; its status is what isRetryable judges by.
ApiException flagsFailure(const HttpResponse &response)
{
    return ApiException::fromResponse(
        response, kRequestFailedMessage,
        {.fallbackCode = kRequestFailedCode, .includeBody = false, .includeMetadata = false});
}

} // namespace

// Serves both as the state without a usable answer and as the base on which readFlags lays the
// server's values, so a flag the server leaves out keeps the value given here.
FeatureFlagMap defaultFeatureFlags()
{
    return {
        {QString::fromLatin1(FeatureFlagKeys::patientPortalEnabled), false},
        {QString::fromLatin1(FeatureFlagKeys::patientEditsEnabled), false},
        {QString::fromLatin1(FeatureFlagKeys::ccdAutogenEnabled), false},
        {QString::fromLatin1(FeatureFlagKeys::documentSharingEnabled), true},
        {QString::fromLatin1(FeatureFlagKeys::roleSwitchingEnabled), false},
        {QString::fromLatin1(FeatureFlagKeys::patientLinkingEnabled), true},
        {QString::fromLatin1(FeatureFlagKeys::transientNoteModeEnabled), false},
        {QString::fromLatin1(FeatureFlagKeys::dictationModeEnabled), true},
        {QString::fromLatin1(FeatureFlagKeys::problemReviewQueueFrontendPilotEnabled), false},
        {QString::fromLatin1(FeatureFlagKeys::monitoringEnabled), true},
        {QString::fromLatin1(FeatureFlagKeys::alertingEnabled), true},
    };
}

const Provider<FeatureFlagsNotifier> featureFlagsProvider([](Ref &ref) {
    return FeatureFlagsNotifier::create(ref);
});

const Provider<HttpClient> featureFlagsHttpClientProvider([](Ref &ref) {
    HttpClientPtr client = PinnedHttpClient::create();
    // The hook holds its own pointer, so the client still exists when it is closed.
    ref.onDispose([client] { client->close(); });
    return client;
});

const Provider<QString> featureFlagsBaseUrlProvider([](Ref &) { return AppConfig::apiBaseUrl(); });

const Provider<std::chrono::milliseconds> featureFlagsRequestTimeoutProvider([](Ref &) {
    return std::chrono::milliseconds(15s);
});

// The length of the list is the number of attempts, here three. The first entry is never slept,
// since the loop waits only from the second attempt on: 500 ms, then 1500 ms, 2 s in all. An empty
// list would mean no request and the defaults straight away.
const Provider<QList<std::chrono::milliseconds>> featureFlagsRetryDelaysProvider([](Ref &) {
    return QList<std::chrono::milliseconds>{0ms, 500ms, 1500ms};
});

// The state holds data from the start and is only ever replaced by data, so readers need no
// loading or error case.
FeatureFlagsNotifier::FeatureFlagsNotifier(ProviderContainer &container, QObject *parent)
    : QObject(parent)
    , m_container(container)
    , m_state(FeatureFlagsValue::data(defaultFeatureFlags()))
{
}

FeatureFlagsNotifier::~FeatureFlagsNotifier() = default;

std::shared_ptr<FeatureFlagsNotifier> FeatureFlagsNotifier::create(Ref &ref)
{
    auto notifier = std::make_shared<FeatureFlagsNotifier>(ref.container());
    std::weak_ptr<FeatureFlagsNotifier> weak = notifier;
    // The weak pointer keeps the listener from holding the notifier alive.
    ref.listen(authStateProvider, [weak](const AuthState &, const AuthState &next) {
        if (const auto self = weak.lock())
            self->authStateChanged(next);
    });
    ref.onDispose([weak] {
        if (const auto self = weak.lock())
            self->m_disposed = true;
    });
    // Covers a session that was already signed in when the provider was created, for which no
    // change may follow.
    if (signedInWithToken(ref.container()))
        notifier->startLoad();
    return notifier;
}

void FeatureFlagsNotifier::authStateChanged(const AuthState &next)
{
    // Each change that leaves a token starts a fresh load, which outdates the one before. The
    // present flags stay in place until that load ends.
    if (next.isAuthenticated() && next.token() && !next.token()->isEmpty()) {
        startLoad();
        return;
    }
    // Signed out (or left without a token): whatever runs now speaks for nobody.
    ++m_loadGeneration;
    setFlags(defaultFeatureFlags());
}

void FeatureFlagsNotifier::startLoad()
{
    // The number is taken before the token is tested, so the path without a token outdates a
    // running load as well.
    const qint64 generation = ++m_loadGeneration;
    if (!signedInWithToken(m_container)) {
        setFlags(defaultFeatureFlags());
        return;
    }
    // The attempts run on the next turn, outside the authentication change
    // (or the provider's creation) that asked for them.
    scheduleMicrotask([weak = weak_from_this(), generation] {
        // A sign-out or a newer load between the request and this turn has raised the number, and
        // this load then never starts.
        if (const auto self = weak.lock(); self && self->isNewest(generation))
            spawn(runAttempts(weak, &self->m_container, generation));
    });
}

// Works on a weak pointer so that a long retry does not keep the notifier alive. The container
// comes as a raw pointer and may be used after a wait only once stillNewest has passed.
QCoro::Task<void> FeatureFlagsNotifier::runAttempts(std::weak_ptr<FeatureFlagsNotifier> notifier,
                                                    ProviderContainer *container, qint64 generation)
{
    // Locks just for the moment of the test. The captured references stay valid across waits
    // because the parameters live in the coroutine's frame.
    const auto stillNewest = [&notifier, generation] {
        const auto self = notifier.lock();
        return self && self->isNewest(generation);
    };
    const auto setIfNewest = [&notifier, generation](FeatureFlagMap flags) {
        if (const auto self = notifier.lock(); self && self->isNewest(generation))
            self->setFlags(std::move(flags));
    };

    // Delays, client and time-out are read once before the first wait, so all attempts of a load
    // work with the same settings.
    const QList<std::chrono::milliseconds> delays = *container->read(featureFlagsRetryDelaysProvider);
    const AuthorizedClient api = container->read(authorizedClientProvider)
                                     ->withOrigin(*container->read(featureFlagsBaseUrlProvider),
                                                  container->read(featureFlagsHttpClientProvider));
    const std::chrono::milliseconds timeout = *container->read(featureFlagsRequestTimeoutProvider);

    for (qsizetype attempt = 0; attempt < delays.size(); ++attempt) {
        if (!stillNewest())
            co_return;
        if (attempt > 0) {
            const std::chrono::milliseconds delay = delays[attempt];
            co_await TimerFactory::current().sleep(delay);
            if (!stillNewest())
                co_return;
            // The session is looked at again after the sleep, so that no attempt goes out once the
            // token is gone.
            if (!signedInWithToken(*container)) {
                setIfNewest(defaultFeatureFlags());
                co_return;
            }
        }
        std::exception_ptr failure;
        try {
            ApiRequest request = flagsRequest(timeout);
            ResponseReader<FeatureFlagMap> read = readFlags;
            FeatureFlagMap flags = co_await api.send<FeatureFlagMap>(std::move(request), std::move(read));
            setIfNewest(std::move(flags));
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        // When the load has been outdated, its failure no longer matters and the newer one decides
        // the flags.
        if (!stillNewest())
            co_return;
        // A 403 stops the load after this attempt; a 503 goes on to the next delay, if one is
        // left.
        if (!isRetryable(failure))
            break;
    }
    // Reached after a final failure or the last attempt. Flags from an earlier successful load are
    // replaced by the defaults too.
    setIfNewest(defaultFeatureFlags());
}

ApiRequest FeatureFlagsNotifier::flagsRequest(std::chrono::milliseconds timeout)
{
    return ApiRequest::get(ApiPath(kFeatureFlagsPath)).withTimeout(timeout).withBodyCap(kFlagsBodyCap);
}

FeatureFlagMap FeatureFlagsNotifier::readFlags(const HttpResponse &response)
{
    // Any other status raises, and the exception goes through isRetryable in runAttempts.
    if (response.status != 200)
        throw flagsFailure(response);
    return flagsFromBody(response.body);
}

FeatureFlagMap FeatureFlagsNotifier::flagsFromBody(const QByteArray &body)
{
    const std::optional<Json> parsed = tryParseJsonDocument(body, {.maxBytes = kFlagsBodyCap});
    // An unreadable body raises FormatException, which is not retried, so the load ends with the
    // defaults.
    if (!parsed)
        throw FormatException(kNotAnObject);
    const Json &document = *parsed;
    FeatureFlagMap flags = defaultFeatureFlags();
    const Json &data = StrictObject::lenient(document).member("data");
    // Without a "data" object the answer still counts as a success and leaves the defaults
    // unchanged.
    if (!data.is_object())
        return flags;
    for (const auto &[key, value] : data.items()) {
        // Only real booleans count: the text "false" is not a switch.
        if (value.is_boolean())
            flags.insert(QString::fromStdString(key), value.get<bool>());
    }
    return flags;
}

// Sorts failures into passing and lasting ones. The statuses 408, 429 and from 500 up are worth
// another attempt, as is a transport failure; 401 or 404 would only come back the same. An unknown
// exception counts as lasting.
bool FeatureFlagsNotifier::isRetryable(const std::exception_ptr &failure)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const SessionExpiredException &) {
        return false;
    } catch (const FormatException &) {
        return false;
    } catch (const ApiException &error) {
        const int status = error.statusCode();
        return status == 408 || status == 429 || status >= 500;
    } catch (const HttpTransportException &) {
        // Refused, dropped or timed out: the next attempt may get through.
        return true;
    } catch (...) {
        return false;
    }
}

void FeatureFlagsNotifier::setFlags(FeatureFlagMap flags)
{
    FeatureFlagsValue next = FeatureFlagsValue::data(std::move(flags));
    // An equal map gives no signal: a failed first load puts defaults over defaults, and watchers
    // hear nothing.
    if (next == m_state)
        return;
    m_state = std::move(next);
    emit stateChanged();
}

} // namespace np
