#pragma once

#include "app/account/user_role.h"

#include <QList>
#include <QMetaType>
#include <QString>

namespace np {

// The signed-in user as the home screens read it. Only what the homes need
// lives here so far; the profile service fills in the rest.
class UserProfile {
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString email MEMBER email)
    Q_PROPERTY(QString activeRoleText READ activeRoleText)

public:
    qint64 id = 0;
    QString name; // never empty once built from a sign-in document
    QString email;
    UserRole activeRole = UserRole::pending;
    QList<UserRole> roles{UserRole::pending};

    QString activeRoleText() const;
    bool operator==(const UserProfile &other) const;
};

} // namespace np
