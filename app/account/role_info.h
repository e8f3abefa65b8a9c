#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace np {

// A role the account could take, as the profile API offers it.
struct RoleInfo {
    QString role;
    QStringList scopes;
    QString description;

    // `role` and `description` must be text and `scopes` an array of texts.
    static RoleInfo fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;

    bool operator==(const RoleInfo &other) const = default;
};

} // namespace np
