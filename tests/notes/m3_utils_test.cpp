/*
 * Checks the two colour helpers by their numbers: darken moves the HSL lightness by an amount and
 * clamps it, and badgeColor blends a colour thinly over a background. Comparisons allow a small
 * tolerance because colour channels are rounded when converted.
 */
#include "app/ui/m3_utils.h"

#include <gtest/gtest.h>

namespace np::test {
namespace {

TEST(M3Utils, DarkenLowersLightnessWithinRangeAndKeepsHueAndAlpha)
{
    struct Case {
        QColor color;
        double amount;
        double lightness;
    };
    // The amount is subtracted from the lightness: 0.5 - 0.2 gives 0.3, and 0.1 - 0.3 stops at 0.
    const Case cases[] = {
        {QColor::fromHslF(0.6f, 0.5f, 0.5f), 0.2, 0.3},
        {QColor::fromHslF(0.6f, 0.5f, 0.1f), 0.3, 0.0},  // clamped at black
        {QColor::fromHslF(0.6f, 0.5f, 0.9f), -0.3, 1.0}, // a negative amount lightens, clamped at white
        {QColor::fromHslF(0.1f, 0.8f, 0.5f, 0.4f), 0.1, 0.4},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.color.name(QColor::HexArgb).toStdString());
        const QColor result = M3Utils::darken(test.color, test.amount).toHsl();
        EXPECT_NEAR(result.lightnessF(), test.lightness, 0.01);
        EXPECT_NEAR(result.alphaF(), test.color.alphaF(), 0.01);
        // Black and white have no hue, so it is compared only between them.
        if (test.lightness > 0.0 && test.lightness < 1.0) {
            EXPECT_NEAR(result.hslHueF(), test.color.hslHueF(), 0.01);
        }
    }
}

TEST(M3Utils, BadgeColorIsTheColourAtATenthOverTheBackground)
{
    const QColor opaque = M3Utils::badgeColor(QColor(255, 0, 0), QColor(255, 255, 255));
    EXPECT_NEAR(opaque.redF(), 1.0, 0.005);
    // White shows through at nine tenths: 0.1 * 0 + 0.9 * 1 = 0.9.
    EXPECT_NEAR(opaque.greenF(), 0.9, 0.005);
    EXPECT_NEAR(opaque.blueF(), 0.9, 0.005);
    EXPECT_NEAR(opaque.alphaF(), 1.0, 0.005);

    // Over a transparent background only the tenth of the colour remains.
    const QColor clear = M3Utils::badgeColor(QColor(0, 0, 255), QColor(0, 0, 0, 0));
    EXPECT_NEAR(clear.alphaF(), 0.1, 0.005);
    EXPECT_NEAR(clear.blueF(), 1.0, 0.005);
}

} // namespace
} // namespace np::test
