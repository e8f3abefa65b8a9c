#pragma once

#include <QMetaType>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// The signed-in user as the sign-in documents describe it, read leniently
// from the several spellings the identity service and the backend use.
class User {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString email MEMBER email)
    Q_PROPERTY(QString role MEMBER role)

public:
    QString id;
    std::optional<qint64> legacyId;
    QString email;
    QString role;
    std::optional<QString> username;
    std::optional<QString> firstName;
    std::optional<QString> lastName;
    std::optional<QString> fullName;
    std::optional<bool> isActive;
    std::optional<QString> lastLoginAt;
    std::optional<QString> createdAt;
    std::optional<QString> updatedAt;

    // Throws FormatException when a time stamp is present and not text.
    static User fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;

    bool operator==(const User &other) const = default;
};

} // namespace np
