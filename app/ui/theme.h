#pragma once

#include "app/ui/app_theme.h"
#include "app/ui/seed_color_schemes.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <vector>

class QJSEngine;
class QQmlEngine;

namespace np {

class SystemAppearance;

// The current theme as QML sees it: one of the four themes (light, dark and
// their high-contrast forms) chosen by the system appearance, with its colour
// roles, fonts and type scale. Everything notifies through themeChanged, so
// bindings follow a switch of the desktop's appearance at once.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY themeChanged)
    Q_PROPERTY(bool highContrast READ highContrast NOTIFY themeChanged)
    // Material.Light (0) or Material.Dark (1), for the Material style's theme.
    Q_PROPERTY(int materialTheme READ materialTheme NOTIFY themeChanged)
    Q_PROPERTY(QColor primary READ primary NOTIFY themeChanged)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY themeChanged)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer NOTIFY themeChanged)
    Q_PROPERTY(QColor onPrimaryContainer READ onPrimaryContainer NOTIFY themeChanged)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY themeChanged)
    Q_PROPERTY(QColor onSecondary READ onSecondary NOTIFY themeChanged)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer NOTIFY themeChanged)
    Q_PROPERTY(QColor onSecondaryContainer READ onSecondaryContainer NOTIFY themeChanged)
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY themeChanged)
    Q_PROPERTY(QColor onTertiary READ onTertiary NOTIFY themeChanged)
    Q_PROPERTY(QColor tertiaryContainer READ tertiaryContainer NOTIFY themeChanged)
    Q_PROPERTY(QColor onTertiaryContainer READ onTertiaryContainer NOTIFY themeChanged)
    Q_PROPERTY(QColor error READ error NOTIFY themeChanged)
    Q_PROPERTY(QColor onError READ onError NOTIFY themeChanged)
    Q_PROPERTY(QColor errorContainer READ errorContainer NOTIFY themeChanged)
    Q_PROPERTY(QColor onErrorContainer READ onErrorContainer NOTIFY themeChanged)
    Q_PROPERTY(QColor background READ background NOTIFY themeChanged)
    Q_PROPERTY(QColor onBackground READ onBackground NOTIFY themeChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY themeChanged)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY themeChanged)
    Q_PROPERTY(QColor surfaceVariant READ surfaceVariant NOTIFY themeChanged)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant NOTIFY themeChanged)
    Q_PROPERTY(QColor outline READ outline NOTIFY themeChanged)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant NOTIFY themeChanged)
    Q_PROPERTY(QColor shadow READ shadow NOTIFY themeChanged)
    Q_PROPERTY(QColor scrim READ scrim NOTIFY themeChanged)
    Q_PROPERTY(QColor inverseSurface READ inverseSurface NOTIFY themeChanged)
    Q_PROPERTY(QColor inverseOnSurface READ inverseOnSurface NOTIFY themeChanged)
    Q_PROPERTY(QColor inversePrimary READ inversePrimary NOTIFY themeChanged)
    Q_PROPERTY(QColor scaffoldBackground READ scaffoldBackground NOTIFY themeChanged)
    Q_PROPERTY(QColor cardColor READ cardColor NOTIFY themeChanged)
    Q_PROPERTY(QColor dividerColor READ dividerColor NOTIFY themeChanged)
    Q_PROPERTY(QColor iconColor READ iconColor NOTIFY themeChanged)
    // A state that is on and well (the screen kept awake): green, readable on the surface.
    Q_PROPERTY(QColor positive READ positive NOTIFY themeChanged)
    // A badge that calls for care (a pre-release "BETA"): an orange fill and
    // the dark text that reads on it in every theme.
    Q_PROPERTY(QColor caution READ caution NOTIFY themeChanged)
    Q_PROPERTY(QColor onCaution READ onCaution NOTIFY themeChanged)
    // Orange as text or an icon straight on the surface, readable in every theme.
    Q_PROPERTY(QColor cautionForeground READ cautionForeground NOTIFY themeChanged)
    // Something to heed (an outdated version): an amber fill and its text.
    Q_PROPERTY(QColor warningContainer READ warningContainer NOTIFY themeChanged)
    Q_PROPERTY(QColor onWarningContainer READ onWarningContainer NOTIFY themeChanged)
    // Links in rich text: the Material dark style otherwise keeps its default
    // dark blue, which is hard to read on a dark surface.
    Q_PROPERTY(QColor linkColor READ linkColor NOTIFY themeChanged)
    // The keyboard focus ring, drawn on the page around a control: the text
    // colour, which stands out from the page in every theme.
    Q_PROPERTY(QColor focusRing READ focusRing NOTIFY themeChanged)
    // Disabled controls: the text colour faded, as Material draws them.
    Q_PROPERTY(QColor disabledContent READ disabledContent NOTIFY themeChanged)
    Q_PROPERTY(QColor disabledContainer READ disabledContainer NOTIFY themeChanged)
    Q_PROPERTY(QString sansFontFamily READ sansFontFamily CONSTANT)
    Q_PROPERTY(QString monoFontFamily READ monoFontFamily CONSTANT)
    // The factor every size and line height of the type scale is multiplied
    // by: the desktop's text-scale setting, 1 for the theme's own sizes.
    Q_PROPERTY(qreal textScale READ textScale NOTIFY themeChanged)
    Q_PROPERTY(QFont displayLarge READ displayLarge NOTIFY themeChanged)
    Q_PROPERTY(QFont displayMedium READ displayMedium NOTIFY themeChanged)
    Q_PROPERTY(QFont displaySmall READ displaySmall NOTIFY themeChanged)
    Q_PROPERTY(QFont headlineLarge READ headlineLarge NOTIFY themeChanged)
    Q_PROPERTY(QFont headlineMedium READ headlineMedium NOTIFY themeChanged)
    Q_PROPERTY(QFont headlineSmall READ headlineSmall NOTIFY themeChanged)
    Q_PROPERTY(QFont titleLarge READ titleLarge NOTIFY themeChanged)
    Q_PROPERTY(QFont titleMedium READ titleMedium NOTIFY themeChanged)
    Q_PROPERTY(QFont titleSmall READ titleSmall NOTIFY themeChanged)
    Q_PROPERTY(QFont bodyLarge READ bodyLarge NOTIFY themeChanged)
    Q_PROPERTY(QFont bodyMedium READ bodyMedium NOTIFY themeChanged)
    Q_PROPERTY(QFont bodySmall READ bodySmall NOTIFY themeChanged)
    Q_PROPERTY(QFont labelLarge READ labelLarge NOTIFY themeChanged)
    Q_PROPERTY(QFont labelMedium READ labelMedium NOTIFY themeChanged)
    Q_PROPERTY(QFont labelSmall READ labelSmall NOTIFY themeChanged)
    // Headings that a screen stresses: the same size and line height as
    // their style, heavier. QML cannot set a whole font and one of its parts
    // on the same item, so the heavier forms are styles of their own.
    Q_PROPERTY(QFont titleLargeEmphasized READ titleLargeEmphasized NOTIFY themeChanged)
    Q_PROPERTY(QFont bodyMediumEmphasized READ bodyMediumEmphasized NOTIFY themeChanged)
    // The spacing scale, in logical pixels: gaps between items, margins and
    // paddings take one of these steps.
    Q_PROPERTY(int spacingXXSmall READ spacingXXSmall CONSTANT)
    Q_PROPERTY(int spacingXSmall READ spacingXSmall CONSTANT)
    Q_PROPERTY(int spacingSmall READ spacingSmall CONSTANT)
    Q_PROPERTY(int spacingMedium READ spacingMedium CONSTANT)
    Q_PROPERTY(int spacingLarge READ spacingLarge CONSTANT)
    Q_PROPERTY(int spacingXLarge READ spacingXLarge CONSTANT)
    Q_PROPERTY(int spacingXXLarge READ spacingXXLarge CONSTANT)
    // Shapes and sizes of the chrome, in logical pixels.
    Q_PROPERTY(int cornerExtraSmall READ cornerExtraSmall CONSTANT)
    Q_PROPERTY(int outlineWidth READ outlineWidth CONSTANT)
    Q_PROPERTY(int iconSizeSmall READ iconSizeSmall CONSTANT)
    Q_PROPERTY(int iconSize READ iconSize CONSTANT)
    Q_PROPERTY(int iconSizeLarge READ iconSizeLarge CONSTANT)
    Q_PROPERTY(int appBarHeight READ appBarHeight CONSTANT)
    // How long a switch between themes animates, in milliseconds.
    Q_PROPERTY(int animationDuration READ animationDuration CONSTANT)

public:
    static constexpr int kAnimationDurationMs = 200;
    static constexpr int kSpacingXXSmall = 2;
    static constexpr int kSpacingXSmall = 4;
    static constexpr int kSpacingSmall = 8;
    static constexpr int kSpacingMedium = 12;
    static constexpr int kSpacingLarge = 16;
    static constexpr int kSpacingXLarge = 24;
    static constexpr int kSpacingXXLarge = 32;
    static constexpr int kCornerExtraSmall = 4;
    static constexpr int kOutlineWidth = 1;
    static constexpr int kIconSizeSmall = 20;
    static constexpr int kIconSize = 24;
    static constexpr int kIconSizeLarge = 64;
    static constexpr int kAppBarHeight = 56;

    // No default argument: Qt 6.4 builds a default-constructible singleton
    // itself and would never call create().
    explicit Theme(QObject *parent);
    ~Theme() override;

    // The process's theme: loads the fonts and the colour schemes from the
    // data files, follows the given appearance, and is what QML's Theme
    // singleton returns from then on. Start-up calls it once, before the
    // first QML is loaded; the instance lives as long as the application.
    static Theme *install(const QString &dataDir, SystemAppearance *appearance);
    // The same without loading the font files, which costs a first frame
    // that shows no text dearly; AppTypography::install adds them later.
    static Theme *installColours(const QString &dataDir, SystemAppearance *appearance);
    static Theme *installed();

    // The factory of the QML singleton: the installed theme, or a light
    // theme of the built-in schemes when nothing was installed (tests).
    static Theme *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    void setSchemes(SeedColorSchemes schemes);
    // Follows the appearance until it is replaced or destroyed; none means
    // the light theme.
    void setSystemAppearance(SystemAppearance *appearance);

    // Multiplies the type scale, and so every text that reads it, by
    // `factor`; 1 restores the theme's own sizes. An equal factor changes
    // nothing and notifies nobody.
    void setTextScale(qreal factor);
    qreal textScale() const { return m_textScale; }

    const AppTheme &theme() const { return m_theme; }

    bool dark() const { return m_theme.brightness == Brightness::Dark; }
    bool highContrast() const { return m_theme.highContrast; }
    int materialTheme() const { return dark() ? 1 : 0; }
    QColor primary() const { return m_theme.colors.primary; }
    QColor onPrimary() const { return m_theme.colors.onPrimary; }
    QColor primaryContainer() const { return m_theme.colors.primaryContainer; }
    QColor onPrimaryContainer() const { return m_theme.colors.onPrimaryContainer; }
    QColor secondary() const { return m_theme.colors.secondary; }
    QColor onSecondary() const { return m_theme.colors.onSecondary; }
    QColor secondaryContainer() const { return m_theme.colors.secondaryContainer; }
    QColor onSecondaryContainer() const { return m_theme.colors.onSecondaryContainer; }
    QColor tertiary() const { return m_theme.colors.tertiary; }
    QColor onTertiary() const { return m_theme.colors.onTertiary; }
    QColor tertiaryContainer() const { return m_theme.colors.tertiaryContainer; }
    QColor onTertiaryContainer() const { return m_theme.colors.onTertiaryContainer; }
    QColor error() const { return m_theme.colors.error; }
    QColor onError() const { return m_theme.colors.onError; }
    QColor errorContainer() const { return m_theme.colors.errorContainer; }
    QColor onErrorContainer() const { return m_theme.colors.onErrorContainer; }
    QColor background() const { return m_theme.colors.background; }
    QColor onBackground() const { return m_theme.colors.onBackground; }
    QColor surface() const { return m_theme.colors.surface; }
    QColor onSurface() const { return m_theme.colors.onSurface; }
    QColor surfaceVariant() const { return m_theme.colors.surfaceVariant; }
    QColor onSurfaceVariant() const { return m_theme.colors.onSurfaceVariant; }
    QColor outline() const { return m_theme.colors.outline; }
    QColor outlineVariant() const { return m_theme.colors.outlineVariant; }
    QColor shadow() const { return m_theme.colors.shadow; }
    QColor scrim() const { return m_theme.colors.scrim; }
    QColor inverseSurface() const { return m_theme.colors.inverseSurface; }
    QColor inverseOnSurface() const { return m_theme.colors.inverseOnSurface; }
    QColor inversePrimary() const { return m_theme.colors.inversePrimary; }
    QColor scaffoldBackground() const { return m_theme.scaffoldBackground; }
    QColor cardColor() const { return m_theme.cardColor; }
    QColor dividerColor() const { return m_theme.dividerColor; }
    QColor iconColor() const { return m_theme.iconColor; }
    QColor positive() const { return m_theme.positive; }
    QColor caution() const { return m_theme.caution; }
    QColor onCaution() const { return m_theme.onCaution; }
    QColor cautionForeground() const { return m_theme.cautionForeground; }
    QColor warningContainer() const { return m_theme.warningContainer; }
    QColor onWarningContainer() const { return m_theme.onWarningContainer; }
    QColor linkColor() const { return m_theme.colors.primary; }
    QColor focusRing() const { return m_theme.colors.onSurface; }
    QColor disabledContent() const { return faded(m_theme.colors.onSurface, 0.38); }
    QColor disabledContainer() const { return faded(m_theme.colors.onSurface, 0.12); }
    QString sansFontFamily() const { return m_theme.fontFamily; }
    QString monoFontFamily() const { return m_theme.monoFontFamily; }
    QFont displayLarge() const { return m_theme.textTheme.displayLarge.font; }
    QFont displayMedium() const { return m_theme.textTheme.displayMedium.font; }
    QFont displaySmall() const { return m_theme.textTheme.displaySmall.font; }
    QFont headlineLarge() const { return m_theme.textTheme.headlineLarge.font; }
    QFont headlineMedium() const { return m_theme.textTheme.headlineMedium.font; }
    QFont headlineSmall() const { return m_theme.textTheme.headlineSmall.font; }
    QFont titleLarge() const { return m_theme.textTheme.titleLarge.font; }
    QFont titleMedium() const { return m_theme.textTheme.titleMedium.font; }
    QFont titleSmall() const { return m_theme.textTheme.titleSmall.font; }
    QFont bodyLarge() const { return m_theme.textTheme.bodyLarge.font; }
    QFont bodyMedium() const { return m_theme.textTheme.bodyMedium.font; }
    QFont bodySmall() const { return m_theme.textTheme.bodySmall.font; }
    QFont labelLarge() const { return m_theme.textTheme.labelLarge.font; }
    QFont labelMedium() const { return m_theme.textTheme.labelMedium.font; }
    QFont labelSmall() const { return m_theme.textTheme.labelSmall.font; }
    QFont titleLargeEmphasized() const;
    QFont bodyMediumEmphasized() const;
    int spacingXXSmall() const { return kSpacingXXSmall; }
    int spacingXSmall() const { return kSpacingXSmall; }
    int spacingSmall() const { return kSpacingSmall; }
    int spacingMedium() const { return kSpacingMedium; }
    int spacingLarge() const { return kSpacingLarge; }
    int spacingXLarge() const { return kSpacingXLarge; }
    int spacingXXLarge() const { return kSpacingXXLarge; }
    int cornerExtraSmall() const { return kCornerExtraSmall; }
    int outlineWidth() const { return kOutlineWidth; }
    int iconSizeSmall() const { return kIconSizeSmall; }
    int iconSize() const { return kIconSize; }
    int iconSizeLarge() const { return kIconSizeLarge; }
    int appBarHeight() const { return kAppBarHeight; }
    int animationDuration() const { return kAnimationDurationMs; }

    // The line height in pixels of a type-scale style ("bodyMedium"); 0 for
    // an unknown name.
    Q_INVOKABLE qreal lineHeight(const QString &style) const;

    // Puts the theme on the Material style of a window or an item, and so on
    // everything inside it, popups and dialogs included: Material's theme,
    // primary, accent, background and foreground, kept up to date on every
    // switch until the target goes. Rich text does not take the accent by
    // itself: give it `linkColor: Theme.linkColor`. From QML the engine is the
    // target's or the theme's own; from C++ pass the engine that shows it.
    Q_INVOKABLE void applyMaterialStyle(QObject *target);
    void applyMaterialStyle(QObject *target, QQmlEngine *engine);

signals:
    void themeChanged();

private:
    void rebuild();
    static QColor faded(QColor color, float alpha)
    {
        color.setAlphaF(alpha);
        return color;
    }

    struct StyledTarget {
        QPointer<QObject> target;
        // An object of a QML context that imports the Material style: the
        // attached properties are reached by name through it.
        QPointer<QObject> materialScope;
    };
    void writeMaterialStyle(const StyledTarget &styled) const;

    std::vector<StyledTarget> m_styledTargets;
    SeedColorSchemes m_schemes;
    QPointer<SystemAppearance> m_appearance;
    QMetaObject::Connection m_appearanceConnection;
    qreal m_textScale = 1.0;
    AppTheme m_theme;
};

} // namespace np
