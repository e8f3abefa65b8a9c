#pragma once

#include "app/account/linked_patient.h"
#include "app/account/token_info.h"
#include "app/account/user_role.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// The signed-in user as the home screens and the settings read it: who, in
// which roles, with which scopes and token times. Built from the sign-in
// backend's token validation whenever a session is signed in.
class UserProfile {
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString email MEMBER email)
    Q_PROPERTY(QString activeRoleText READ activeRoleText)

public:
    qint64 id = 0; // stable for the same identity
    QString name;  // never empty once built from a validation ("Unknown User" at worst)
    QString email; // empty when unknown
    UserRole activeRole = UserRole::pending;
    QList<UserRole> roles{UserRole::pending}; // never empty once built
    std::optional<LinkedPatient> linkedPatient;
    QStringList scopes;
    QStringList availableScopes;
    std::optional<TokenInfo> tokenInfo;

    // The form {"user": {...}, "scopes", "availableScopes", "tokenInfo"}.
    // Strict about the type of every member it reads; throws FormatException.
    static UserProfile fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;

    QString activeRoleText() const;
    bool operator==(const UserProfile &other) const = default;
};

} // namespace np
