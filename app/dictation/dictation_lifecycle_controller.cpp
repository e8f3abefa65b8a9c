#include "app/dictation/dictation_lifecycle_controller.h"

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

[[noreturn]] void dictationLifecycleNotBuilt()
{
    throw std::logic_error("Dictation lifecycle is not available");
}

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
    dictationLifecycleNotBuilt();
    co_return;
}

QCoro::Task<void> DictationLifecycleController::start()
{
    dictationLifecycleNotBuilt();
    co_return;
}

QCoro::Task<void> DictationLifecycleController::dispose()
{
    co_return;
}

QCoro::Task<QList<DictationRevisionTarget>> DictationLifecycleController::loadRevisionTargets()
{
    dictationLifecycleNotBuilt();
    co_return {};
}

QCoro::Task<void> DictationLifecycleController::flushPending()
{
    dictationLifecycleNotBuilt();
    co_return;
}

} // namespace np
