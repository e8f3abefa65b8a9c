#pragma once

// The four themes a screen must read well in, an appearance to switch between
// them by hand, the contrast ratio that "reads well" is measured by, and a
// place to keep the pictures for a person to look at.

#include "platform/system_appearance.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>

namespace np::test {

// No desktop to switch here: the appearance is set by hand.
class ManualSystemAppearance : public SystemAppearance {
public:
    bool isDark() const override { return m_dark; }
    bool isHighContrast() const override { return m_highContrast; }

    void set(bool dark, bool highContrast)
    {
        const bool changedValue = dark != m_dark || highContrast != m_highContrast;
        m_dark = dark;
        m_highContrast = highContrast;
        if (changedValue)
            emit changed();
    }
    // What a platform that re-reports the same values would do.
    void reportUnchanged() { emit changed(); }

private:
    bool m_dark = false;
    bool m_highContrast = false;
};

struct ThemeVariant {
    const char *name;
    bool dark;
    bool highContrast;
};

inline constexpr std::array<ThemeVariant, 4> kFourThemes{{
    {"light", false, false},
    {"dark", true, false},
    {"lightHighContrast", false, true},
    {"darkHighContrast", true, true},
}};

// The smallest contrast of normal-sized text with its background.
inline constexpr double kMinimumTextContrast = 4.5;

namespace detail {
inline double linearChannel(double value)
{
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}
inline double relativeLuminance(const QColor &color)
{
    return 0.2126 * linearChannel(color.redF()) + 0.7152 * linearChannel(color.greenF())
           + 0.0722 * linearChannel(color.blueF());
}
} // namespace detail

// What a colour drawn over an opaque background shows: a translucent one is
// blended with the background, as on screen.
inline QColor shownOver(const QColor &foreground, const QColor &background)
{
    const double alpha = foreground.alphaF();
    return QColor::fromRgbF(float(foreground.redF() * alpha + background.redF() * (1 - alpha)),
                            float(foreground.greenF() * alpha + background.greenF() * (1 - alpha)),
                            float(foreground.blueF() * alpha + background.blueF() * (1 - alpha)));
}

// The WCAG contrast ratio of a colour drawn over an opaque background.
inline double contrastRatio(const QColor &foreground, const QColor &background)
{
    const double a = detail::relativeLuminance(shownOver(foreground, background));
    const double b = detail::relativeLuminance(background);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// With NP_SCREENSHOT_DIR set, keeps the picture there as `name`.png to be
// looked at (run under a real X server for the style's full drawing).
inline void keepScreenshot(const QImage &image, const QString &name)
{
    const QString shots = qEnvironmentVariable("NP_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        image.save(QDir(shots).filePath(name + QStringLiteral(".png")));
}

// Every theme in turn, kept as <prefix>-<theme>.png from what `draw`
// returns, then back to the light theme.
template<typename Draw>
inline void keepInFourThemes(ManualSystemAppearance &appearance, const QString &prefix, Draw draw)
{
    for (const ThemeVariant &variant : kFourThemes) {
        appearance.set(variant.dark, variant.highContrast);
        keepScreenshot(draw(), prefix + QLatin1Char('-') + QLatin1String(variant.name));
    }
    appearance.set(false, false);
}

} // namespace np::test
