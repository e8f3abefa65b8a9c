/*
 * Turns edits of a search box into delayed patient searches and publishes their progress as
 * snapshots. While enabled, an edit replaces the snapshot and, if the text is long enough, starts
 * the timer; the timer or submit() leads to runSearch(), which spawns the coroutine that publishes
 * the answer. A running search is not cancelled: a generation number, raised by edits, new
 * searches and binding changes, marks its answer as outdated. Nothing is searched or published
 * before attach() or after detach().
 */
#include "app/patients/patient_search_field_controller.h"

#include "app/net/sanitize_error_for_display.h"
#include "app/patients/patient_service.h"
#include "app/session/session_expired_exception.h"
#include "app/ui/qml_provider_container.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"
#include "foundation/timer.h"
#include "foundation/timer_factory.h"

#include <exception>
#include <utility>

namespace np {
namespace {

QString searchFailedContext()
{
    return QStringLiteral("Search failed");
}

} // namespace

PatientSearchFieldController::PatientSearchFieldController(QObject *parent)
    : QObject(parent)
{
    m_debounce = TimerFactory::current().createTimer(TimerMode::SingleShot, [this] {
        const QString query = m_pendingQuery;
        runSearch(query);
    });
}

PatientSearchFieldController::~PatientSearchFieldController()
{
    // The timer and the binding watch hold callbacks that capture this object, so both are stopped
    // first.
    detach();
}

void PatientSearchFieldController::attach(ProviderContainer &container)
{
    // A second call is ignored, even with another container, until detach() lowers the flag.
    if (m_mounted)
        return;
    m_container = &container;
    m_binding.start(container, this, [this] { onBindingChanged(); });
    m_mounted = true;
}

void PatientSearchFieldController::detach()
{
    if (m_debounce)
        m_debounce->stop();
    m_binding.stop();
    // A search still running is left to finish; isCurrent() sees the lowered flag and its answer
    // is dropped.
    m_mounted = false;
}

void PatientSearchFieldController::classBegin() {}

void PatientSearchFieldController::componentComplete()
{
    // Without a container the controller stays detached: it follows the text but neither searches
    // nor publishes.
    if (ProviderContainer *container = qmlProviderContainer(this))
        attach(*container);
}

bool PatientSearchFieldController::isWaiting() const
{
    return m_debounce && m_debounce->isActive();
}

void PatientSearchFieldController::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    if (!enabled)
        resetQuietly();
    emit enabledChanged();
}

void PatientSearchFieldController::edit(const QString &text)
{
    setTextQuietly(text);
    // Runs on every edit, so an answer to the previous text can no longer be published.
    dropPendingWork();
    const QString query = text.trimmed();
    if (!m_enabled) {
        emit snapshotChanged();
        return;
    }
    if (query.isEmpty()) {
        ++m_generation;
        m_inFlightQuery.reset();
        publish(PatientSearchSnapshot::empty());
        return;
    }
    PatientSearchSnapshot next;
    next.query = query;
    publish(std::move(next));
    // "a" is published as the query but starts no timer; "ab" is searched once 300 ms pass without
    // another edit.
    if (query.size() >= minimumQueryLength) {
        m_pendingQuery = query;
        m_debounce->start(debounceDelay);
    }
}

void PatientSearchFieldController::submit(const QString &text)
{
    // Stops the timer so that it does not repeat the search started here.
    m_debounce->stop();
    const QString query = text.trimmed();
    if (m_enabled && query.size() >= minimumQueryLength)
        runSearch(query);
}

void PatientSearchFieldController::clear()
{
    edit(QString());
}

void PatientSearchFieldController::publish(PatientSearchSnapshot snapshot)
{
    if (!m_mounted)
        return;
    m_snapshot = std::move(snapshot);
    emit snapshotChanged();
    emit snapshotPublished(m_snapshot);
}

void PatientSearchFieldController::resetQuietly()
{
    dropPendingWork();
    PatientSearchSnapshot reset;
    reset.query = m_text.trimmed();
    m_snapshot = std::move(reset);
    // Only snapshotPublished is withheld; this signal still goes out so that bindings on
    // isSearching update.
    emit snapshotChanged();
}

void PatientSearchFieldController::dropPendingWork()
{
    m_debounce->stop();
    ++m_generation;
    m_inFlightQuery.reset();
}

void PatientSearchFieldController::emptyBox()
{
    dropPendingWork();
    setTextQuietly(QString());
    publish(PatientSearchSnapshot::empty());
}

void PatientSearchFieldController::setTextQuietly(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    emit textChanged();
}

void PatientSearchFieldController::runSearch(QString query)
{
    query = query.trimmed();
    if (!m_enabled || query.size() < minimumQueryLength || !m_mounted)
        return;
    // Pressing the search key while the timer's search for the same text is running does not send
    // it twice.
    if (m_inFlightQuery == query)
        return;
    const ClinicalWorkspaceBindingPtr binding = m_binding.published();
    if (!binding || !binding->isClinical()) {
        emptyBox();
        return;
    }
    // If this search takes 5 and an edit then raises the counter to 6, the answer carrying 5 is
    // dropped.
    const qint64 generation = ++m_generation;
    m_inFlightQuery = query;
    PatientSearchSnapshot running;
    running.query = query;
    // Keeps the found rows visible when the same text is submitted again; after an edit there are
    // none to carry over.
    running.results = m_snapshot.results;
    running.binding = m_snapshot.binding;
    running.isSearching = true;
    running.hasSearched = true;
    publish(std::move(running));
    spawn(search(QPointer<PatientSearchFieldController>(this), m_container, query, generation, binding));
}

QCoro::Task<void> PatientSearchFieldController::search(QPointer<PatientSearchFieldController> self,
                                                       ProviderContainer *container, QString query,
                                                       qint64 generation, ClinicalWorkspaceBindingPtr binding)
{
    std::optional<QList<Patient>> results;
    std::exception_ptr failure;
    try {
        const std::shared_ptr<PatientServiceRefactored> service = container->read(patientServiceProvider);
        results = co_await service->searchPatientsFts(query);
    } catch (...) {
        // The failure is kept until after the check below, so an outdated search reports neither
        // results nor an error.
        failure = std::current_exception();
    }
    // The controller may have been destroyed during the wait, which leaves the QPointer null.
    if (!self || !self->isCurrent(generation, binding))
        co_return;

    PatientSearchSnapshot done;
    done.query = query;
    done.hasSearched = true;
    if (results) {
        done.results = uniquePatientsById(*results);
        done.binding = binding;
        self->publish(std::move(done));
    } else if (isSessionExpired(failure)) {
        // The guard has already ended the session; what was found stays
        // until the sign-out clears the box.
        done.results = self->m_snapshot.results;
        done.binding = self->m_snapshot.binding;
        self->publish(std::move(done));
    } else if (self->m_text.trimmed() == query) {
        done.error = sanitizeErrorForDisplay(failure, searchFailedContext());
        self->publish(std::move(done));
    }
    // Listeners to publish() may have destroyed the controller or begun another search, so
    // everything is checked again. Left set, the in-flight query would make runSearch() ignore a
    // repeat of it.
    if (self && self->isCurrent(generation, binding) && self->m_inFlightQuery == query)
        self->m_inFlightQuery.reset();
}

bool PatientSearchFieldController::isCurrent(qint64 generation,
                                             const ClinicalWorkspaceBindingPtr &binding) const
{
    // Comparing with the binding published now rejects an answer even if the change has not yet
    // reached onBindingChanged().
    return m_mounted && generation == m_generation && binding && binding->isClinical()
           && binding->matches(m_binding.published().get());
}

void PatientSearchFieldController::onBindingChanged()
{
    const ClinicalWorkspaceBindingPtr next = m_binding.published();
    const ClinicalWorkspaceBindingPtr &last = m_binding.lastSeen();
    if (!last && !next)
        return;
    if (last && last->matchesIdentityContext(next.get()))
        return;
    // Compared before remember(), because last may refer to the stored binding that remember()
    // replaces.
    const bool sameIdentity = last && last->sameIdentityContext(next.get());
    m_binding.remember(next);
    dropPendingWork();
    if (sameIdentity) {
        PatientSearchSnapshot kept;
        kept.query = m_text.trimmed();
        // The same identity keeps its text and results under the new binding, but a search in
        // progress is dropped and not restarted.
        kept.results = m_snapshot.results;
        kept.hasSearched = m_snapshot.hasSearched;
        kept.binding = next;
        publish(std::move(kept));
        return;
    }
    // For another identity both the text and the results go, so the previous one's patients do not
    // stay on show.
    setTextQuietly(QString());
    publish(PatientSearchSnapshot::empty());
}

} // namespace np
