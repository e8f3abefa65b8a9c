#include "app/dictation/dictation_encounter_workspace_model.h"

#include "app/encounters/note_type_providers.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/ui/qml_provider_container.h"
#include "foundation/spawn.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <exception>

namespace np {
namespace {

const QString kLockRefused = QStringLiteral("The note type could not be locked. Please try again.");

QCoro::Task<> lockThenReport(QPointer<DictationEncounterWorkspaceModel> model, ProviderContainer *container,
                             QString encounterId, std::function<void(bool, std::exception_ptr)> report)
{
    std::exception_ptr failure;
    bool locked = false;
    try {
        locked = co_await ensureNoteTypeLockedForEncounter(*container, encounterId);
    } catch (...) {
        failure = std::current_exception();
    }
    // The page may have closed while the lock was under way.
    if (model)
        report(locked, failure);
}

} // namespace

DictationEncounterWorkspaceModel::DictationEncounterWorkspaceModel(QObject *parent)
    : QObject(parent)
{
}

void DictationEncounterWorkspaceModel::setEncounterId(const QString &encounterId)
{
    if (m_encounterId == encounterId)
        return;
    m_encounterId = encounterId;
    emit encounterIdChanged();
}

void DictationEncounterWorkspaceModel::componentComplete()
{
    if (ProviderContainer *container = qmlProviderContainer(this))
        attach(*container);
}

void DictationEncounterWorkspaceModel::startDictation()
{
    if (m_busy || !m_container)
        return;
    setState(true, {});
    auto report = [this](bool locked, std::exception_ptr failure) {
        if (failure)
            setState(false, sanitizeErrorForDisplay(failure));
        else
            setState(false, locked ? QString() : kLockRefused);
    };
    spawn(lockThenReport(QPointer(this), m_container, m_encounterId, std::move(report)));
}

void DictationEncounterWorkspaceModel::setState(bool busy, QString errorText)
{
    if (m_busy == busy && m_errorText == errorText)
        return;
    m_busy = busy;
    m_errorText = std::move(errorText);
    emit stateChanged();
}

} // namespace np
