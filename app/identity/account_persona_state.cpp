/*
 * Reads a persona document, stored or sent by the server, into an AccountPersonaState, and writes
 * the stored form. Both entry points run the same reader and differ only in how strict it is about
 * the list of available personas. The reader checks field by field and throws FormatException at
 * the first bad one, so a caller gets a whole state or none. What toJson writes uses the key
 * spelling the reader prefers.
 */
#include "app/identity/account_persona_state.h"

#include "foundation/iso_instant.h"

#include "app/identity/account_persona_display.h"
#include "foundation/format_exception.h"
#include "foundation/strict_object.h"

#include <cmath>
#include <limits>

namespace np {
namespace {

// Fixed texts, so the message of a failure carries no value from the document, such as the session
// reference.
const char kResponseInvalid[] = "Account mode response is invalid.";
const char kRoleInvalid[] = "Account mode role is invalid.";
const char kPatientRoleInvalid[] = "Patient account mode role is invalid.";
const char kVersionInvalid[] = "Account mode version is invalid.";
const char kSessionMissing[] = "Account session reference is missing.";
const char kAvailableInvalid[] = "Available account modes are invalid.";
const char kAvailableMissing[] = "Available account modes are missing.";
const char kActiveNotAvailable[] = "Active account mode is not available.";
const char kTimestampInvalid[] = "Account session timestamp is invalid.";
const char kLifetimeInvalid[] = "Account session lifetime is invalid.";

[[noreturn]] void fail(const char *message)
{
    throw FormatException(QString::fromUtf8(message));
}

// The server has written these documents with either key style over time;
// the camelCase spelling wins when both are there.
const nlohmann::ordered_json &lookup(const StrictObject &json, const char *camel, const char *snake)
{
    const auto &value = json.member(camel);
    if (!value.is_null())
        return value;
    return json.member(snake);
}

// Strict on purpose of type: null, the number 1 and the text "true" all read as false instead of
// failing.
bool isTrue(const nlohmann::ordered_json &value)
{
    return value.is_boolean() && value.get<bool>();
}

// Decides what happens without a list of available personas: the api form fails, the stored form
// falls back to the active persona.
enum class Form { stored, api };

// The order of the checks decides which message is raised when several fields are bad. The persona
// comes first because the role's default and the list checks depend on it.
AccountPersonaState read(const nlohmann::ordered_json &document, Form form)
{
    // Anything but an object has no persona to name.
    if (!document.is_object())
        fail(kResponseInvalid);
    const auto json = StrictObject::lenient(document);
    AccountPersonaState state;

    const auto active = AccountPersonaDisplay::tryParse(lookup(json, "activePersona", "active_persona"));
    if (!active)
        fail(kResponseInvalid);
    state.activePersona = *active;

    const auto roleText = StrictObject::textForm(lookup(json, "activeRole", "active_role"));
    // Without a role the persona's own wire text stands in, so hcp gets the role "hcp". A role
    // that is present but blank gets no such default and fails below.
    const QString role =
        (roleText ? *roleText : AccountPersonaDisplay::wireText(*active)).trimmed().toLower();
    if (role.isEmpty())
        fail(kRoleInvalid);
    // Only the patient persona ties the role to one text; the others accept whatever non-empty
    // role is given.
    if (*active == AccountPersona::patient && role != QLatin1String("patient"))
        fail(kPatientRoleInvalid);
    state.activeRole = role;

    const auto version =
        AccountPersonaState::readPositiveInt(lookup(json, "personaVersion", "persona_version"));
    if (!version)
        fail(kVersionInvalid);
    state.personaVersion = *version;

    const QString sessionId =
        StrictObject::textForm(lookup(json, "npSessionId", "np_session_id")).value_or(QString()).trimmed();
    if (sessionId.isEmpty())
        fail(kSessionMissing);
    state.npSessionId = sessionId;

    const auto &available = lookup(json, "availablePersonas", "available_personas");
    if (available.is_array()) {
        for (const auto &element : available) {
            const auto persona = AccountPersonaDisplay::tryParse(element);
            // Pending is a state of waiting, not a mode to choose, so it may be active but not
            // listed. One bad element rejects the whole document.
            if (!persona || *persona == AccountPersona::pending)
                fail(kAvailableInvalid);
            // Repeats are dropped and the first position kept: hcp, patient, hcp becomes hcp,
            // patient.
            if (!state.availablePersonas.contains(*persona))
                state.availablePersonas.append(*persona);
        }
    } else if (form == Form::api) {
        fail(kAvailableMissing);
    }
    // Entries written before the list was stored name only the active persona.
    if (form == Form::stored && state.availablePersonas.isEmpty() && *active != AccountPersona::pending)
        state.availablePersonas.append(*active);
    // Catches a list that leaves out the active persona, including an empty list in the api form.
    // A pending account passes, as its persona cannot be listed.
    if (*active != AccountPersona::pending && !state.availablePersonas.contains(*active))
        fail(kActiveNotAvailable);

    state.sessionIssuedAt =
        AccountPersonaState::readDate(lookup(json, "sessionIssuedAt", "session_issued_at"));
    state.sessionExpiresAt =
        AccountPersonaState::readDate(lookup(json, "sessionExpiresAt", "session_expires_at"));
    // Equal times are refused too, since such a session would have no lifetime. With either time
    // absent there is nothing to compare.
    if (state.sessionIssuedAt && state.sessionExpiresAt && *state.sessionExpiresAt <= *state.sessionIssuedAt)
        fail(kLifetimeInvalid);

    state.changed = isTrue(json.member("changed"));
    state.cacheResetRequired = isTrue(lookup(json, "cacheResetRequired", "cache_reset_required"));
    return state;
}

QString formatDate(const QDateTime &date)
{
    return formatLenientDateTime(date);
}

} // namespace

AccountPersonaState AccountPersonaState::fromStoredJson(const nlohmann::ordered_json &json)
{
    return read(json, Form::stored);
}

AccountPersonaState AccountPersonaState::fromApiJson(const nlohmann::ordered_json &json)
{
    return read(json, Form::api);
}

// An absent timestamp is left out rather than written as null, and reads back as none. Personas
// are written by wire text, so stored entries do not depend on the enum's numbers.
nlohmann::ordered_json AccountPersonaState::toJson() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["activePersona"] = AccountPersonaDisplay::wireText(activePersona).toStdString();
    json["activeRole"] = activeRole.toStdString();
    auto personas = nlohmann::ordered_json::array();
    for (const auto persona : availablePersonas)
        personas.push_back(AccountPersonaDisplay::wireText(persona).toStdString());
    json["availablePersonas"] = std::move(personas);
    json["personaVersion"] = personaVersion;
    json["npSessionId"] = npSessionId.toStdString();
    if (sessionIssuedAt)
        json["sessionIssuedAt"] = formatDate(*sessionIssuedAt).toStdString();
    if (sessionExpiresAt)
        json["sessionExpiresAt"] = formatDate(*sessionExpiresAt).toStdString();
    json["changed"] = changed;
    json["cacheResetRequired"] = cacheResetRequired;
    return json;
}

std::optional<int> AccountPersonaState::readPositiveInt(const nlohmann::ordered_json &value)
{
    std::optional<qint64> number;
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto unsignedValue = value.get<quint64>();
            // Compared while still unsigned: a value above the signed 64-bit range would turn
            // negative in the cast.
            if (unsignedValue <= static_cast<quint64>(std::numeric_limits<int>::max()))
                number = static_cast<qint64>(unsignedValue);
        } else {
            number = value.get<qint64>();
        }
    } else if (value.is_number_float()) {
        const double real = value.get<double>();
        // The tests come before the cast because converting a non-finite or out-of-range double to
        // an integer is undefined. 3.0 gives 3, while 3.5 gives none.
        if (std::isfinite(real) && std::trunc(real) == real && std::fabs(real) <= 1e15)
            number = static_cast<qint64>(real);
    } else if (value.is_string()) {
        bool ok = false;
        // The text must be a whole number throughout: " 7 " gives 7, but "7.0" leaves ok false and
        // gives none.
        const qint64 parsed =
            QString::fromStdString(value.get_ref<const std::string &>()).trimmed().toLongLong(&ok);
        if (ok)
            number = parsed;
    }
    // One range check for every source, so 0, negatives and 2147483648 give none before the
    // narrowing cast below.
    if (!number || *number < 1 || *number > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*number);
}

// Tells absence from damage: blank text gives none, but text that cannot be parsed throws, so a
// damaged expiry is not taken for a missing one.
std::optional<QDateTime> AccountPersonaState::readDate(const nlohmann::ordered_json &value)
{
    const auto text = StrictObject::textForm(value);
    if (!text)
        return std::nullopt;
    if (text->trimmed().isEmpty())
        return std::nullopt;
    const auto parsed = tryParseLenientDateTime(*text);
    if (!parsed)
        fail(kTimestampInvalid);
    return parsed;
}

} // namespace np
