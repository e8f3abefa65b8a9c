#include "app/transient/transient_note_list.h"

#include "app/identity/auth_state_notifier.h"
#include "app/net/api_exception.h"
#include "app/net/api_request.h"
#include "app/session/authorized_client.h"
#include "foundation/clock.h"
#include "foundation/format_exception.h"
#include "foundation/iso_instant.h"
#include "foundation/microtask.h"
#include "foundation/provider_container.h"

#include <utility>

namespace np {

namespace {

using Json = nlohmann::ordered_json;

constexpr qint64 kListCap = 8 * 1024 * 1024;

bool refusedAuthorisation(int status)
{
    return status == 401 || status == 403;
}

QList<TransientNoteSummary> listFrom(const HttpResponse &response)
{
    if (response.status < 200 || response.status > 299)
        throw ApiException::fromResponse(response.text(), QStringLiteral("Failed to load transient notes"),
                                         response.status);
    const Json document = AuthorizedClient::readJson(response, kListCap);
    const QDateTime receivedAt = Clock::current().now().toUTC();
    QList<TransientNoteSummary> notes;
    if (!document.is_object())
        return notes;
    const auto data = document.find("data");
    if (data == document.end() || !data->is_object())
        return notes;
    std::optional<QDateTime> serverNow;
    if (const auto now = data->find("serverNow"); now != data->end() && now->is_string())
        serverNow = tryParseLenientDateTime(QString::fromStdString(now->get<std::string>()));
    const auto sessions = data->find("sessions");
    if (sessions == data->end() || !sessions->is_array())
        return notes;
    for (const Json &item : *sessions) {
        if (item.is_object())
            notes.append(TransientNoteSummary::fromJson(item, serverNow, receivedAt));
    }
    return notes;
}

QCoro::Task<QList<TransientNoteSummary>> loadList(ProviderContainer *container)
{
    if (!container->read(authStateProvider)->state().isAuthenticated())
        co_return {};
    try {
        co_return co_await fetchTransientNotes(*container);
    } catch (const ApiException &error) {
        if (!refusedAuthorisation(error.statusCode()))
            throw;
    }
    co_return {};
}

} // namespace

QCoro::Task<void> TransientNoteListNotifier::refresh()
{
    auto self = shared_from_this();
    self->reload();
    try {
        co_await self->future();
    } catch (...) {
        // Shown as the failed state.
    }
}

QCoro::Task<QList<TransientNoteSummary>> fetchTransientNotes(ProviderContainer &container)
{
    const AuthorizedClient client = *container.read(authorizedClientProvider);
    ApiRequest request = ApiRequest::get(ApiPath(QStringLiteral("/api/v2/transient-notes")));
    request.withQuery(QStringLiteral("includeExpired"), QStringLiteral("0"))
        .withQuery(QStringLiteral("limit"), QStringLiteral("100"))
        .withQuery(QStringLiteral("offset"), QStringLiteral("0"))
        .withBodyCap(kListCap);
    co_return co_await client.send<QList<TransientNoteSummary>>(std::move(request), listFrom);
}

const Provider<TransientNoteListNotifier> transientNoteListProvider(
    [](Ref &ref) {
        ProviderContainer *container = &ref.container();
        auto notifier =
            std::make_shared<TransientNoteListNotifier>([container] { return loadList(container); });
        // On a later turn: the load reads other providers.
        scheduleMicrotask([weak = std::weak_ptr<TransientNoteListNotifier>(notifier)] {
            if (auto self = weak.lock(); self && !self->started())
                self->reload();
        });
        ref.listen(authStateProvider, [weak = std::weak_ptr<TransientNoteListNotifier>(notifier)](
                                          const AuthState &previous, const AuthState &next) {
            if (previous.isAuthenticated() == next.isAuthenticated() && previous.user() == next.user())
                return;
            if (auto self = weak.lock())
                self->reload();
        });
        return notifier;
    },
    ProviderLifetime::autoDispose);

} // namespace np
