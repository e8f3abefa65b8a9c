/*
 * Turns the current sign-in state into a banner's text, icon, colours and switch offer. The
 * getters read AuthState on each call and keep no copy. Icon and colours share one table lookup,
 * which gives null without a persona; each getter then supplies its own fallback.
 */
#include "app/shell/account_persona_banner_view_model.h"

#include "app/identity/account_persona_display.h"
#include "app/shell/account_persona_switch_dialog_view_model.h"
#include "app/ui/app_navigator.h"
#include "foundation/spawn.h"

#include <array>

namespace np {
namespace {

struct ModeLook {
    const char *icon;
    // Laid out as 0xAARRGGBB: 0xFF303F9F is opaque, with red 0x30, green 0x3F and blue 0x9F.
    QRgb strip;
    QRgb content;
};

// By persona index. Each pair reads at 4.5:1 or better, and the colours are
// the mode's own in every theme, so a mode looks the same whatever the
// desktop asks for.
constexpr std::array<ModeLook, 4> kLooks{{
    {"hourglass_empty", 0xFFFFE082, 0xFF3E2723},      // pending: amber 200, brown 900
    {"medical_services", 0xFF303F9F, 0xFFFFFFFF},     // hcp: indigo 700
    {"person", 0xFF00796B, 0xFFFFFFFF},               // patient: teal 700
    {"admin_panel_settings", 0xFF512DA8, 0xFFFFFFFF}, // admin: deep purple 700
}};

const ModeLook *lookOf(const AuthState &state)
{
    const auto &persona = state.personaState();
    if (!persona)
        return nullptr;
    // The enum's value is the row number, so both must keep the same order: value 2 picks
    // "person". A new persona needs its row first, as the subscript checks no bounds.
    return &kLooks[static_cast<std::size_t>(persona->activePersona)];
}

} // namespace

AccountPersonaBannerViewModel::AccountPersonaBannerViewModel(QObject *parent)
    : AuthStateViewModel(parent)
{
}

bool AccountPersonaBannerViewModel::stripShown() const
{
    // Sign-in alone decides, so a signed-in user without a persona still sees the strip, with the
    // error text and icon.
    return authState().isAuthenticated();
}

bool AccountPersonaBannerViewModel::hasPersona() const
{
    return authState().personaState().has_value();
}

QString AccountPersonaBannerViewModel::modeText() const
{
    const auto &persona = authState().personaState();
    if (!persona)
        return tr("Account mode unavailable — sign in again");
    return AccountPersonaDisplay::label(persona->activePersona);
}

QString AccountPersonaBannerViewModel::iconName() const
{
    const ModeLook *look = lookOf(authState());
    return look ? QString::fromLatin1(look->icon) : QStringLiteral("error_outline");
}

QColor AccountPersonaBannerViewModel::stripColor() const
{
    const ModeLook *look = lookOf(authState());
    // Without a persona the colour is invalid rather than black, which isValid() can tell apart.
    return look ? QColor::fromRgba(look->strip) : QColor();
}

QColor AccountPersonaBannerViewModel::contentColor() const
{
    const ModeLook *look = lookOf(authState());
    return look ? QColor::fromRgba(look->content) : QColor();
}

QString AccountPersonaBannerViewModel::announcement() const
{
    const auto &persona = authState().personaState();
    if (!persona)
        return tr("Account mode unavailable");
    return tr("Current account mode: ") + AccountPersonaDisplay::label(persona->activePersona);
}

bool AccountPersonaBannerViewModel::switching() const
{
    return authState().isPersonaSwitching();
}

bool AccountPersonaBannerViewModel::switchOffered() const
{
    // One available persona gives false, two give true, unless a switch is already running.
    const AuthState &state = authState();
    return !state.isPersonaSwitching() && state.personaState()
           && state.personaState()->availablePersonas.size() > 1;
}

void AccountPersonaBannerViewModel::openSwitchDialog()
{
    // Asked again here because the state may have changed since the view last read the offer.
    if (!switchOffered())
        return;
    if (AppNavigator *navigator = appNavigatorKey())
        spawn(showAccountPersonaSwitchDialog(*navigator));
}

} // namespace np
