#include "app/dictation/dictation_lifecycle_controller.h"

#include "app/workspace/clinician_signature_preferences.h"

#include <stdexcept>

namespace np {

// Placeholder until the lifecycle is built: it holds the state and refuses
// every operation.
class DictationLifecycleController::Core {
public:
    explicit Core(Args args)
        : args(std::move(args))
    {
    }

    Args args;
    DictationLifecycleState state;
    DictationLifecycleStates states;
};

namespace {
[[noreturn]] void notBuilt()
{
    throw std::logic_error("Dictation lifecycle is not available");
}
} // namespace

DictationLifecycleController::DictationLifecycleController(Args args, QObject *parent)
    : QObject(parent)
    , m_core(std::make_shared<Core>(std::move(args)))
{
}

DictationLifecycleController::~DictationLifecycleController() = default;

const DictationLifecycleState &DictationLifecycleController::state() const
{
    return m_core->state;
}

DictationLifecycleStates &DictationLifecycleController::states()
{
    return m_core->states;
}

const QString &DictationLifecycleController::encounterId() const
{
    return m_core->args.encounterId;
}

const QString &DictationLifecycleController::patientId() const
{
    return m_core->args.patientId;
}

const std::optional<DictationDraftOpenBinding> &DictationLifecycleController::draftBinding() const
{
    return m_core->args.draftBinding;
}

QCoro::Task<void> DictationLifecycleController::prepare()
{
    notBuilt();
    co_return;
}

QCoro::Task<void> DictationLifecycleController::start()
{
    notBuilt();
    co_return;
}

QCoro::Task<void> DictationLifecycleController::dispose()
{
    co_return;
}

QCoro::Task<QList<DictationRevisionTarget>> DictationLifecycleController::loadRevisionTargets()
{
    notBuilt();
    co_return {};
}

QCoro::Task<void> DictationLifecycleController::flushPending()
{
    notBuilt();
    co_return;
}

void DictationLifecycleController::updateAttestedText(const QString &)
{
    notBuilt();
}

void DictationLifecycleController::revertCue(const QString &)
{
    notBuilt();
}

QCoro::Task<void> DictationLifecycleController::saveDraftNow()
{
    notBuilt();
    co_return;
}

QCoro::Task<void> DictationLifecycleController::pause()
{
    notBuilt();
    co_return;
}

QCoro::Task<void> DictationLifecycleController::resume()
{
    notBuilt();
    co_return;
}

QCoro::Task<void> DictationLifecycleController::finish()
{
    notBuilt();
    co_return;
}

QCoro::Task<nlohmann::ordered_json>
DictationLifecycleController::sign(bool, bool, std::optional<DictationRevisionRequest>, ClinicianSignaturePreferences)
{
    notBuilt();
    co_return {};
}

} // namespace np
