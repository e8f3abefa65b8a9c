#pragma once

#include "foundation/throw_site.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "foundation/source_location.h"
#include <optional>
#include <stdexcept>

namespace np {

// The sign-in settings the backend hands out, with every address checked
// against the trusted sign-in hosts. Built only by fromPayload.
struct AuthRuntimeConfig {
    QString clientId;
    QString domainUrl;
    QString authorizationEndpoint;
    QString logoutEndpoint;
    QString logoutRedirectUri;
    QString apiBaseUrl;
    QString successUri;
    bool offlineAccessDefault = false;
    bool tokenStorageFallbackDefaultEnabled = false;
    bool tokenStorageFallbackAllowDisable = true;
    QStringList scopes;

    // Throws FormatException "Malformed runtime auth config".
    static AuthRuntimeConfig fromPayload(const nlohmann::ordered_json &document);

    // The hosts an address of the document may name: the API origin's host,
    // our sign-in host, the hosted sign-in domain and the build's extension
    // lists. Built once per process.
    static const QSet<QString> &trustedSignInHosts();
    // Tests use documents on hosts of their own; none restores the build's set.
    static void setTrustedSignInHostsForTesting(std::optional<QSet<QString>> hosts);
    // Exact membership of the host, trimmed and lower-cased; never a suffix
    // or port match.
    static bool isTrustedSignInHost(const QString &host);

    // Binds a fetched document to the client that fetched it: the document's
    // apiBaseUrl must be that client's base (https both, same host, same path
    // up to one trailing "/"). Throws AuthRuntimeConfigException with the
    // validation message otherwise.
    static void validateRuntimeConfigApiBase(const AuthRuntimeConfig &config, const QString &clientBaseUrl);
};

// The sign-in settings could not be fetched or failed a check. The message
// is the sentence for the user.
class AuthRuntimeConfigException : public std::runtime_error, public ThrowSite {
public:
    explicit AuthRuntimeConfigException(QString message,
                                        np::SourceLocation site = np::SourceLocation::current());
    const QString &message() const { return m_message; }

    static QString unavailableMessage(); // the status was not 200
    static QString retryMessage();       // unreadable or invalid document
    static QString validationMessage();  // the document's API base is not ours

private:
    QString m_message;
};

} // namespace np
