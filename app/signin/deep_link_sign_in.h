#pragma once

#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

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

    // The container is the application's and outlives every completion.
    explicit DeepLinkSignIn(ProviderContainer &container);
    ~DeepLinkSignIn();
    DeepLinkSignIn(const DeepLinkSignIn &) = delete;
    DeepLinkSignIn &operator=(const DeepLinkSignIn &) = delete;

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
    ProviderContainer *m_container;
    std::shared_ptr<int> m_inFlight;
};

// The handler of the application's container.
extern const Provider<DeepLinkSignIn> deepLinkSignInProvider;

// Shows a sign-in failure in a red snack bar over the current page, or only
// writes a debug line while there is no navigator.
void showDeepLinkAuthError(const QString &message);

} // namespace np
