/*
 * Carries a page through opening, failing, reopening and closing with one generation counter and
 * three flags. Both start() and setArgs() on a started page queue open() as a microtask, while
 * retry() spawns it directly. Reopening, closing and retiring raise the counter, so isCurrent()
 * turns false for an opening that began before. After invalidate(), only new arguments in reopen
 * mode clear m_closed.
 */
#include "app/workspace/encounter_route_state.h"

#include "app/ui/qml_provider_container.h"
#include "foundation/microtask.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <QPointer>

#include <utility>

namespace np {

EncounterRouteState::EncounterRouteState(QString shownState, OnNewArgs onNewArgs, QObject *parent)
    : QObject(parent)
    , m_shownState(std::move(shownState))
    , m_onNewArgs(onNewArgs)
{
}

EncounterRouteState::~EncounterRouteState() = default;

void EncounterRouteState::setArgs(const QVariant &args)
{
    storeArgs(args);
    emit argsChanged();
    // Before the start the arguments are only stored; start() then opens with whatever is held.
    if (!m_started)
        return;
    if (m_onNewArgs == OnNewArgs::close) {
        invalidate();
        return;
    }
    // Other arguments are another visit: nothing of the last one carries over.
    ++m_generation;
    disposeWork();
    m_closed = false;
    m_failed = false;
    visitReplaced();
    emit changed();
    scheduleOpen();
}

QString EncounterRouteState::pageState() const
{
    if (!m_started)
        return QStringLiteral("loading");
    // Asked before isShown(), so open work stops showing as soon as permission is lost, even if
    // authChanged() has not run yet.
    if (m_closed || !permitted())
        return QStringLiteral("unavailable");
    if (isShown())
        return m_shownState;
    return m_failed ? QStringLiteral("failed") : QStringLiteral("loading");
}

void EncounterRouteState::componentComplete()
{
    if (ProviderContainer *container = qmlProviderContainer(this))
        start(*container);
}

void EncounterRouteState::start(ProviderContainer &container)
{
    if (m_started)
        return;
    m_started = true;
    m_container = &container;
    m_identityWatch.start(container, this, [this] { authChanged(); });
    onStarted(container);
    emit changed();
    scheduleOpen();
}

void EncounterRouteState::onStarted(ProviderContainer & /*container*/) {}

void EncounterRouteState::retry()
{
    if (m_started && mayRetry())
        spawn(open());
}

bool EncounterRouteState::isCurrent(quint64 generation) const
{
    return !m_closed && generation == m_generation && permitted();
}

quint64 EncounterRouteState::beginOpening()
{
    const quint64 generation = ++m_generation;
    m_failed = false;
    emit changed();
    return generation;
}

void EncounterRouteState::showFailure()
{
    m_failed = true;
    emit changed();
}

void EncounterRouteState::invalidate()
{
    // A second call ends here, so closeWork() runs once per closing.
    if (m_closed)
        return;
    m_closed = true;
    ++m_generation;
    closeWork();
    emit changed();
}

void EncounterRouteState::retire()
{
    ++m_generation;
    m_identityWatch.stop();
}

void EncounterRouteState::scheduleOpen()
{
    // The page can be destroyed before the microtask runs; the QPointer is then null and nothing
    // opens.
    scheduleMicrotask([self = QPointer(this)] {
        if (self)
            spawn(self->open());
    });
}

void EncounterRouteState::authChanged()
{
    if (m_started && !permitted())
        invalidate();
}

} // namespace np
