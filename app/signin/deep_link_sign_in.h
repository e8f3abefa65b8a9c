#pragma once

#include "app/ui/landing.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace np {

class ProviderContainer;

// Completes a hosted sign-in when the browser hands the application one of
// its "nolderparvex://" links: "auth-success" finishes the sign-in this
// application started, "auth-error" tells the user it did not complete.
//
// Any local program can open such a link, so a link is only a signal: tokens
// are never taken from it, its own text is never shown, and a success link
// is acted on only while this application's hosted sign-in is pending and
// the link names that very sign-in. Every other link is dropped without a
// word and without touching the signed-in user.
class DeepLinkSignIn {
public:
    using QueryItems = QList<QPair<QString, QString>>;

    // What a link asks of the sign-in: the host of a link of our scheme.
    enum class LinkKind { Other, AuthSuccess, AuthError };
    static LinkKind kindOf(const QUrl &link);
    // A link's query, each name and value fully decoded.
    static QueryItems parametersOf(const QUrl &link);

    // The sign-in a success link names, each part trimmed and present only
    // when not blank. A code never comes without a state, and at least one
    // part is there.
    struct SuccessParameters {
        std::optional<QString> code;
        std::optional<QString> state;
        std::optional<QString> session;
    };
    // Reads a success link's parameters without acting on them: the sign-in
    // they name, or the message the user is shown when they cannot complete
    // one (tokens offered in the link, or parts missing).
    static std::variant<SuccessParameters, QString> readSuccessParameters(const QueryItems &parameters);

    // Where a link leads: the new identity's first page in place of every
    // other, or a red snack bar saying why the sign-in did not complete.
    // No screen runs a link's sign-in, so whoever listens for the links
    // carries it out.
    using LandingHandler = std::function<void(const Landing &)>;

    // The container is the application's and outlives every completion.
    explicit DeepLinkSignIn(ProviderContainer &container);
    ~DeepLinkSignIn();
    DeepLinkSignIn(const DeepLinkSignIn &) = delete;
    DeepLinkSignIn &operator=(const DeepLinkSignIn &) = delete;

    // Replaces the handler of the landings; until one is set, they go nowhere
    // but a debug line. A completion under way lands through the handler it
    // started with.
    void setLandingHandler(LandingHandler handler);

    // One incoming link. A success link starts its own completion and
    // returns at once; nobody awaits it.
    void handleDeepLink(const QUrl &link);
    // The link source reports a failure; the listener stays attached.
    void handleLinkStreamError(const std::exception &error);

    // A completion of the given query items, awaited (the listener spawns it).
    QCoro::Task<> handleAuthSuccess(QueryItems parameters);

    // Completions started and not yet finished.
    int completionsInFlight() const;

private:
    void showError(const QString &message) const;

    ProviderContainer *m_container;
    std::shared_ptr<int> m_inFlight;
    std::shared_ptr<const LandingHandler> m_land;
};

// The handler of the application's container.
extern const Provider<DeepLinkSignIn> deepLinkSignInProvider;

} // namespace np
