/*
 * Stateless colour arithmetic: one function lowers lightness by way of HSL, the other composites a
 * colour over a background.
 */
#include "app/ui/m3_utils.h"

#include <algorithm>

namespace np {

QColor M3Utils::darken(const QColor &color, double amount)
{
    const QColor hsl = color.toHsl();
    // Clamped because fromHslF rejects values out of range: a lightness of 0.3 less 0.5 becomes 0.
    const double lightness = std::clamp(hsl.lightnessF() - amount, 0.0, 1.0);
    const QColor result =
        QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), float(lightness), hsl.alphaF());
    return result.toRgb();
}

QColor M3Utils::badgeColor(const QColor &color, const QColor &background)
{
    constexpr double alpha = 0.1;
    // Source over: the result's alpha and the colour weighted by it.
    const double backAlpha = background.alphaF();
    // Over an opaque background this is 0.1 + 1 * 0.9 = 1. Over a fully transparent one it is 0.1,
    // and dividing by it gives back the source colour.
    const double outAlpha = alpha + backAlpha * (1.0 - alpha);
    if (outAlpha <= 0.0)
        return QColor::fromRgbF(0, 0, 0, 0);
    const auto blend = [&](double source, double back) {
        return float((source * alpha + back * backAlpha * (1.0 - alpha)) / outAlpha);
    };
    return QColor::fromRgbF(blend(color.redF(), background.redF()),
                            blend(color.greenF(), background.greenF()),
                            blend(color.blueF(), background.blueF()), float(outAlpha));
}

} // namespace np
