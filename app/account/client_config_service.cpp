#include "app/account/client_config_service.h"

#include "app/net/app_config.h"
#include "app/net/http_request.h"
#include "app/net/http_response.h"
#include "app/net/pinned_http_client.h"
#include "app/identity/auth_service.h"
#include "foundation/debug_print.h"
#include "foundation/format_exception.h"

#include <QRegularExpression>

#include <exception>

#ifndef NP_PRODUCTION_API_HOST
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

ProductionOverrides &productionOverrides()
{
    static ProductionOverrides overrides;
    return overrides;
}

const QRegularExpression &versionPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]+\\.[0-9]+\\.[0-9]+(\\+[0-9]+)?$"));
    return pattern;
}

QUrl clientConfigUrl()
{
    return QUrl(AppConfig::apiBaseUrl() + kClientConfigPath);
}

HttpRequestOptions policyOptions()
{
    HttpRequestOptions options;
    options.headers = {{QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")}};
    // The policy needs nobody signed in; a held token only tells the server who asks.
    if (const auto token = AuthService::accessToken(); token && !token->isEmpty())
        options.headers.append(
            {QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token->toUtf8()});
    options.timeout = ClientConfigService::requestTimeout;
    options.bodyCap = kPolicyBodyCap;
    return options;
}

std::optional<ClientConfigPolicy> refuse(const char *line)
{
    debugPrint(QString::fromUtf8(line));
    return std::nullopt;
}

const Json *member(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

QString text(const Json &value)
{
    return QString::fromStdString(value.get<std::string>());
}

// The policy in the answer, or none (with its diagnostic line). A value of a
// type no rule expects raises, and the caller reports it as a failed fetch.
std::optional<ClientConfigPolicy> policyFromResponse(const HttpResponse &response)
{
    if (response.status < 200 || response.status > 299) {
        debugPrint(QStringLiteral("ClientConfigService: fetch failed with status %1").arg(response.status));
        return std::nullopt;
    }
    const Json body = response.json();
    if (!body.is_object())
        return std::nullopt;
    const auto success = body.find("success");
    if (success == body.end() || !success->is_boolean() || !success->get<bool>())
        return refuse("ClientConfigService: rejecting response without success=true");
    const auto dataMember = body.find("data");
    if (dataMember == body.end() || !dataMember->is_object())
        return std::nullopt;
    const Json &data = *dataMember;

    ClientConfigPolicy policy;

    if (const Json *minimum = member(data, "minSupportedVersion")) {
        if (!minimum->is_string())
            throw FormatException(QStringLiteral("minSupportedVersion must be text"));
        policy.minSupportedVersion = text(*minimum).trimmed();
        if (!policy.minSupportedVersion.isEmpty()
            && !ClientConfigService::isVersionText(policy.minSupportedVersion))
            return refuse("ClientConfigService: rejecting malformed minSupportedVersion");
    }

    if (const Json *blocked = member(data, "blockedVersions")) {
        if (!blocked->is_array())
            return refuse("ClientConfigService: rejecting non-list blockedVersions");
        if (blocked->size() > std::size_t(ClientConfigService::maxBlockedVersions))
            return refuse("ClientConfigService: rejecting oversized blockedVersions");
        for (const Json &item : *blocked) {
            if (!item.is_string())
                return refuse("ClientConfigService: rejecting non-string blockedVersions entry");
            const QString version = text(item).trimmed();
            if (version.isEmpty())
                continue;
            if (!ClientConfigService::isVersionText(version))
                return refuse("ClientConfigService: rejecting malformed blockedVersions entry");
            policy.blockedVersions.insert(version);
        }
    }

    // A base that was given but cannot be used refuses the whole policy:
    // falling back to another feed would send updates where nobody meant.
    if (const Json *base = member(data, "autoUpdateBaseUrl")) {
        if (!base->is_string())
            return refuse("ClientConfigService: rejecting non-string autoUpdateBaseUrl");
        QString url = text(*base).trimmed();
        if (url.isEmpty())
            return std::nullopt;
        if (!url.toLower().startsWith(kHttpsPrefix))
            return refuse("ClientConfigService: rejecting non-HTTPS autoUpdateBaseUrl");
        if (url.endsWith(QLatin1Char('/')))
            url.chop(1);
        policy.autoUpdateBaseUrl = url;
    }

    if (const Json *channel = member(data, "updateChannel"); channel && channel->is_string()) {
        const QString normalized = text(*channel).trimmed().toLower();
        if (!normalized.isEmpty())
            policy.updateChannel = normalized;
    }
    return policy;
}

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
    try {
        return policyFromResponse(response);
    } catch (...) {
        reportFailure(std::current_exception());
    }
    return std::nullopt;
}

std::optional<UpdateFeedResolution> resolutionFor(const std::optional<ClientConfigPolicy> &policy)
{
    QString channel = kBeta;
    if (policy && !policy->updateChannel.trimmed().isEmpty())
        channel = policy->updateChannel.trimmed();

    if (policy && policy->autoUpdateBaseUrl && !policy->autoUpdateBaseUrl->trimmed().isEmpty()) {
        if (const auto feed = AppConfig::composeUpdateFeedUrl(*policy->autoUpdateBaseUrl, channel))
            return UpdateFeedResolution{*feed, channel,
                                        QString::fromLatin1(UpdateFeedResolution::serverConfigSource)};
        return std::nullopt;
    }
    const QString productionHost = ClientConfigService::productionApiHost();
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
    const QUrl url = clientConfigUrl();
    HttpRequestOptions options = policyOptions();
    HttpResponse response;
    std::exception_ptr failure;
    try {
        // A fresh pinned client, closed on every path by the one-shot send.
        response = co_await PinnedHttpClient::get(url, std::move(options));
    } catch (...) {
        failure = std::current_exception();
    }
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

QString ClientConfigService::productionApiHost()
{
    if (productionOverrides().apiHost)
        return *productionOverrides().apiHost;
    return QStringLiteral(NP_PRODUCTION_API_HOST);
}

QString ClientConfigService::productionUpdateBase()
{
    if (productionOverrides().updateBase)
        return *productionOverrides().updateBase;
    return QStringLiteral(NP_PRODUCTION_UPDATE_BASE);
}

void ClientConfigService::setProductionSettingsForTesting(std::optional<QString> apiHost,
                                                          std::optional<QString> updateBase)
{
    productionOverrides().apiHost = std::move(apiHost);
    productionOverrides().updateBase = std::move(updateBase);
}

} // namespace np
