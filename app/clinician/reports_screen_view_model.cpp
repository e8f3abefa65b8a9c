/*
 * Loads KPI cards for a QML screen and publishes the outcome through the changed() signal.
 * componentComplete() leads to attach(), which takes the container and the identity registry and
 * spawns load(); refresh() spawns it again later. A started load takes a number from
 * m_loadGeneration and, after its await, writes back only if that number, the mounted flag and the
 * captured identity still hold. detach(), which the destructor also runs, makes a running load
 * drop its outcome.
 */
#include "app/clinician/reports_screen_view_model.h"

#include "app/identity/auth_identity_binding.h"
#include "app/identity/auth_state_notifier.h"
#include "app/identity/identity_registry.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <QVariantMap>

namespace np {

namespace {

const QString kLoadContext = QStringLiteral("Unable to load reports");

// load() is a plain function that returns a task, not a coroutine, so its early exit needs a
// finished task to hand back.
QCoro::Task<void> nothingToDo()
{
    co_return;
}

} // namespace

ReportsScreenViewModel::ReportsScreenViewModel(QObject *parent)
    : QObject(parent)
{
}

ReportsScreenViewModel::~ReportsScreenViewModel()
{
    detach();
}

QUrl ReportsScreenViewModel::patientSearchScreenUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Patients/PatientSearchScreen.qml"));
}

void ReportsScreenViewModel::classBegin() {}

void ReportsScreenViewModel::componentComplete()
{
    if (ProviderContainer *container = qmlProviderContainer(this))
        attach(*container);
}

void ReportsScreenViewModel::attach(ProviderContainer &container)
{
    if (m_mounted)
        return;
    m_container = &container;
    m_registry = container.read(identityRegistryProvider);
    m_mounted = true;
    // Goes to load() directly: m_loading starts out true, and refresh() does nothing while it is.
    spawn(load());
}

void ReportsScreenViewModel::detach()
{
    if (!m_mounted)
        return;
    m_mounted = false;
    // Outdates a running load even if attach() follows: load 1 finds 2 here, or 3 once the next
    // load has started.
    ++m_loadGeneration;
}

QVariantList ReportsScreenViewModel::cards() const
{
    QVariantList list;
    for (const KpiCard &card : m_cards)
        list << QVariantMap{{QStringLiteral("label"), card.label}, {QStringLiteral("value"), card.value}};
    return list;
}

QCoro::Task<void> ReportsScreenViewModel::load()
{
    if (!m_mounted)
        return nothingToDo();
    const quint64 generation = ++m_loadGeneration;
    m_loading = true;
    m_errorText.reset();
    emit changed();
    // The lambda captures nothing: parameters are copied into the coroutine frame, while captures
    // would die with the temporary lambda at the end of this statement.
    return [](Self self, ProviderContainer *container, std::shared_ptr<IdentityRegistry> registry,
              quint64 generation) -> QCoro::Task<void> {
        const AuthIdentityBinding identity = registry->captureIdentityBinding();
        const ClinicalWorkspaceBindingPtr workspace = registry->clinicalWorkspaceBinding();
        std::exception_ptr failure;
        QList<KpiCard> cards;
        try {
            const std::shared_ptr<AnalyticsDashboardService> service =
                container->read(analyticsDashboardServiceProvider);
            QCoro::Task<nlohmann::ordered_json> fetching = service->fetchKpiCards();
            const nlohmann::ordered_json answer = co_await std::move(fetching);
            cards = KpiCard::listFrom(answer);
        } catch (...) {
            failure = std::current_exception();
        }
        // self must be tested first, since the view model may be destroyed during the await.
        // Without a workspace at the start, only the identity has to be current.
        if (!self || !self->m_mounted || generation != self->m_loadGeneration
            || !registry->isCurrentIdentity(identity)
            || (workspace && !registry->isClinicalOwnerCurrent(identity, workspace)))
            co_return;
        // A failure leaves the cards of an earlier load in place beside the error text.
        if (failure)
            self->m_errorText = sanitizeErrorForDisplay(failure, kLoadContext);
        else
            self->m_cards = std::move(cards);
        self->m_loading = false;
        emit self->changed();
    }(Self(this), m_container, m_registry, generation);
}

void ReportsScreenViewModel::refresh()
{
    if (!m_loading)
        spawn(load());
}

void ReportsScreenViewModel::goBack()
{
    if (AppNavigator *navigator = appNavigatorKey(); navigator != nullptr && navigator->canPop())
        navigator->pop();
}

void ReportsScreenViewModel::openPatientSearch()
{
    if (!m_mounted || m_container == nullptr)
        return;
    const std::optional<User> user = m_container->read(authStateProvider)->state().user();
    AppNavigator *navigator = appNavigatorKey();
    if (!user || navigator == nullptr)
        return;
    spawn(navigator->push(patientSearchScreenUrl(), {{QStringLiteral("user"), QVariant::fromValue(*user)}}));
}

} // namespace np
