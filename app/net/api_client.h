#pragma once

#include "app/net/api_request.h"
#include "app/net/http_client.h"
#include "app/net/http_response.h"
#include "foundation/provider.h"
#include "foundation/secret_text.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace np {

// The API origin and the client that carries requests to it: the one place
// where a request a service describes becomes the request that is sent. The
// path is joined to the origin and must stay on it, the query is encoded,
// "Authorization" is made from the token, and the body cap, time-out and
// redirect rule are applied. Services keep their own status and error rules
// on top of the answer.
//
// A value: copies share the client. Without a client each request goes out
// on the kept pinned connection of the origin (PinnedHttpClient::sendOnce);
// with one, the owner of that client keeps it open and closes it.
class ApiClient {
public:
    explicit ApiClient(QString origin, HttpClientPtr client = {});

    // The origin without a trailing slash.
    const QString &origin() const { return m_origin; }
    const HttpClientPtr &client() const { return m_client; }

    // The HTTP request `request` describes, carrying `accessToken` when one
    // is given. Throws std::invalid_argument for a path that would leave the
    // origin, a request that names "Authorization" itself, or a header name
    // or value holding CR, LF or NUL.
    HttpRequest prepare(const ApiRequest &request, const std::optional<SecretText> &accessToken) const;

    // Sends it: an answer of any status comes back; transport failures (and
    // the refusals of `prepare`, before anything is sent) raise.
    QCoro::Task<HttpResponse> send(ApiRequest request, std::optional<SecretText> accessToken) const;

private:
    QString m_origin;
    HttpClientPtr m_client;
};

// The client of the calls that carry no token (the client policy, the update
// feed, the sign-in pages' own requests), for the API origin of the
// configuration on its kept pinned connection; tests override it.
extern const Provider<ApiClient> apiClientProvider;

} // namespace np
