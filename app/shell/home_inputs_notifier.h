#pragma once

#include "app/shell/home_inputs.h"
#include "foundation/provider.h"

#include <QObject>

#include <memory>

namespace np {

// The one place the homes read the profile, persona, sign-in state and
// identity generation from. Until the profile and session providers feed it,
// it holds "no profile, signed out", which shows the sign-in page.
class HomeInputsNotifier : public QObject {
    Q_OBJECT

public:
    explicit HomeInputsNotifier(HomeInputs initial = {}, QObject *parent = nullptr);

    const HomeInputs &state() const { return m_state; }
    void setState(HomeInputs next);

    // The profile failed to load and the user asked to try again.
    void reloadProfile();
    // A signed-in user has no profile yet: fetch it.
    void refreshProfile();

signals:
    void stateChanged();
    void reloadRequested();
    void refreshRequested();

private:
    HomeInputs m_state;
};

inline const Provider<HomeInputsNotifier> homeInputsProvider([](Ref &) {
    return std::make_shared<HomeInputsNotifier>();
});

} // namespace np
