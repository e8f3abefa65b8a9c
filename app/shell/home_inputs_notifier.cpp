#include "app/shell/home_inputs_notifier.h"

#include <utility>

namespace np {

HomeInputsNotifier::HomeInputsNotifier(HomeInputs initial, QObject *parent)
    : QObject(parent)
    , m_state(std::move(initial))
{
}

void HomeInputsNotifier::setState(HomeInputs next)
{
    if (next == m_state)
        return;
    m_state = std::move(next);
    emit stateChanged();
}

void HomeInputsNotifier::reloadProfile()
{
    emit reloadRequested();
}

void HomeInputsNotifier::refreshProfile()
{
    emit refreshRequested();
}

} // namespace np
