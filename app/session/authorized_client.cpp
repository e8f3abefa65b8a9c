/*
 * Pairs an API client with a provider container, and sends requests under the token its attempt
 * was built with.
 */
#include "app/session/authorized_client.h"

#include "app/net/app_config.h"
#include "foundation/json_document.h"
#include "foundation/ref.h"

namespace np {

// Keeps the container's address, not a copy, so the container must outlive this client and those
// derived through withOrigin.
AuthorizedClient::AuthorizedClient(ProviderContainer &container, QString origin, HttpClientPtr client)
    : m_container(&container)
    , m_api(std::move(origin), std::move(client))
{
}

AuthorizedAttempt::AuthorizedAttempt(ApiClient api, SecretText token)
    : m_api(std::move(api))
    , m_token(std::move(token))
{
}

QCoro::Task<HttpResponse> AuthorizedAttempt::send(ApiRequest request) const
{
    // Hands on the API client's task without awaiting it; the request is moved away, while the
    // token stays for another send.
    return m_api.send(std::move(request), m_token);
}

AuthorizedClient AuthorizedClient::withOrigin(QString origin, HttpClientPtr client) const
{
    return AuthorizedClient(*m_container, std::move(origin), std::move(client));
}

nlohmann::ordered_json AuthorizedClient::readJson(const HttpResponse &response, qint64 cap)
{
    return parseJsonDocument(response.body, cap);
}

const Provider<AuthorizedClient> authorizedClientProvider([](Ref &ref) {
    return std::make_shared<AuthorizedClient>(ref.container(), AppConfig::apiBaseUrl());
});

} // namespace np
