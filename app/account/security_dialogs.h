#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace np {

// How a question of SecurityConfirmDialog.qml ended.
enum class SecurityAnswer {
    Confirmed, // the action that goes ahead
    Declined,  // the other action, or Escape where that is allowed
    Dismissed, // closed some other way (a sign-out cleared the screen), or never shown
};

// What the dialog shows. `name` prefixes its object names and names its route.
struct SecurityQuestion {
    QString name;
    QString title;
    QString message;
    QString confirmText;
    QString declineText; // "Cancel" when empty
    bool dismissible = true;
};

// The passkey questions of the screen and of the home's second-passkey
// offer, in the module's one confirmation dialog, through the navigator.
QCoro::Task<SecurityAnswer> askSecurityQuestion(SecurityQuestion question);

} // namespace np
