#pragma once

#include "app/identity/account_persona.h"

#include <QString>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// The one place that names personas: wire texts, labels and descriptions are
// the same wherever a persona is shown (banner, dialog, guard, settings).
struct AccountPersonaDisplay {
    // Exactly the value's name ("hcp"), as the server writes it.
    static QString wireText(AccountPersona persona);
    static QString label(AccountPersona persona);
    static QString description(AccountPersona persona);
    // Any value: absent or null gives none; anything else is taken as text,
    // trimmed and lower-cased, and must be one of the four wire texts.
    static std::optional<AccountPersona> tryParse(const QVariant &value);
    // The same for a JSON value: null gives none, a string is its text, a
    // number its decimal text.
    static std::optional<AccountPersona> tryParse(const nlohmann::ordered_json &value);
    // The same for text already in hand.
    static std::optional<AccountPersona> tryParse(const QString &text);
};

} // namespace np
