/*
 * Turns a colour scheme to and from its outside forms: an array of ARGB numbers, and a JSON object
 * of "#AARRGGBB" strings. The conversions and the comparison loop over the one table returned by
 * roles(), which pairs a key with a pointer to a QColor member, so none of them spells out the
 * fields. Only the key list that fromJson() gives to StrictObject stands apart from that table.
 */
#include "app/ui/app_color_scheme.h"

#include "foundation/strict_object.h"

#include <QRegularExpression>

namespace np {

// To add a role, extend the struct, kRoleCount, this table and the key list in fromJson(). The
// position matters as well as the name: fromArgb() matches values by index, so moving a row shifts
// the colours of every scheme given as an array.
const std::array<AppColorScheme::Role, AppColorScheme::kRoleCount> &AppColorScheme::roles()
{
    // Built on the first call and shared afterwards. Too many rows fail to compile, but too few
    // leave trailing entries with a null name and a null member pointer, which the loops below
    // would then use.
    static const std::array<Role, kRoleCount> table{{
        {"primary", &AppColorScheme::primary},
        {"onPrimary", &AppColorScheme::onPrimary},
        {"primaryContainer", &AppColorScheme::primaryContainer},
        {"onPrimaryContainer", &AppColorScheme::onPrimaryContainer},
        {"secondary", &AppColorScheme::secondary},
        {"onSecondary", &AppColorScheme::onSecondary},
        {"secondaryContainer", &AppColorScheme::secondaryContainer},
        {"onSecondaryContainer", &AppColorScheme::onSecondaryContainer},
        {"tertiary", &AppColorScheme::tertiary},
        {"onTertiary", &AppColorScheme::onTertiary},
        {"tertiaryContainer", &AppColorScheme::tertiaryContainer},
        {"onTertiaryContainer", &AppColorScheme::onTertiaryContainer},
        {"error", &AppColorScheme::error},
        {"onError", &AppColorScheme::onError},
        {"errorContainer", &AppColorScheme::errorContainer},
        {"onErrorContainer", &AppColorScheme::onErrorContainer},
        {"background", &AppColorScheme::background},
        {"onBackground", &AppColorScheme::onBackground},
        {"surface", &AppColorScheme::surface},
        {"onSurface", &AppColorScheme::onSurface},
        {"surfaceVariant", &AppColorScheme::surfaceVariant},
        {"onSurfaceVariant", &AppColorScheme::onSurfaceVariant},
        {"outline", &AppColorScheme::outline},
        {"outlineVariant", &AppColorScheme::outlineVariant},
        {"shadow", &AppColorScheme::shadow},
        {"scrim", &AppColorScheme::scrim},
        {"inverseSurface", &AppColorScheme::inverseSurface},
        {"inverseOnSurface", &AppColorScheme::inverseOnSurface},
        {"inversePrimary", &AppColorScheme::inversePrimary},
    }};
    return table;
}

// Entry i of the array goes to row i of roles(): argb[0] becomes primary and argb[28]
// inversePrimary.
AppColorScheme AppColorScheme::fromArgb(const std::array<QRgb, kRoleCount> &argb)
{
    AppColorScheme scheme;
    // fromRgba() keeps the alpha byte; the QColor constructor taking a QRgb would drop it and make
    // each colour opaque.
    for (std::size_t i = 0; i < kRoleCount; ++i)
        scheme.*(roles()[i].member) = QColor::fromRgba(argb[i]);
    return scheme;
}

AppColorScheme AppColorScheme::fromJson(const nlohmann::ordered_json &json, const QString &path)
{
    // The key list repeats roles(); a role added to one and not the other
    // fails every load, which the tests catch.
    const StrictObject object(json,
                              {"primary",
                               "onPrimary",
                               "primaryContainer",
                               "onPrimaryContainer",
                               "secondary",
                               "onSecondary",
                               "secondaryContainer",
                               "onSecondaryContainer",
                               "tertiary",
                               "onTertiary",
                               "tertiaryContainer",
                               "onTertiaryContainer",
                               "error",
                               "onError",
                               "errorContainer",
                               "onErrorContainer",
                               "background",
                               "onBackground",
                               "surface",
                               "onSurface",
                               "surfaceVariant",
                               "onSurfaceVariant",
                               "outline",
                               "outlineVariant",
                               "shadow",
                               "scrim",
                               "inverseSurface",
                               "inverseOnSurface",
                               "inversePrimary"},
                              {}, path);
    // Static, so the expression is compiled once and not on every load.
    static const QRegularExpression argbPattern(QStringLiteral("#[0-9A-Fa-f]{8}"));
    AppColorScheme scheme;
    for (const Role &role : roles()) {
        // Nine characters are the '#' and eight hex digits.
        const QString text = object.string(role.name, 9, argbPattern);
        // Skips the '#' and reads the rest in base 16: "#80FF0000" gives 0x80FF0000, which is
        // alpha 128 and red 255. No success flag is passed, and toUInt() answers 0 for text that
        // is not a number, so the format has to be checked before this point.
        scheme.*(role.member) = QColor::fromRgba(text.mid(1).toUInt(nullptr, 16));
    }
    return scheme;
}

// The inverse of fromJson(): HexArgb writes '#', alpha, red, green and blue, in upper case here.
// The ordered JSON type keeps insertion order, so the keys come out in roles() order.
nlohmann::ordered_json AppColorScheme::toJson() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const Role &role : roles())
        json[role.name] = (this->*(role.member)).name(QColor::HexArgb).toUpper().toStdString();
    return json;
}

bool AppColorScheme::operator==(const AppColorScheme &other) const
{
    for (const Role &role : roles()) {
        // Compares the packed 8-bit channels, alpha included, not the QColor objects, whose own
        // comparison also looks at the colour model and the 16-bit channels.
        if ((this->*(role.member)).rgba() != (other.*(role.member)).rgba())
            return false;
    }
    return true;
}

} // namespace np
