/*
 * Default ways to open the notes pages and to load a signed note's clinical workspace. The load
 * makes a connection of its own and gives the session's authorised client a body, which loads the
 * workspace through an API object made for that attempt. Refusals change type on the way: a 401
 * becomes an ApiException for the guard, and an ApiException that leaves the guard becomes a
 * CanonicalWorkspaceException for the caller. The page providers only describe a page or push it
 * on the navigator.
 */
#include "app/patient_notes/patient_notes_route_seams.h"

#include "app/identity/identity_registry.h"
#include "app/net/api_exception.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/net/clinical_api_origin.h"
#include "app/net/pinned_http_client.h"
#include "app/session/authorized_client.h"
#include "app/ui/app_navigator.h"
#include "app/workspace/workspace_api.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <exception>
#include <stdexcept>
#include <utility>

namespace np {
namespace {

const char *const kUnavailable = "Patient notes workspace is unavailable.";
const QString kDenied = QStringLiteral("Clinical workspace request denied");

QCoro::Task<CanonicalDraftWorkspace> loadInAttempt(AuthorizedAttempt attempt,
                                                   std::shared_ptr<IdentityRegistry> registry,
                                                   PatientSignedCanonicalWorkspaceLookup lookup)
{
    // Tested at the start of each attempt, because the body can run again after a token refresh
    // and the page may have moved on meanwhile.
    if (!lookup.arguments->isCurrent() || !lookup.sourceStillCurrent())
        throw std::logic_error(kUnavailable);
    const std::shared_ptr<CanonicalWorkspaceApi> api =
        CanonicalWorkspaceApi::create(std::move(attempt), registry);
    // The failure is set aside so that close() runs on both ways out, before anything is thrown.
    std::exception_ptr failure;
    std::optional<CanonicalDraftWorkspace> loaded;
    try {
        QCoro::Task<CanonicalDraftWorkspace> loading =
            api->load(lookup.snapshot.noteId, lookup.arguments->workspaceBinding());
        loaded.emplace(co_await std::move(loading));
    } catch (...) {
        failure = std::current_exception();
    }
    api->close();
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const CanonicalWorkspaceException &error) {
            // The guard refreshes the token once only for a refusal it
            // recognises as its own.
            if (error.status() == 401)
                throw ApiException(401, kDenied, std::nullopt, error.code(),
                                   nlohmann::ordered_json::object());
            // A refusal with another status keeps its type.
            throw;
        }
    }
    CanonicalDraftWorkspace workspace = std::move(*loaded);
    co_return workspace;
}

QCoro::Task<CanonicalDraftWorkspace> resolveSignedWorkspace(ProviderContainer &container,
                                                            PatientSignedCanonicalWorkspaceLookup lookup)
{
    // Refuses null arguments and an empty function here, since loadInAttempt uses both without a
    // test.
    if (!lookup.arguments || !lookup.sourceStillCurrent)
        throw std::logic_error(kUnavailable);
    // Path, query, fragment and trailing slash are dropped, as the client is given an origin and
    // not a full address.
    const QString origin = clinicalApiOrigin(lookup.baseUri)
                               .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                               .toString(QUrl::StripTrailingSlash);
    const std::shared_ptr<IdentityRegistry> registry = container.read(identityRegistryProvider);
    const HttpClientPtr connection = PinnedHttpClient::create();
    const AuthorizedClient client(container, origin, connection);
    // The captures are copied into each call, never moved out, so the body can be run a second
    // time. The coroutine takes its parameters by value and does not depend on the lambda staying
    // alive.
    AttemptBody<CanonicalDraftWorkspace> body = [registry, lookup](AuthorizedAttempt attempt) {
        return loadInAttempt(std::move(attempt), registry, lookup);
    };
    std::exception_ptr failure;
    std::optional<CanonicalDraftWorkspace> loaded;
    try {
        QCoro::Task<CanonicalDraftWorkspace> running = client.run<CanonicalDraftWorkspace>(std::move(body));
        loaded.emplace(co_await std::move(running));
    } catch (...) {
        failure = std::current_exception();
    }
    // Closed only once the whole run is over, because a second attempt still needs the connection.
    connection->close();
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const ApiException &error) {
            // Only the status and the code are carried over, so the 401 made in loadInAttempt
            // reaches the caller with the code it had.
            throw CanonicalWorkspaceException(error.statusCode(), error.code());
        }
    }
    CanonicalDraftWorkspace workspace = std::move(*loaded);
    co_return workspace;
}

} // namespace

QUrl patientNotesWorkspaceRouteUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/PatientNotes/PatientNotesWorkspaceRoute.qml"));
}

const Provider<PatientLegacyDraftEditorBuilder> patientLegacyDraftEditorBuilderProvider([](Ref &) {
    return std::make_shared<PatientLegacyDraftEditorBuilder>([](const Note &note, const Patient &patient) {
        return PatientLegacyDraftEditorPage{
            QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Notes/NoteViewEditScreen.qml")),
            QVariantMap{{QStringLiteral("note"), QVariant::fromValue(note)},
                        {QStringLiteral("patient"), QVariant::fromValue(patient)}}};
    });
});

const Provider<PatientSignedCanonicalWorkspaceResolver> patientSignedCanonicalWorkspaceResolverProvider(
    [](Ref &) { return std::make_shared<PatientSignedCanonicalWorkspaceResolver>(resolveSignedWorkspace); });

const Provider<PatientWorkspaceLauncher> patientWorkspaceLauncherProvider([](Ref &) {
    return std::make_shared<PatientWorkspaceLauncher>(
        [](PatientNotesWorkspaceRouteArgs::Ptr args, bool startOnCareTeam) {
            AppNavigator *navigator = appNavigatorKey();
            // Without a navigator or arguments the call does nothing and reports nothing.
            if (navigator == nullptr || !args)
                return;
            const QVariantMap properties{{QStringLiteral("args"), QVariant::fromValue(args)},
                                         {QStringLiteral("startOnCareTeam"), startOnCareTeam}};
            // This function is no coroutine and cannot await the push, so the task goes to spawn.
            spawn(navigator->push(patientNotesWorkspaceRouteUrl(), properties));
        });
});

} // namespace np
