#pragma once

#include "app/ui/app_navigator.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>

#include <optional>

namespace np {

// Where a flow leaves the user, as the flow decided it: a route that takes
// the place of every page, and a message in the snack bar. Flows below the
// screens return it; the screen that ran the flow, or the shell's observer
// for a flow no screen runs, carries it out on the navigator.
struct Landing {
    // The route that replaces every page; none: the pages stay.
    std::optional<QString> route;
    // The route's arguments (the sign-in screen's reason).
    QVariant arguments;
    // The pages are popped one by one before the route replaces them, so
    // that whoever awaits one of them learns it ended.
    bool popPagesFirst = false;
    // Shown once the route is under way; none: no snack bar.
    std::optional<QString> message;
    AppNavigator::SnackBarKind messageKind = AppNavigator::SnackBarKind::Info;
};

// Carries the landing out: the route first, then the snack bar.
void land(AppNavigator &navigator, const Landing &landing);

// Awaits a flow, then carries out where it lands on the application's
// navigator as it is by then; a flow that decided nothing, or an application
// without a navigator, lands nowhere.
QCoro::Task<> landAfter(QCoro::Task<std::optional<Landing>> flow);

} // namespace np
