#pragma once

#include <QColor>
#include <QString>

#include <nlohmann/json.hpp>

#include <array>

namespace np {

// The colour roles of one Material 3 scheme.
struct AppColorScheme {
    QColor primary;
    QColor onPrimary;
    QColor primaryContainer;
    QColor onPrimaryContainer;
    QColor secondary;
    QColor onSecondary;
    QColor secondaryContainer;
    QColor onSecondaryContainer;
    QColor tertiary;
    QColor onTertiary;
    QColor tertiaryContainer;
    QColor onTertiaryContainer;
    QColor error;
    QColor onError;
    QColor errorContainer;
    QColor onErrorContainer;
    QColor background;
    QColor onBackground;
    QColor surface;
    QColor onSurface;
    QColor surfaceVariant;
    QColor onSurfaceVariant;
    QColor outline;
    QColor outlineVariant;
    QColor shadow;
    QColor scrim;
    QColor inverseSurface;
    QColor inverseOnSurface;
    QColor inversePrimary;

    struct Role {
        const char *name; // the key in the scheme data and the QML property name
        QColor AppColorScheme::*member;
    };
    static constexpr std::size_t kRoleCount = 29;
    // Every role, in the order of the members above.
    static const std::array<Role, kRoleCount> &roles();

    // The roles as ARGB values in roles() order, the form of the compiled-in schemes.
    static AppColorScheme fromArgb(const std::array<QRgb, kRoleCount> &argb);

    // An object with exactly one "#AARRGGBB" string per role; anything else
    // throws FormatException naming the key.
    static AppColorScheme fromJson(const nlohmann::ordered_json &json, const QString &path = {});
    nlohmann::ordered_json toJson() const;

    bool operator==(const AppColorScheme &other) const;
};

} // namespace np
