/*
 * Fetches the client policy, checks it member by member and derives the update feed from it.
 * fetchClientConfig sends the request and passes the answer to clientConfigPolicyFromResponse;
 * refusals and exceptions both end as no policy. resolveUpdateFeed runs the same fetch and lets
 * resolutionFor choose between the server's base and the production one. The state shared between
 * calls is the pair of test overrides, which win over the build's macros.
 */
#include "app/account/client_config_service.h"

#include "app/identity/auth_service.h"
#include "app/net/api_client.h"
#include "app/net/app_config.h"
#include "foundation/debug_print.h"
#include "foundation/strict_object.h"

#include <QRegularExpression>
#include <QUrl>

#include <exception>

#ifndef NP_PRODUCTION_API_HOST
// Defined only when the build has not done so; a value given by the build wins.
#define NP_PRODUCTION_API_HOST ""
#endif
#ifndef NP_PRODUCTION_UPDATE_BASE
#define NP_PRODUCTION_UPDATE_BASE ""
#endif

namespace np {

namespace {

using Json = nlohmann::ordered_json;

constexpr qint64 kPolicyBodyCap = 256 * 1024;

const QString kClientConfigPath = QStringLiteral("/api/v2/client-config");
const QString kBeta = QStringLiteral("beta");
const QString kHttpsPrefix = QStringLiteral("https://");

struct ProductionOverrides {
    std::optional<QString> apiHost;
    std::optional<QString> updateBase;
};

// The production host and update base as the build names them, unless a
// test names others.
ProductionOverrides g_productionOverrides;

// Compiled once, on first use. It ends in \z because $ would also match before a final line break.
// "1.2.3" and "1.2.3+45" pass; "1.2" and "1.2.3-beta" do not.
const QRegularExpression &versionPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]+\\.[0-9]+\\.[0-9]+(\\+[0-9]+)?\\z"));
    return pattern;
}

ApiRequest policyRequest()
{
    return ApiRequest::get(ApiPath(kClientConfigPath))
        .withoutContentType()
        .withHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"))
        .withTimeout(ClientConfigService::requestTimeout)
        .withBodyCap(kPolicyBodyCap);
}

// The policy needs nobody signed in, so it is not sent through the session
// guard; a token held in memory only tells the server who asks.
std::optional<SecretText> heldToken()
{
    // An empty token counts as none, and the request then goes out without one.
    if (const auto token = AuthService::accessToken(); token && !token->isEmpty())
        return token;
    return std::nullopt;
}

// Prints the reason and gives the empty result, so that a check can refuse in a single return.
std::optional<ClientConfigPolicy> refuse(const char *line)
{
    debugPrint(QString::fromUtf8(line));
    return std::nullopt;
}

// Raises an exception for a value that is not a string, so callers test is_string first.
QString text(const Json &value)
{
    return QString::fromStdString(value.get<std::string>());
}

} // namespace

// Checks from the outside in: status, success, data, then the members. The policy is returned only
// at the end, so a refusal halfway never hands out a partly filled one.
std::optional<ClientConfigPolicy> clientConfigPolicyFromResponse(const HttpResponse &response)
{
    if (response.status < 200 || response.status > 299) {
        debugPrint(QStringLiteral("ClientConfigService: fetch failed with status %1").arg(response.status));
        return std::nullopt;
    }
    const Json body = response.json();
    if (!body.is_object())
        return std::nullopt;
    const auto document = StrictObject::lenient(body);
    const Json &success = document.member("success");
    // Only the boolean true will do; the text "true" or the number 1 is refused.
    if (!success.is_boolean() || !success.get<bool>())
        return refuse("ClientConfigService: rejecting response without success=true");
    if (!document.member("data").is_object())
        return std::nullopt;
    const auto data = document.lenientObject("data");

    ClientConfigPolicy policy;

    // Text or nothing: any other value fails the fetch.
    if (const auto minimum = data.optionalString("minSupportedVersion", StrictObject::unlimited)) {
        // Blank text ends up as no minimum. " 2.1.0 " is stored as "2.1.0", while "2.1" refuses
        // the policy for want of a third number.
        policy.minSupportedVersion = minimum->trimmed();
        if (!policy.minSupportedVersion.isEmpty()
            && !ClientConfigService::isVersionText(policy.minSupportedVersion))
            return refuse("ClientConfigService: rejecting malformed minSupportedVersion");
    }

    // The remaining members have a refusal of their own for each way they can be wrong.
    if (const Json &blocked = data.member("blockedVersions"); !blocked.is_null()) {
        if (!blocked.is_array())
            return refuse("ClientConfigService: rejecting non-list blockedVersions");
        // Counts the raw entries, before blanks are skipped and duplicates merge in the set: 100
        // pass, 101 are refused even if they are all the same.
        if (blocked.size() > std::size_t(ClientConfigService::maxBlockedVersions))
            return refuse("ClientConfigService: rejecting oversized blockedVersions");
        for (const Json &item : blocked) {
            if (!item.is_string())
                return refuse("ClientConfigService: rejecting non-string blockedVersions entry");
            const QString version = text(item).trimmed();
            // A blank entry is merely skipped, whereas a malformed one refuses the whole policy.
            if (version.isEmpty())
                continue;
            if (!ClientConfigService::isVersionText(version))
                return refuse("ClientConfigService: rejecting malformed blockedVersions entry");
            policy.blockedVersions.insert(version);
        }
    }

    // A base that was given but cannot be used refuses the whole policy:
    // falling back to another feed would send updates where nobody meant.
    if (const Json &base = data.member("autoUpdateBaseUrl"); !base.is_null()) {
        if (!base.is_string())
            return refuse("ClientConfigService: rejecting non-string autoUpdateBaseUrl");
        QString url = text(base).trimmed();
        // Blank text counts as a base that was given, so it refuses the policy; null is what
        // leaves the base unset.
        if (url.isEmpty())
            return std::nullopt;
        if (!url.toLower().startsWith(kHttpsPrefix))
            return refuse("ClientConfigService: rejecting non-HTTPS autoUpdateBaseUrl");
        // "https://" alone would put the channel where the host belongs.
        if (QUrl(url, QUrl::StrictMode).host().isEmpty())
            return refuse("ClientConfigService: rejecting autoUpdateBaseUrl without a host");
        if (url.endsWith(QLatin1Char('/')))
            url.chop(1);
        policy.autoUpdateBaseUrl = url;
    }

    // The one tolerant member: a value that is not text, or is blank, leaves the default "beta"
    // instead of refusing the policy. " Stable " becomes "stable".
    if (const Json &channel = data.member("updateChannel"); channel.is_string()) {
        const QString normalized = text(channel).trimmed().toLower();
        if (!normalized.isEmpty())
            policy.updateChannel = normalized;
    }
    return policy;
}

namespace {

// Rethrows the stored exception to get at its message. The pointer must not be null; both callers
// take it from a catch block.
void reportFailure(const std::exception_ptr &error)
{
    QString reason;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &exception) {
        reason = QString::fromUtf8(exception.what());
    } catch (...) {
        reason = QStringLiteral("unknown error");
    }
    debugPrint(QString::fromUtf8("ClientConfigService: failed to fetch policy \u2192 ") + reason);
}

// The policy, or none with the line of whatever refused or failed it.
std::optional<ClientConfigPolicy> evaluateResponse(const HttpResponse &response)
{
    // Parsing may raise for a malformed body; caught here, that ends in no policy, as a refusal
    // does.
    try {
        return clientConfigPolicyFromResponse(response);
    } catch (...) {
        reportFailure(std::current_exception());
    }
    return std::nullopt;
}

// The server's base comes first, then the production one, then none. A missing policy does not end
// the search: the channel is then "beta" and the production base may still apply.
std::optional<UpdateFeedResolution> resolutionFor(const std::optional<ClientConfigPolicy> &policy)
{
    QString channel = kBeta;
    if (policy && !policy->updateChannel.trimmed().isEmpty())
        channel = policy->updateChannel.trimmed();

    if (policy && policy->autoUpdateBaseUrl && !policy->autoUpdateBaseUrl->trimmed().isEmpty()) {
        if (const auto feed = AppConfig::composeUpdateFeedUrl(*policy->autoUpdateBaseUrl, channel))
            return UpdateFeedResolution{*feed, channel,
                                        QString::fromLatin1(UpdateFeedResolution::serverConfigSource)};
        // A server base that gives no feed ends the search; going on to the production base would
        // send updates from a place the server did not name.
        return std::nullopt;
    }
    const QString productionHost = ClientConfigService::productionApiHost();
    // The host is tested for emptiness first because every text contains the empty one, which
    // would make any API origin pass as production.
    if (!productionHost.isEmpty() && AppConfig::apiBaseUrl().contains(productionHost)) {
        if (const auto feed =
                AppConfig::composeUpdateFeedUrl(ClientConfigService::productionUpdateBase(), channel))
            return UpdateFeedResolution{*feed, channel,
                                        QString::fromLatin1(UpdateFeedResolution::productionDefaultSource)};
    }
    return std::nullopt;
}

} // namespace

QCoro::Task<std::optional<ClientConfigPolicy>> ClientConfigService::fetchClientConfig()
{
    // No client of its own: each fetch goes out on the kept pinned
    // connection of the API origin (PinnedHttpClient::sendOnce).
    const ApiClient api(AppConfig::apiBaseUrl());
    ApiRequest request = policyRequest();
    const std::optional<SecretText> token = heldToken();
    HttpResponse response;
    std::exception_ptr failure;
    try {
        response = co_await api.send(std::move(request), token);
    } catch (...) {
        failure = std::current_exception();
    }
    // After a failed send `response` is still the default one, so it must not reach the
    // evaluation.
    if (failure) {
        reportFailure(failure);
        co_return std::nullopt;
    }
    const std::optional<ClientConfigPolicy> policy = evaluateResponse(response);
    co_return policy;
}

QCoro::Task<std::optional<ClientConfigPolicy>> ClientConfigService::fetchAutoUpdatePolicy()
{
    return fetchClientConfig();
}

// A failed fetch is not an end by itself: resolutionFor gets the empty policy too and can still
// answer with the production feed.
QCoro::Task<std::optional<UpdateFeedResolution>> ClientConfigService::resolveUpdateFeed()
{
    const std::optional<ClientConfigPolicy> policy = co_await fetchClientConfig();
    const std::optional<UpdateFeedResolution> resolution = resolutionFor(policy);
    co_return resolution;
}

bool ClientConfigService::isVersionText(const QString &text)
{
    return versionPattern().match(text).hasMatch();
}

// The override is looked up on each call, so a change made by a test takes effect at once.
QString ClientConfigService::productionApiHost()
{
    if (g_productionOverrides.apiHost)
        return *g_productionOverrides.apiHost;
    return QStringLiteral(NP_PRODUCTION_API_HOST);
}

QString ClientConfigService::productionUpdateBase()
{
    if (g_productionOverrides.updateBase)
        return *g_productionOverrides.updateBase;
    return QStringLiteral(NP_PRODUCTION_UPDATE_BASE);
}

// Replaces both overrides together: naming only a host puts the update base back to the build's.
void ClientConfigService::setProductionSettingsForTesting(std::optional<QString> apiHost,
                                                          std::optional<QString> updateBase)
{
    g_productionOverrides.apiHost = std::move(apiHost);
    g_productionOverrides.updateBase = std::move(updateBase);
}

} // namespace np
