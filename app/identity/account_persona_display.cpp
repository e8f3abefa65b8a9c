/*
 * Turns an account persona into its wire text, label and description, and turns incoming text back
 * into a persona, all from one table. On the way out the enum value is the table index. On the way
 * in the QVariant and JSON overloads reduce their value to text and share the text overload, which
 * scans the same rows. Text that matches no row gives none.
 */
#include "app/identity/account_persona_display.h"

#include "foundation/strict_object.h"

#include <array>

namespace np {
namespace {

struct PersonaTexts {
    AccountPersona persona;
    const char *wire;
    const char *label;
    const char *description;
};

// In index order, so a lookup by position and by wire text agree.
constexpr std::array<PersonaTexts, 4> kPersonas{{
    {AccountPersona::pending, "pending", "Account setup",
     "Your account is not yet eligible for a portal mode."},
    {AccountPersona::hcp, "hcp", "Clinical mode", "Work with patient charts using your healthcare role."},
    {AccountPersona::patient, "patient", "Patient mode",
     "View health information available to you as a patient."},
    {AccountPersona::admin, "admin", "Administrative mode", "Use authorized administrative tools."},
}};

// Holds only while the enum order and the row order agree: patient is 2 and reads the third row. A
// new persona needs its row at its own position.
const PersonaTexts &textsOf(AccountPersona persona)
{
    return kPersonas[static_cast<std::size_t>(persona)];
}

} // namespace

QString AccountPersonaDisplay::wireText(AccountPersona persona)
{
    return QString::fromUtf8(textsOf(persona).wire);
}

QString AccountPersonaDisplay::label(AccountPersona persona)
{
    return QString::fromUtf8(textsOf(persona).label);
}

QString AccountPersonaDisplay::description(AccountPersona persona)
{
    return QString::fromUtf8(textsOf(persona).description);
}

std::optional<AccountPersona> AccountPersonaDisplay::tryParse(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return tryParse(value.toString());
}

std::optional<AccountPersona> AccountPersonaDisplay::tryParse(const nlohmann::ordered_json &value)
{
    const auto text = StrictObject::textForm(value);
    if (!text)
        return std::nullopt;
    return tryParse(*text);
}

std::optional<AccountPersona> AccountPersonaDisplay::tryParse(const QString &text)
{
    const QString normalised = text.trimmed().toLower();
    for (const auto &entry : kPersonas) {
        // " HCP " has become "hcp" by now and matches the second row; blank text matches no row.
        if (normalised == QLatin1String(entry.wire))
            return entry.persona;
    }
    return std::nullopt;
}

} // namespace np
