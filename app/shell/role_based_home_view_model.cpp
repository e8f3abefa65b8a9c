/*
 * Keeps a copy of the home inputs and derives the page names and keys from it on demand. It starts
 * on a private notifier with default inputs; componentComplete() swaps in the container's
 * notifier, and the subscription reruns update() from then on. update() alone replaces the copy,
 * and it also checks whether a missing profile has to be requested.
 */
#include "app/shell/role_based_home_view_model.h"

#include "app/shell/home_inputs_notifier.h"
#include "app/shell/home_page_choice.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
#include "foundation/microtask.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

namespace np {
namespace {

bool keyedByIdentity(HomePage page)
{
    return page == HomePage::pendingAccess || page == HomePage::clinicianEnrollment;
}

} // namespace

RoleBasedHomeViewModel::RoleBasedHomeViewModel(QObject *parent)
    : QObject(parent)
    // Nothing to read from yet: the defaults, which show the sign-in page.
    , m_inputs(std::make_shared<HomeInputsNotifier>())
{
    update();
}

void RoleBasedHomeViewModel::classBegin() {}

void RoleBasedHomeViewModel::componentComplete()
{
    // QML has assigned requestsProfile by now, so the update() below can already queue a refresh.
    ProviderContainer *container = qmlProviderContainer(this);
    if (container == nullptr)
        return;
    // The container recreates the notifier when it is invalidated.
    m_subscription = container->watch(homeInputsProvider, [this, container] {
        // Read again, because retry() and the queued refresh must reach the notifier the container
        // holds now.
        m_inputs = container->read(homeInputsProvider);
        update();
    });
    m_inputs = container->read(homeInputsProvider);
    update();
}

RoleBasedHomeViewModel::~RoleBasedHomeViewModel()
{
    *m_alive = false;
}

QString RoleBasedHomeViewModel::page() const
{
    return homePageName(chooseHomePage(m_state));
}

QString RoleBasedHomeViewModel::pageKey() const
{
    const HomePage chosen = chooseHomePage(m_state);
    if (!keyedByIdentity(chosen))
        return homePageName(chosen);
    // The pending access page at generation 4 has the key "PendingAccessScreen#4"; generation 5
    // gives a new key although the page name is the same.
    return homePageName(chosen) + QLatin1Char('#') + QString::number(m_state.identityGeneration);
}

QString RoleBasedHomeViewModel::pendingAccessPage() const
{
    return pendingAccessPageName(choosePendingAccessPage(m_state));
}

QString RoleBasedHomeViewModel::pendingAccessPageKey() const
{
    const PendingAccessPage chosen = choosePendingAccessPage(m_state);
    if (chosen != PendingAccessPage::pendingAccess)
        return pendingAccessPageName(chosen);
    return pendingAccessPageName(chosen) + QLatin1Char('#') + QString::number(m_state.identityGeneration);
}

QString RoleBasedHomeViewModel::profileName() const
{
    return m_state.profile ? m_state.profile->name : QString();
}

void RoleBasedHomeViewModel::retry()
{
    m_inputs->reloadProfile();
}

void RoleBasedHomeViewModel::backToLogin()
{
    if (AppNavigator *navigator = appNavigatorKey())
        spawn(navigator->pushNamedAndRemoveUntil(route::login, AppNavigator::removeAll()));
}

void RoleBasedHomeViewModel::setRequestsProfile(bool requests)
{
    if (m_requestsProfile == requests)
        return;
    m_requestsProfile = requests;
    emit requestsProfileChanged();
    requestProfileIfMissing();
}

void RoleBasedHomeViewModel::update()
{
    const HomeInputs next = m_inputs->state();
    const bool changedState = next != m_state;
    // Replaced before changed() is emitted, so a binding that reads page() in response sees the
    // new choice.
    m_state = next;
    requestProfileIfMissing();
    if (changedState)
        emit changed();
}

void RoleBasedHomeViewModel::requestProfileIfMissing()
{
    const bool missing =
        m_requestsProfile && m_state.profileState == ProfileLoadState::empty && m_state.authenticated;
    if (!missing) {
        // Leaving the missing state rearms the request: empty asks once, a second update still
        // empty asks nothing, loading clears the flag, and a return to empty asks again.
        m_refreshRequested = false;
        return;
    }
    if (m_refreshRequested)
        return;
    m_refreshRequested = true;
    // Not from inside the notifier's own change.
    scheduleMicrotask([alive = m_alive, inputs = m_inputs] {
        if (*alive)
            inputs->refreshProfile();
    });
}

} // namespace np
