/*
 * Backs the queue list screen: it exposes the list controller's state as flags, texts and a row
 * model, and turns the reader's choices into controller calls. The pilot gate decides whether a
 * controller is held at all; without one the getters read an initial state and the commands do
 * nothing. On each state change the row model is brought up to date first, then changed() tells
 * the page to read the rest again. Opening an item pushes the detail screen and reloads the queue
 * once that returns.
 */
#include "app/care_team/problem_review_queue_list_view_model.h"

#include "app/care_team/problem_review_queue_controllers.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <QVariantMap>

namespace np {
namespace {

// Static because state() hands out its address; it serves every getter while no controller is
// held.
const ProblemReviewQueueListState &initialState()
{
    static const ProblemReviewQueueListState state;
    return state;
}

} // namespace

// The row model is made once as a child of this object, so it exists before any controller does
// and outlasts every gate change.
ProblemReviewQueueListViewModel::ProblemReviewQueueListViewModel(QObject *parent)
    : QObject(parent)
    , m_items(new ProblemReviewQueueItemsModel(this))
{
}

ProblemReviewQueueListViewModel::~ProblemReviewQueueListViewModel()
{
    // The controller goes with the screen; nothing it still finishes reaches here.
    if (m_controller)
        disconnect(m_controller.get(), nullptr, this, nullptr);
    m_controllerSubscription.close();
    m_gate.release();
}

void ProblemReviewQueueListViewModel::componentComplete()
{
    if (ProviderContainer *container = qmlProviderContainer(this))
        attach(*container);
}

void ProblemReviewQueueListViewModel::attach(ProviderContainer &container)
{
    if (m_container != nullptr)
        return;
    // Stored before the gate is followed, since gateChanged() uses it to reach the controller.
    m_container = &container;
    m_gate.follow(container, [this] { gateChanged(); });
    gateChanged();
}

void ProblemReviewQueueListViewModel::gateChanged()
{
    // Unlike the detail screen, the verdict alone decides here; there is no id to wait for.
    const bool open = m_gate.verdict() == ProblemReviewPilotGate::Verdict::open;
    if (open && !m_controller) {
        m_controllerSubscription = m_container->watch(problemReviewQueueListControllerProvider);
        m_controller = m_container->read(problemReviewQueueListControllerProvider);
        connect(m_controller.get(), &ProblemReviewQueueListController::stateChanged, this,
                &ProblemReviewQueueListViewModel::stateChanged);
    } else if (!open && m_controller) {
        disconnect(m_controller.get(), nullptr, this, nullptr);
        // With the controller gone, the stateChanged() call below swaps the rows for those of the
        // initial state, so nothing loaded stays visible behind the shut gate.
        m_controller.reset();
        m_controllerSubscription.close();
    }
    stateChanged();
}

void ProblemReviewQueueListViewModel::stateChanged()
{
    const QList<ProblemReviewQueueItem> &items = state()->items;
    // A state change that kept the page (a load starting, a message) keeps
    // the rows, and with them the keyboard's place in the list.
    if (!m_items->items().isSharedWith(items) || m_items->items().size() != items.size())
        m_items->setItems(items);
    // Sent after the rows are set, so a binding that runs on it finds the flags and the row model
    // in step.
    emit changed();
}

const ProblemReviewQueueListState *ProblemReviewQueueListViewModel::state() const
{
    return m_controller ? &m_controller->state() : &initialState();
}

bool ProblemReviewQueueListViewModel::loadingPatients() const
{
    return state()->isLoadingPatients;
}

bool ProblemReviewQueueListViewModel::loadingQueue() const
{
    return state()->isLoadingQueue;
}

bool ProblemReviewQueueListViewModel::errorShown() const
{
    return state()->hasError();
}

QString ProblemReviewQueueListViewModel::errorText() const
{
    return state()->errorMessage.value_or(QString());
}

bool ProblemReviewQueueListViewModel::capabilityShown() const
{
    return state()->hasCapabilityIssue();
}

bool ProblemReviewQueueListViewModel::scopeShown() const
{
    // Loading counts as well, so the scope controls stay up while the patients are being fetched.
    // noPatientsShown() is the exact opposite, so one of the two is shown at any time.
    return state()->hasPatients() || state()->isLoadingPatients;
}

bool ProblemReviewQueueListViewModel::emptyShown() const
{
    // Cannot hold together with paginationShown(), as one needs items and the other needs none.
    // While a queue with no rows is loading both are false, so "nothing found" does not flash up
    // before the answer.
    return scopeShown() && !state()->hasItems() && !state()->isLoadingQueue;
}

QString ProblemReviewQueueListViewModel::emptyText() const
{
    return tr("No %1 review items found for this patient and filter set.").arg(state()->selectedStatus);
}

bool ProblemReviewQueueListViewModel::paginationShown() const
{
    return scopeShown() && state()->hasItems();
}

bool ProblemReviewQueueListViewModel::noPatientsShown() const
{
    return !scopeShown();
}

QStringList ProblemReviewQueueListViewModel::patientNames() const
{
    QStringList names;
    // Order and length follow the state's patients, because choosePatient() takes the position in
    // this list as its index. A patient without a name appears by id and is not skipped, which
    // would shift those after it.
    for (const Patient &patient : state()->patients)
        names << (patient.name.isEmpty() ? patient.id : patient.name);
    return names;
}

int ProblemReviewQueueListViewModel::selectedPatientIndex() const
{
    // Gives -1 both when nothing is selected and when the selected id is not among the patients.
    // With ids a, b and c, a selection of c gives 2.
    const auto &selected = state()->selectedPatientId;
    if (!selected)
        return -1;
    for (qsizetype i = 0; i < state()->patients.size(); ++i) {
        if (state()->patients.at(i).id == *selected)
            return int(i);
    }
    return -1;
}

QStringList ProblemReviewQueueListViewModel::statuses()
{
    return problemReviewQueueStatuses();
}

QString ProblemReviewQueueListViewModel::selectedStatus() const
{
    return state()->selectedStatus;
}

bool ProblemReviewQueueListViewModel::includeDeferred() const
{
    return state()->includeDeferred;
}

bool ProblemReviewQueueListViewModel::deferredOnly() const
{
    return state()->deferredOnly;
}

QString ProblemReviewQueueListViewModel::pageText() const
{
    return tr("Page %1 of %2").arg(state()->currentPage()).arg(state()->pageCount());
}

bool ProblemReviewQueueListViewModel::canGoPrevious() const
{
    return state()->canGoPrevious();
}

bool ProblemReviewQueueListViewModel::canGoNext() const
{
    return state()->canGoNext();
}

void ProblemReviewQueueListViewModel::refresh()
{
    if (!m_controller)
        return;
    // Without patients there is nobody to ask the queue for, so the general refresh fetches the
    // assignments instead.
    if (m_controller->state().hasPatients())
        spawn(m_controller->refreshQueue());
    else
        spawn(m_controller->refreshPatients());
}

void ProblemReviewQueueListViewModel::refreshQueue()
{
    if (m_controller)
        spawn(m_controller->refreshQueue());
}

void ProblemReviewQueueListViewModel::refreshAssignments()
{
    if (m_controller)
        spawn(m_controller->refreshPatients());
}

void ProblemReviewQueueListViewModel::choosePatient(int index)
{
    // Checked against the current list, as the patients may have changed since the picker was
    // filled; -1 from a picker with no choice is dropped here too.
    if (!m_controller || index < 0 || index >= m_controller->state().patients.size())
        return;
    spawn(m_controller->selectPatient(m_controller->state().patients.at(index).id));
}

void ProblemReviewQueueListViewModel::chooseStatus(const QString &status)
{
    // Choosing the status already set starts no work, so a picker that echoes its value does not
    // trigger a reload.
    if (!m_controller || status == m_controller->state().selectedStatus)
        return;
    spawn(m_controller->setStatus(status));
}

void ProblemReviewQueueListViewModel::setIncludeDeferred(bool includeDeferred)
{
    if (m_controller)
        spawn(m_controller->setIncludeDeferred(includeDeferred));
}

void ProblemReviewQueueListViewModel::setDeferredOnly(bool deferredOnly)
{
    if (!m_controller)
        return;
    // "Only deferred" makes no sense while deferred items are left out, so that switch is turned
    // on first. From both off, turning this on spawns two calls in that order; turning it off
    // spawns one and leaves includeDeferred as it is.
    if (deferredOnly && !m_controller->state().includeDeferred)
        spawn(m_controller->setIncludeDeferred(true));
    spawn(m_controller->setDeferredOnly(deferredOnly));
}

void ProblemReviewQueueListViewModel::nextPage()
{
    if (m_controller)
        spawn(m_controller->nextPage());
}

void ProblemReviewQueueListViewModel::previousPage()
{
    if (m_controller)
        spawn(m_controller->previousPage());
}

void ProblemReviewQueueListViewModel::openItem(int row)
{
    // The id is taken now and passed on by value, because the rows may be replaced while the
    // detail screen is open and the row number would then mean another item.
    const QString itemId = m_items->itemIdAt(row);
    if (!m_controller || itemId.isEmpty())
        return;
    spawn(openAndReload(QPointer(this), itemId));
}

void ProblemReviewQueueListViewModel::goBack()
{
    if (AppNavigator *navigator = appNavigatorKey())
        navigator->pop();
}

// Static with a QPointer for the same reason as the detail screen's action sheet: the list can be
// destroyed during the wait, and this would then dangle.
QCoro::Task<void>
ProblemReviewQueueListViewModel::openAndReload(QPointer<ProblemReviewQueueListViewModel> self, QString itemId)
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        co_return;
    // The key has to match the name under which the detail route looks up its item.
    QVariantMap arguments;
    arguments.insert(QStringLiteral("queueItemId"), itemId);
    QCoro::Task<QVariant> opened = navigator->pushNamed(QString(route::problemReviewQueueDetail), arguments);
    co_await std::move(opened);
    // An action taken on the item shows in the list; a list that closed
    // meanwhile has nothing to reload.
    if (self && self->m_controller)
        spawn(self->m_controller->refreshQueue());
}

} // namespace np
