/*
 * Turns the JSON sign-in settings fetched from the backend into an AuthRuntimeConfig, refusing
 * them when a web address in them leaves the hosts this build knows. fromPayload reads the texts
 * first, then checks the addresses, then fills in flags and scopes; a required text that is absent
 * or an address that fails its check throws, so no half-filled config is returned. The host checks
 * end in isTrustedSignInHost, which looks into one process-wide set, built on first use and
 * rebuilt when the API origin changes. validateRuntimeConfigApiBase is a separate step that
 * fromPayload does not run: it ties an accepted config to the address the client itself uses.
 */
#include "app/auth/auth_runtime_config.h"

#include "app/net/app_config.h"
#include "foundation/format_exception.h"
#include "foundation/strict_object.h"

#include <QUrl>

using namespace Qt::StringLiterals;

// Build settings; CMake passes the configured values.
#ifndef NP_AUTH_SIGN_IN_HOST
#define NP_AUTH_SIGN_IN_HOST "signin.nolderparvex.com"
#endif
#ifndef NP_AUTH_HOSTED_DOMAIN_HOST
#define NP_AUTH_HOSTED_DOMAIN_HOST "auth.nolderparvex.com"
#endif
#ifndef NP_AUTH_TRUSTED_HOSTS_EXTRA
// A comma-separated list: spaces around a host are trimmed and blank entries are skipped.
#define NP_AUTH_TRUSTED_HOSTS_EXTRA ""
#endif

namespace np {

namespace {

using Json = nlohmann::ordered_json;

struct TrustedHostState {
    // The API origin the set was built from: fixed for the delivered build,
    // moved only by tests that point the application at another origin.
    std::optional<QString> builtFromOrigin;
    QSet<QString> hosts;
    // While this holds a value it wins over hosts. An empty set is still an override and makes no
    // host trusted; only nullopt goes back to the built set.
    std::optional<QSet<QString>> testOverride;
};

// Built from the API origin and the build's settings, once per origin;
// tests may name their own hosts.
TrustedHostState g_trustedHosts;

// Stored hosts and looked-up hosts both pass through here, so the set lookup can be an exact match
// that still ignores case and outer spaces.
QString normalisedHost(const QString &host)
{
    return host.trimmed().toLower();
}

void addHost(QSet<QString> &hosts, const QString &host)
{
    const QString normalised = normalisedHost(host);
    if (!normalised.isEmpty())
        hosts.insert(normalised);
}

void addHostList(QSet<QString> &hosts, const QString &commaSeparated)
{
    const QStringList entries = commaSeparated.split(u',');
    for (const QString &entry : entries)
        addHost(hosts, entry);
}

QSet<QString> buildTrustedHosts(const QString &apiOrigin)
{
    QSet<QString> hosts;
    // Only the host of the origin counts, not its scheme, port or path. An origin without a host
    // yields an empty text, which addHost drops.
    addHost(hosts, QUrl(apiOrigin).host());
    addHost(hosts, QString::fromUtf8(NP_AUTH_SIGN_IN_HOST));
    addHost(hosts, QString::fromUtf8(NP_AUTH_HOSTED_DOMAIN_HOST));
    addHostList(hosts, QString::fromUtf8(NP_AUTH_TRUSTED_HOSTS_EXTRA));
    return hosts;
}

// One text for each refusal, without naming the key. AuthHttpClient replaces it with the retry
// message before callers see it. Being noreturn, it lets callers dereference their optional right
// after the check.
[[noreturn]] void malformed()
{
    throw FormatException(u"Malformed runtime auth config"_s);
}

// The settings are read leniently: a section that is not an object reads as
// an empty one, and each value has a rule of its own for the wrong type.
StrictObject sectionOf(const StrictObject &parent, const char *key)
{
    return StrictObject::lenientOrEmpty(parent.member(key), QString::fromLatin1(key));
}

// A trimmed text with something in it, or none (also for a value of another type).
std::optional<QString> optionalText(const StrictObject &object, const char *key)
{
    const Json &value = object.member(key);
    if (!value.is_string())
        return std::nullopt;
    const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// Absent, blank and wrongly typed values are all refused alike, because optionalText reports each
// of them as none.
QString requiredText(const StrictObject &object, const char *key)
{
    const auto text = optionalText(object, key);
    if (!text)
        malformed();
    return *text;
}

// An address must parse and name a scheme.
std::optional<QUrl> tryParseAddress(const QString &text)
{
    // StrictMode rejects a faulty address where the default mode would try to repair it. A
    // relative text such as "/auth/success" is a valid QUrl but has no scheme, so it counts as no
    // address.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

QUrl parseAddress(const QString &text)
{
    auto url = tryParseAddress(text);
    if (!url)
        malformed();
    return *url;
}

bool isWebScheme(const QString &scheme)
{
    const QString lower = scheme.toLower();
    return lower == u"http"_s || lower == u"https"_s;
}

bool isTrustedOrigin(const QUrl &url)
{
    if (url.scheme().toLower() != u"https"_s)
        return false;
    return AuthRuntimeConfig::isTrustedSignInHost(url.host());
}

void requireTrustedOrigin(const QString &text)
{
    if (!isTrustedOrigin(parseAddress(text)))
        malformed();
}

// A return address with an app's own scheme passes without a host check, since its host part names
// no web server. An http address is always refused, because isTrustedOrigin demands https.
void requireTrustedRedirect(const QString &text)
{
    const QUrl url = parseAddress(text);
    if (isWebScheme(url.scheme()) && !isTrustedOrigin(url))
        malformed();
}

void requireCallback(const QString &callbackUri, const QString &callbackScheme)
{
    const QUrl url = parseAddress(callbackUri);
    if (url.scheme().toLower() != callbackScheme.toLower())
        malformed();
    if (isWebScheme(url.scheme()) && !isTrustedOrigin(url))
        malformed();
}

bool isLegacySuccessPath(const QString &path, const QString &successPath)
{
    const QString candidate = path.trimmed().toLower();
    if (candidate.isEmpty())
        return false;
    const QString success = successPath.trimmed().toLower();
    if (!success.isEmpty() && candidate == success)
        return true;
    // The leading slash makes the match start at a whole segment: "/x/auth/success" matches,
    // "/x/oauth/success" does not. The longer ending is listed separately because "cognito-auth"
    // is not the segment "auth".
    return candidate.endsWith(u"/api/v2/cognito-auth/success"_s) || candidate.endsWith(u"/auth/success"_s);
}

QString defaultLogoutRedirect(const QString &apiBaseUrl)
{
    const auto base = tryParseAddress(apiBaseUrl);
    // This fallback has no scheme, but fromPayload never returns it: a base that does not parse is
    // refused there by the later origin check.
    if (!base)
        return u"/api/v2/cognito-auth/logout-success"_s;
    QUrl address = *base;
    const QString path = address.path();
    // Base paths "/v1" and "/v1/" both give "/v1/logout-success". User info, query and fragment of
    // the base are cleared below so that they do not leak into the sign-out address.
    address.setPath(path + (path.endsWith(u'/') ? u"logout-success"_s : u"/logout-success"_s));
    address.setUserInfo(QString());
    address.setQuery(QString());
    address.setFragment(QString());
    return address.toString(QUrl::FullyEncoded);
}

// Older servers pointed the sign-out return at the sign-in success page;
// those documents get the sign-out page derived from the API base instead.
QString normaliseLogoutRedirect(const QString &apiBaseUrl, const std::optional<QString> &given,
                                const QString &successPath)
{
    if (!given)
        return defaultLogoutRedirect(apiBaseUrl);
    const auto address = tryParseAddress(*given);
    // Text that does not parse is handed on unchanged; requireTrustedRedirect in fromPayload then
    // refuses it.
    if (!address)
        return *given;
    if (isLegacySuccessPath(address->path(), successPath))
        return defaultLogoutRedirect(apiBaseUrl);
    return *given;
}

// Accepts a JSON boolean or the words true and false in any case. Anything else, such as 1 or "
// true " with its spaces, gives the fallback instead of refusing the document.
bool readFlag(const StrictObject &flags, const char *key, bool fallback)
{
    const Json &value = flags.member(key);
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>());
        if (text.compare(u"true"_s, Qt::CaseInsensitive) == 0)
            return true;
        if (text.compare(u"false"_s, Qt::CaseInsensitive) == 0)
            return false;
    }
    return fallback;
}

// Unusable entries are dropped, not refused: ["openid", 5, " "] gives just "openid". Order and
// duplicates are kept, and a value that is not an array gives an empty list.
QStringList readScopes(const StrictObject &auth)
{
    QStringList scopes;
    const Json &list = auth.member("scopes");
    if (!list.is_array())
        return scopes;
    for (const Json &element : list) {
        if (!element.is_string())
            continue;
        const QString scope = QString::fromStdString(element.get<std::string>()).trimmed();
        if (!scope.isEmpty())
            scopes.append(scope);
    }
    return scopes;
}

// Makes "/v1/" equal to "/v1", and an empty path equal to "/". Only one trailing slash goes, and
// case is kept.
QString normalizedPath(const QString &path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty() || trimmed == u"/"_s)
        return u"/"_s;
    if (trimmed.endsWith(u'/'))
        return trimmed.chopped(1);
    return trimmed;
}

} // namespace

AuthRuntimeConfig AuthRuntimeConfig::fromPayload(const nlohmann::ordered_json &document)
{
    const auto auth = sectionOf(StrictObject::lenientOrEmpty(document), "auth");
    const auto redirect = sectionOf(auth, "redirect");
    const auto flags = sectionOf(auth, "flags");

    AuthRuntimeConfig config;
    config.clientId = requiredText(auth, "clientId");
    config.domainUrl = requiredText(auth, "domainUrl");
    config.authorizationEndpoint = requiredText(auth, "authorizationEndpoint");
    config.logoutEndpoint = requiredText(auth, "logoutEndpoint");
    config.apiBaseUrl = requiredText(auth, "apiBaseUrl");
    config.successUri = requiredText(redirect, "successUri");
    // Must be present, but its value is not kept; the same holds for callbackPath below.
    requiredText(redirect, "successScheme");
    const QString successPath = requiredText(redirect, "successPath");
    const QString callbackUri = requiredText(redirect, "callbackUri");
    const QString callbackScheme = requiredText(redirect, "callbackScheme");
    requiredText(redirect, "callbackPath");

    // Settled before the checks below, so that the address they test is the one the config will
    // carry, given or derived.
    config.logoutRedirectUri =
        normaliseLogoutRedirect(config.apiBaseUrl, optionalText(auth, "logoutRedirectUri"), successPath);

    requireTrustedOrigin(config.domainUrl);
    // Being trusted is not enough for the two endpoints: they must share the host of domainUrl, so
    // a document cannot mix two trusted hosts.
    const QString domainHost = parseAddress(config.domainUrl).host().toLower();
    for (const QString &endpoint : {config.authorizationEndpoint, config.logoutEndpoint}) {
        requireTrustedOrigin(endpoint);
        if (parseAddress(endpoint).host().toLower() != domainHost)
            malformed();
    }
    requireTrustedOrigin(config.apiBaseUrl);
    requireTrustedRedirect(config.logoutRedirectUri);
    requireTrustedRedirect(config.successUri);
    // The callback is checked but not stored in the config.
    requireCallback(callbackUri, callbackScheme);

    config.offlineAccessDefault = readFlag(flags, "offlineAccessDefault", false);
    config.tokenStorageFallbackDefaultEnabled = readFlag(flags, "tokenStorageFallbackDefaultEnabled", false);
    config.tokenStorageFallbackAllowDisable = readFlag(flags, "tokenStorageFallbackAllowDisable", true);
    config.scopes = readScopes(auth);
    return config;
}

// The reference points into the shared state. A later call after an origin change, or a new test
// override, changes or replaces that set, so copy it to keep it.
const QSet<QString> &AuthRuntimeConfig::trustedSignInHosts()
{
    TrustedHostState &state = g_trustedHosts;
    if (state.testOverride)
        return *state.testOverride;
    const QString origin = AppConfig::apiBaseUrl();
    if (!state.builtFromOrigin || *state.builtFromOrigin != origin) {
        state.hosts = buildTrustedHosts(origin);
        state.builtFromOrigin = origin;
    }
    return state.hosts;
}

// The override leaves the built set untouched, so passing nullopt brings that set back without a
// rebuild if the origin is still the same.
void AuthRuntimeConfig::setTrustedSignInHostsForTesting(std::optional<QSet<QString>> hosts)
{
    if (!hosts) {
        g_trustedHosts.testOverride.reset();
        return;
    }
    QSet<QString> normalised;
    for (const QString &host : std::as_const(*hosts))
        addHost(normalised, host);
    g_trustedHosts.testOverride = std::move(normalised);
}

// Whole names must match: trusting a host does not trust its subdomains. An empty host is never
// trusted.
bool AuthRuntimeConfig::isTrustedSignInHost(const QString &host)
{
    const QString normalised = normalisedHost(host);
    return !normalised.isEmpty() && trustedSignInHosts().contains(normalised);
}

void AuthRuntimeConfig::validateRuntimeConfigApiBase(const AuthRuntimeConfig &config,
                                                     const QString &clientBaseUrl)
{
    const auto document = tryParseAddress(config.apiBaseUrl.trimmed());
    const auto client = tryParseAddress(clientBaseUrl.trimmed());
    // The two presence tests come first because the later operands dereference both. Hosts compare
    // without case, paths with it: "/api/v2/" fits "/api/v2", but "/api/v1" or "/API/v2" does not.
    const bool bound = document && client && document->scheme().toLower() == u"https"_s
                       && client->scheme().toLower() == u"https"_s && !document->host().isEmpty()
                       && document->host().toLower() == client->host().toLower()
                       && normalizedPath(document->path()) == normalizedPath(client->path());
    if (!bound)
        throw AuthRuntimeConfigException(AuthRuntimeConfigException::validationMessage());
}

// The base class is initialised before the members, so what() gets its UTF-8 copy before the
// message is moved into m_message.
AuthRuntimeConfigException::AuthRuntimeConfigException(QString message, np::SourceLocation site)
    : std::runtime_error(message.toStdString())
    , ThrowSite(site)
    , m_message(std::move(message))
{
}

// Used by AuthHttpClient when the settings request is answered with a status other than 200.
QString AuthRuntimeConfigException::unavailableMessage()
{
    return u"Sign-in settings are temporarily unavailable. Please try again."_s;
}

// Used when a 200 answer arrived but its body could not be read or was refused by fromPayload.
QString AuthRuntimeConfigException::retryMessage()
{
    return u"Sign-in settings are unavailable right now. Please retry in a moment."_s;
}

// Used when the settings were readable but their API base does not fit the client's own.
QString AuthRuntimeConfigException::validationMessage()
{
    return u"Sign-in settings failed validation. Please retry in a moment."_s;
}

} // namespace np
