#pragma once

#include "app/identity/account_persona.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// The persona the server session is bound to, as the server reports it and as
// we keep it between runs. Every instance has passed the one reader below.
struct AccountPersonaState {
    AccountPersona activePersona = AccountPersona::pending;
    QString activeRole;
    QList<AccountPersona> availablePersonas;
    int personaVersion = 1;
    QString npSessionId;
    std::optional<QDateTime> sessionIssuedAt;
    std::optional<QDateTime> sessionExpiresAt;
    bool changed = false;
    bool cacheResetRequired = false;

    // The form we store. Throws FormatException with one of the reader's
    // fixed messages.
    static AccountPersonaState fromStoredJson(const nlohmann::ordered_json &json);
    // The "data" object of the server's persona answers (camelCase or
    // snake_case keys). Throws FormatException likewise.
    static AccountPersonaState fromApiJson(const nlohmann::ordered_json &json);
    // The stored form, keys in their fixed order.
    nlohmann::ordered_json toJson() const;

    // A whole number of at least 1 from an integer, an integral float or a
    // decimal text; none otherwise.
    static std::optional<int> readPositiveInt(const nlohmann::ordered_json &value);
    // Missing, null or blank gives none; other text must be ISO-8601.
    static std::optional<QDateTime> readDate(const nlohmann::ordered_json &value);

    bool operator==(const AccountPersonaState &other) const = default;
};

} // namespace np
