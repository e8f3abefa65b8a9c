#pragma once

#include "app/account/client_config_policy.h"
#include "app/account/update_feed_resolution.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace np {

struct HttpResponse;

// The policy in an answer, or none (with its diagnostic line) for a failed
// status or a policy one of its rules refuses. A member of a type no rule
// expects, or a body the bounded reader refuses, raises FormatException; the
// fetch reports that as a failure too.
std::optional<ClientConfigPolicy> clientConfigPolicyFromResponse(const HttpResponse &response);

// Fetches the client policy. Needs nobody signed in, and every failure
// (transport, time-out, refusal, a malformed answer) gives no policy with a
// diagnostic line: callers then apply no minimum, block nothing and use no
// server update base. Nothing is cached; each call asks afresh, on the kept
// pinned connection of the API origin.
class ClientConfigService {
public:
    ClientConfigService() = delete;

    static constexpr std::chrono::milliseconds requestTimeout = std::chrono::seconds(15);
    static constexpr int maxBlockedVersions = 100;

    static QCoro::Task<std::optional<ClientConfigPolicy>> fetchClientConfig();
    // The same fetch, under the name version governance uses.
    static QCoro::Task<std::optional<ClientConfigPolicy>> fetchAutoUpdatePolicy();
    // The appcast from the server's base, else the built-in production base
    // when talking to production, else none (updates stay off).
    static QCoro::Task<std::optional<UpdateFeedResolution>> resolveUpdateFeed();

    // Whether the text has the form 1.2.3 or 1.2.3+45.
    static bool isVersionText(const QString &text);

    // Build settings: the production API's host name and update base.
    static QString productionApiHost();
    static QString productionUpdateBase();
    // Tests stand in their loopback host; none restores the build's settings.
    static void setProductionSettingsForTesting(std::optional<QString> apiHost,
                                                std::optional<QString> updateBase);
};

} // namespace np
