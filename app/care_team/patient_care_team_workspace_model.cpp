/*
 * Loads one patient's care team through a gateway and lets the tab act on it only while the page,
 * the signed-in owner and the inputs still hold. QML sets the properties, componentComplete starts
 * the watches and queues load, and runLoad builds the gateway, awaits the presentation and hands
 * it to the tab with the actions. Coroutines carry a QPointer and a generation number, which load
 * and close both raise, so work that resumes late can tell it is stale. Closing is final: m_closed
 * is never reset, so another patient needs a new object.
 */
#include "app/care_team/patient_care_team_workspace_model.h"

#include "app/care_team/patient_care_team_gateway.h"
#include "app/identity/auth_service.h"
#include "app/identity/identity_registry.h"
#include "app/patient_notes/patient_notes_workspace_gateway.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <QTimer>

#include <exception>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace np {

PatientCareTeamWorkspaceModel::PatientCareTeamWorkspaceModel(QObject *parent)
    : QObject(parent)
    , m_tab(new PatientCareTeamTabModel(this))
{
}

PatientCareTeamWorkspaceModel::~PatientCareTeamWorkspaceModel()
{
    // The watches are cut by hand because QObject drops connections only in its own destructor,
    // after the members read by the lambdas are gone. The tab is a child object and so still alive
    // for close, which emits nothing here because the object is half destroyed.
    QObject::disconnect(m_liveWatch);
    QObject::disconnect(m_authWatch);
    close(false);
}

void PatientCareTeamWorkspaceModel::attach(ProviderContainer &container)
{
    m_container = &container;
}

// Before componentComplete this only stores the value, so the inputs may arrive in any order.
// Afterwards a different value closes the workspace, while the same value again has no effect.
void PatientCareTeamWorkspaceModel::setPatientId(const QString &value)
{
    if (value == m_patientId)
        return;
    m_patientId = value;
    emit inputsChanged();
    inputChanged();
}

void PatientCareTeamWorkspaceModel::setOrganizationId(const QString &value)
{
    if (value == m_organizationId)
        return;
    m_organizationId = value;
    emit inputsChanged();
    inputChanged();
}

QVariant PatientCareTeamWorkspaceModel::workspaceBinding() const
{
    return m_binding ? QVariant::fromValue(m_binding) : QVariant();
}

void PatientCareTeamWorkspaceModel::setWorkspaceBinding(const QVariant &value)
{
    const ClinicalWorkspaceBindingPtr binding = value.value<ClinicalWorkspaceBindingPtr>();
    if (binding == m_binding)
        return;
    const ClinicalWorkspaceBindingPtr before = m_binding;
    m_binding = binding;
    emit inputsChanged();
    // Another picture of the same owner at the same generation is the same binding.
    if (!before || !binding || !before->matches(binding.get()))
        inputChanged();
}

void PatientCareTeamWorkspaceModel::setLiveFlag(PatientNotesLiveFlag *flag)
{
    if (m_live == flag)
        return;
    QObject::disconnect(m_liveWatch);
    m_live = flag;
    if (flag != nullptr)
        m_liveWatch = connect(flag, &PatientNotesLiveFlag::valueChanged, this, [this] {
            if (m_started && !pageCurrent())
                close();
        });
    emit inputsChanged();
    if (m_started && !pageCurrent())
        close();
    // The tab was given the old flag with its inputs, so a workspace that stays open passes them
    // all again with the new one.
    if (!m_closed && m_presentation)
        handToTab();
}

void PatientCareTeamWorkspaceModel::setIsCurrent(const QJSValue &test)
{
    m_isCurrent = test;
    emit inputsChanged();
    if (m_started && !pageCurrent())
        close();
}

void PatientCareTeamWorkspaceModel::setMembershipChanged(const QJSValue &callback)
{
    m_membershipChanged = callback;
    emit inputsChanged();
}

void PatientCareTeamWorkspaceModel::setHistoricalOnly(bool value)
{
    if (m_historicalOnly == value)
        return;
    m_historicalOnly = value;
    emit changed();
    inputChanged();
}

void PatientCareTeamWorkspaceModel::inputChanged()
{
    if (m_started)
        close();
}

QString PatientCareTeamWorkspaceModel::state() const
{
    // The order matters when several conditions hold: closed hides the rest, and a presentation
    // from an earlier load keeps the state at ready while load runs again.
    if (m_closed)
        return QStringLiteral("closed");
    if (m_historicalOnly)
        return QStringLiteral("historical");
    if (m_presentation)
        return QStringLiteral("ready");
    return m_loading ? QStringLiteral("loading") : QStringLiteral("failed");
}

QString PatientCareTeamWorkspaceModel::message() const
{
    if (m_closed)
        return tr("Care Team is no longer available.");
    if (m_historicalOnly)
        return tr("Care Team is unavailable for historical chart access.");
    if (m_presentation || m_loading)
        return {};
    // m_error is empty before the first load and also when a load fails on a page that is no
    // longer current, so the general sentence covers both.
    return m_error.value_or(tr("Care Team is unavailable."));
}

void PatientCareTeamWorkspaceModel::componentComplete()
{
    if (m_container == nullptr) {
        if (ProviderContainer *container = qmlProviderContainer(this))
            attach(*container);
    }
    m_started = true;
    m_authWatch =
        connect(&AuthService::events(), &IdentityRegistry::clinicalWorkspaceBindingChanged, this, [this] {
            if (!bindingCurrent())
                close();
        });
    if (!pageCurrent()) {
        close();
        return;
    }
    // The load waits for the event loop, and with this object as context it is dropped if the
    // object dies first. load tests its conditions again because the workspace can close in
    // between.
    if (!m_historicalOnly)
        QTimer::singleShot(0, this, &PatientCareTeamWorkspaceModel::load);
}

// Only a strict boolean true counts. A missing function, a truthy value such as 1, or the error
// value that call returns when the function throws all mean not current.
bool PatientCareTeamWorkspaceModel::pageCurrent() const
{
    if (!PatientNotesLiveFlag::isLive(m_live) || !m_isCurrent.isCallable())
        return false;
    const QJSValue answer = QJSValue(m_isCurrent).call();
    return answer.isBool() && answer.toBool();
}

bool PatientCareTeamWorkspaceModel::bindingCurrent() const
{
    // The owner, not the token generation: the session guard's own refresh
    // after a refused token publishes a new generation for the same
    // clinician, and the tab must survive the retry it makes.
    const ClinicalWorkspaceBindingPtr published = AuthService::clinicalWorkspaceBinding();
    return m_binding && published && m_binding->sameOwner(published.get());
}

bool PatientCareTeamWorkspaceModel::stepCurrent(quint64 generation) const
{
    return !m_closed && generation == m_generation && pageCurrent();
}

// Adds the tests that need a gateway. runLoad uses stepCurrent until m_gateway is stored, because
// on a first load this would be false before then.
bool PatientCareTeamWorkspaceModel::isCurrentFor(quint64 generation) const
{
    return stepCurrent(generation) && m_gateway && m_gateway->isCurrent() && bindingCurrent();
}

void PatientCareTeamWorkspaceModel::close(bool notify)
{
    if (m_closed)
        return;
    // Set before the calls below, so a nested close returns at the test above. Raising the
    // generation makes suspended coroutines fail their checks when they resume.
    m_closed = true;
    ++m_generation;
    m_presentation.reset();
    m_actions.reset();
    // The member is emptied before the gateway closes, so code running during that call finds none
    // here, while the local pointer keeps the gateway alive until it returns.
    if (const std::shared_ptr<PatientCareTeamGateway> gateway = std::exchange(m_gateway, nullptr))
        gateway->close();
    m_tab->close();
    if (notify)
        emit changed();
}

void PatientCareTeamWorkspaceModel::load()
{
    // A request made while a load is running is dropped, not queued.
    if (m_closed || m_historicalOnly || m_loading || !m_started)
        return;
    // The first load runs as generation 1 and a retry as 2, so an action still in flight from 1 no
    // longer passes isCurrentFor.
    const quint64 generation = ++m_generation;
    m_loading = true;
    m_error.reset();
    emit changed();
    spawn(runLoad(Self(this), generation));
}

// Static, with a QPointer in place of this: self turns null if the object dies while the coroutine
// is suspended, so it is tested after each co_await before a member is touched.
QCoro::Task<void> PatientCareTeamWorkspaceModel::runLoad(Self self, quint64 generation)
{
    bool failed = false;
    try {
        ProviderContainer *container = self->m_container;
        if (container == nullptr)
            throw std::logic_error("the care-team workspace has no state container");
        const std::shared_ptr<PatientNotesWorkspaceBaseUri> baseUri =
            container->read(patientNotesWorkspaceBaseUriProvider);
        QCoro::Task<QUrl> resolving = (*baseUri)();
        const QUrl origin = co_await std::move(resolving);
        if (!self)
            co_return;
        if (!self->stepCurrent(generation)) {
            self->close();
            co_return;
        }
        const std::shared_ptr<PatientCareTeamGatewayFactory> factory =
            container->read(patientCareTeamGatewayFactoryProvider);
        // The factory gets the inputs as they are now, plus a test that tells whether this load is
        // still the valid one. The test holds the QPointer, so it answers false once the object is
        // gone.
        std::shared_ptr<PatientCareTeamGateway> gateway =
            (*factory)(*container, origin, self->m_patientId, self->m_organizationId, self->m_binding,
                       [self, generation] { return self && self->stepCurrent(generation); });
        // The new gateway is not in m_gateway yet, so close would not reach it and it must be
        // closed separately.
        if (!self->stepCurrent(generation)) {
            gateway->close();
            self->close();
            co_return;
        }
        // A load that failed after this point leaves its gateway in place, and the retry closes it
        // here.
        if (self->m_gateway)
            self->m_gateway->close();
        self->m_gateway = gateway;
        QCoro::Task<PatientCareTeamTabPresentation> loading = gateway->loadPresentation();
        PatientCareTeamTabPresentation presentation = co_await std::move(loading);
        if (!self)
            co_return;
        if (!self->isCurrentFor(generation)) {
            self->close();
            co_return;
        }
        self->m_presentation =
            std::make_shared<const PatientCareTeamTabPresentation>(std::move(presentation));
        self->m_actions = std::make_shared<const PatientCareTeamActions>(self->actions());
        self->handToTab();
    } catch (...) {
        failed = true;
    }
    if (!self)
        co_return;
    // Whatever went wrong, the clinician reads the one sentence; a load
    // that went stale meanwhile says nothing.
    if (failed && self->stepCurrent(generation))
        self->m_error = tr("Care Team is unavailable. Try again.");
    // Unlike the test above, this one ignores the page, so a load that fails on a page no longer
    // current still ends the loading state.
    if (!self->m_closed && generation == self->m_generation) {
        self->m_loading = false;
        emit self->changed();
    }
}

void PatientCareTeamWorkspaceModel::handToTab()
{
    m_tab->setInputs(m_presentation, m_actions, m_live);
}

std::shared_ptr<PatientCareTeamGateway> PatientCareTeamWorkspaceModel::liveGateway()
{
    // The generation always matches itself here, so the real tests are the open state, page,
    // gateway and owner. The exception reaches the action's caller through its task.
    if (!isCurrentFor(m_generation)) {
        close();
        throw std::logic_error("Care Team workspace is unavailable.");
    }
    return m_gateway;
}

void PatientCareTeamWorkspaceModel::membershipDone(quint64 generation)
{
    if (!isCurrentFor(generation) || !m_membershipChanged.isCallable())
        return;
    QJSValue(m_membershipChanged).call();
}

// Returns a fresh picture to the caller and, unlike load, leaves m_presentation and m_generation
// alone. If the scope moved during the await, the result is discarded and the caller gets an
// exception.
QCoro::Task<PatientCareTeamTabPresentation> PatientCareTeamWorkspaceModel::reloadFor(Self self)
{
    if (!self)
        throw std::logic_error("Care Team workspace is unavailable.");
    const quint64 generation = self->m_generation;
    const std::shared_ptr<PatientCareTeamGateway> gateway = self->liveGateway();
    QCoro::Task<PatientCareTeamTabPresentation> loading = gateway->loadPresentation();
    PatientCareTeamTabPresentation presentation = co_await std::move(loading);
    if (!self || !self->isCurrentFor(generation)) {
        if (self)
            self->close();
        throw std::logic_error("Care Team scope changed.");
    }
    co_return presentation;
}

// self and call are taken by value, so they live in the coroutine frame, along with the request
// captured in call, until the awaited task ends. The template can be defined in this file because
// it is instantiated only by actions below.
template<typename T>
QCoro::Task<T> PatientCareTeamWorkspaceModel::onGateway(Self self, GatewayCall<T> call, bool membership)
{
    if (!self)
        throw std::logic_error("Care Team workspace is unavailable.");
    const quint64 generation = self->m_generation;
    // Held by this call: closing the workspace aborts it, but the gateway
    // itself stays until the call has ended.
    const std::shared_ptr<PatientCareTeamGateway> gateway = self->liveGateway();
    if constexpr (std::is_void_v<T>) {
        QCoro::Task<> sending = call(*gateway);
        co_await std::move(sending);
        if (membership && self)
            self->membershipDone(generation);
    } else {
        QCoro::Task<T> sending = call(*gateway);
        T result = co_await std::move(sending);
        co_return result;
    }
}

PatientCareTeamActions PatientCareTeamWorkspaceModel::actions()
{
    using Gateway = PatientCareTeamGateway;
    using Direction = PatientCareTeamInvitationDirection;
    // The lambdas hold a QPointer, so a record that outlives the workspace does not keep it alive,
    // and its gateway calls then throw. A final true makes onGateway run membershipDone after
    // success.
    const Self self(this);
    PatientCareTeamActions actions;
    actions.reload = [self] { return reloadFor(self); };
    actions.startMembership = [self] {
        return onGateway<void>(
            self, [](Gateway &gateway) { return gateway.startMembership(); }, true);
    };
    actions.searchClinicians = [self](QString query) {
        return onGateway<QList<PatientCareTeamClinicianSearchResult>>(
            self, [query](Gateway &gateway) { return gateway.searchClinicians(query); });
    };
    actions.loadInvitationPage = [self](Direction direction, std::optional<QString> cursor) {
        return onGateway<PatientCareTeamInvitationPage>(self, [direction, cursor](Gateway &gateway) {
            return gateway.loadInvitationPage(direction, cursor);
        });
    };
    actions.loadReceivedDetail = [self](PatientCareTeamVersionedId invitation) {
        return onGateway<PatientCareTeamReceivedInvitation>(
            self, [invitation](Gateway &gateway) { return gateway.loadReceivedDetail(invitation); });
    };
    actions.invite = [self](PatientCareTeamInviteRequest request) {
        return onGateway<void>(self, [request](Gateway &gateway) { return gateway.invite(request); });
    };
    actions.cancel = [self](PatientCareTeamInvitationRequest request) {
        return onGateway<void>(self, [request](Gateway &gateway) { return gateway.cancel(request); });
    };
    actions.accept = [self](PatientCareTeamInvitationDecisionRequest request) {
        return onGateway<void>(
            self, [request](Gateway &gateway) { return gateway.accept(request); }, true);
    };
    actions.decline = [self](PatientCareTeamInvitationDecisionRequest request) {
        return onGateway<void>(self, [request](Gateway &gateway) { return gateway.decline(request); });
    };
    actions.leave = [self](PatientCareTeamLeaveRequest request) {
        return onGateway<void>(
            self, [request](Gateway &gateway) { return gateway.leave(request); }, true);
    };
    actions.rejoin = [self](PatientCareTeamRejoinRequest request) {
        return onGateway<void>(
            self, [request](Gateway &gateway) { return gateway.rejoin(request); }, true);
    };
    actions.withdrawPractice = [self](PatientCareTeamWithdrawPracticeRequest request) {
        return onGateway<void>(self,
                               [request](Gateway &gateway) { return gateway.withdrawPractice(request); });
    };
    // Needs no gateway call, and on a stale workspace does nothing where the other actions throw.
    actions.changePatient = [self]() -> QCoro::Task<> {
        if (self && self->isCurrentFor(self->m_generation)) {
            if (AppNavigator *navigator = appNavigatorKey(); navigator != nullptr && navigator->canPop())
                navigator->pop();
        }
        co_return;
    };
    return actions;
}

} // namespace np
