#include "chrome_scene.h"

#include "app/ui/theme.h"
#include "foundation/debug_print.h"
#include "tests/support/four_themes.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace np {
namespace {

using test::ChromeScene;

// Every name of app/ui/icons/icons.txt, as the build read it.
QStringList listedIcons()
{
    return QString::fromLatin1(NP_ICON_NAMES).split(u',');
}

const QColor kPage(Qt::white);
// Apart from white in every channel by a different amount, so that a blend
// of the two is told from grey or from another colour.
const QColor kBlue(0x15, 0x65, 0xc0);
const QColor kRed(0xc6, 0x28, 0x28);

// What an icon left on the page, in device pixels.
struct Ink {
    int pixels = 0; // differ from the page
    int solid = 0;  // exactly the icon's colour: fully covered
    int stray = 0;  // neither the page, the colour, nor a blend of the two
    QRect bounds;
};

Ink inkIn(const QImage &image, const QColor &colour, const QColor &page = kPage)
{
    const int want[] = {colour.red(), colour.green(), colour.blue()};
    const int base[] = {page.red(), page.green(), page.blue()};
    int widest = 0;
    for (int channel = 1; channel < 3; ++channel) {
        if (std::abs(want[channel] - base[channel]) > std::abs(want[widest] - base[widest]))
            widest = channel;
    }
    Ink ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor shown = image.pixelColor(x, y);
            const int got[] = {shown.red(), shown.green(), shown.blue()};
            int off = 0;
            for (int channel = 0; channel < 3; ++channel)
                off = std::max(off, std::abs(got[channel] - base[channel]));
            if (off <= 2)
                continue;
            ++ink.pixels;
            ink.bounds |= QRect(x, y, 1, 1);
            // How far from the page towards the colour, read on the channel
            // that moves most; every channel must have moved as far.
            const double coverage = double(got[widest] - base[widest]) / double(want[widest] - base[widest]);
            bool blend = coverage > -0.02 && coverage < 1.02;
            bool exact = true;
            for (int channel = 0; channel < 3; ++channel) {
                const double expected = base[channel] + coverage * (want[channel] - base[channel]);
                blend = blend && std::abs(got[channel] - expected) <= 4;
                exact = exact && std::abs(got[channel] - want[channel]) <= 1;
            }
            ink.solid += exact ? 1 : 0;
            ink.stray += blend ? 0 : 1;
        }
    }
    return ink;
}

// The item's square on the window's picture, in device pixels, grown by
// `margin` logical pixels on every side.
QRect deviceArea(QQuickItem *item, qreal margin = 0)
{
    const qreal ratio = item->window()->effectiveDevicePixelRatio();
    const QRectF logical = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()))
                               .adjusted(-margin, -margin, margin, margin);
    return QRectF(logical.topLeft() * ratio, logical.size() * ratio).toAlignedRect();
}

QImage grabItem(QQuickItem *item, qreal margin = 0)
{
    return item->window()->grabWindow().copy(deviceArea(item, margin));
}

QQuickItem *itemNamed(const ChromeScene &scene, const QString &objectName)
{
    return qobject_cast<QQuickItem *>(scene.find(objectName));
}

// A window of icons laid out in rows, each named "<icon>@<size>", in the
// given colour and sizes; without a colour, in the theme's colour and size.
QByteArray iconGrid(const QStringList &names, const QList<int> &sizes, const char *colour)
{
    constexpr int kGap = 8;
    constexpr int kColumns = 14;
    QByteArray icons;
    int top = kGap;
    for (const int size : sizes) {
        for (int index = 0; index < names.size(); ++index) {
            if (index > 0 && index % kColumns == 0)
                top += size + kGap;
            const QByteArray name = names.at(index).toLatin1();
            icons += "AppIcon { objectName: \"" + name + "@" + QByteArray::number(size) + "\"; name: \""
                     + name + "\"; x: " + QByteArray::number(kGap + (index % kColumns) * (size + kGap))
                     + "; y: " + QByteArray::number(top);
            if (colour != nullptr)
                icons += QByteArray("; size: ") + QByteArray::number(size) + "; color: \"" + colour + "\"";
            icons += " }\n";
        }
        top += size + kGap;
    }
    // As tall as the rows need: an icon below the window's edge is never drawn.
    return "Window { width: 800; height: " + QByteArray::number(std::max(460, top)) + "; color: \"white\"\n"
           + icons + "}";
}

// --- The listed icons -----------------------------------------------------------

// Each listed icon is in the module, fills a fair share of its square with
// nothing but the asked colour (solid inside, blended with the page at its
// edges), stays inside its square, and grows with the size asked for.
TEST(AppIcon, EveryListedIconDrawsInTheAskedColourAtEitherSize)
{
    const QStringList names = listedIcons();
    ChromeScene scene(iconGrid(names, {20, 48}, "#1565c0"));
    ASSERT_NE(scene.root(), nullptr) << scene.errors().toStdString();
    ASSERT_TRUE(scene.showWindow());
    auto *window = qobject_cast<QQuickWindow *>(scene.root());
    const QImage picture = window->grabWindow();
    test::keepScreenshot(picture, QStringLiteral("app-icons"));

    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        QRect drawn[2];
        for (const int size : {20, 48}) {
            SCOPED_TRACE(size);
            QQuickItem *icon = itemNamed(scene, name + u'@' + QString::number(size));
            ASSERT_NE(icon, nullptr);
            EXPECT_EQ(icon->width(), size);
            const QRect square = deviceArea(icon);
            const QRect around = deviceArea(icon, 4);
            const Ink ink = inkIn(picture.copy(around), kBlue);
            EXPECT_GE(ink.pixels, square.width() * square.height() / 20) << "too little of the icon drawn";
            EXPECT_GT(ink.solid, 0) << "nowhere in the asked colour";
            EXPECT_EQ(ink.stray, 0) << "pixels in another colour";
            EXPECT_TRUE(square.contains(ink.bounds.translated(around.topLeft())))
                << "drawn outside its square";
            drawn[size == 20 ? 0 : 1] = ink.bounds;
        }
        // Measured along the icon's longer side: a glyph a few pixels across (three dots in a
        // column) loses a pixel to rounding at the small size, which alone moves its ratio by 0.4.
        const auto longer = [](const QRect &r) { return std::max(r.width(), r.height()); };
        EXPECT_NEAR(double(longer(drawn[1])) / longer(drawn[0]), 48.0 / 20, 0.3);
    }
}

// Drawn at the screen's own pixels, not drawn small and scaled up: the icon
// on the window matches its vector drawn straight at the device size. The
// same test runs again on a screen of twice the density.
TEST(AppIcon, IsDrawnAtTheScreensPixelDensity)
{
    const QStringList names = {QStringLiteral("gavel"), QStringLiteral("visibility")};
    ChromeScene scene(iconGrid(names, {20, 36}, "#1565c0"));
    ASSERT_NE(scene.root(), nullptr) << scene.errors().toStdString();
    ASSERT_TRUE(scene.showWindow());
    auto *window = qobject_cast<QQuickWindow *>(scene.root());
    const qreal ratio = window->effectiveDevicePixelRatio();

    for (const QString &name : names) {
        for (const int size : {20, 36}) {
            SCOPED_TRACE(name.toStdString() + " at " + std::to_string(size) + ", pixel ratio "
                         + std::to_string(ratio));
            QQuickItem *icon = itemNamed(scene, name + u'@' + QString::number(size));
            ASSERT_NE(icon, nullptr);
            const QImage shown = grabItem(icon).convertToFormat(QImage::Format_RGB32);

            QImage mask(shown.size(), QImage::Format_ARGB32_Premultiplied);
            mask.fill(Qt::transparent);
            {
                QPainter painter(&mask);
                painter.setRenderHint(QPainter::Antialiasing);
                QSvgRenderer(QStringLiteral(":/qt/qml/NolderParvex/Ui/icons/") + name
                             + QStringLiteral(".svg"))
                    .render(&painter, QRectF(QPointF(0, 0), QSizeF(shown.size())));
                painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
                painter.fillRect(mask.rect(), kBlue);
            }
            QImage expected(shown.size(), QImage::Format_RGB32);
            expected.fill(kPage);
            QPainter(&expected).drawImage(0, 0, mask);

            double total = 0;
            int worst = 0;
            for (int y = 0; y < shown.height(); ++y) {
                for (int x = 0; x < shown.width(); ++x) {
                    const QColor a = shown.pixelColor(x, y);
                    const QColor b = expected.pixelColor(x, y);
                    const int off = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                              std::abs(a.blue() - b.blue())});
                    total += off;
                    worst = std::max(worst, off);
                }
            }
            EXPECT_LE(total / (shown.width() * shown.height()), 2.0) << "worst pixel off by " << worst;
        }
    }
}

// --- Names without an icon ------------------------------------------------------

// A name the module has no icon for leaves its square empty, and is told once
// to the diagnostics however many icons carry it and however often it comes
// back; an empty name is simply no icon.
TEST(AppIcon, ANameWithoutAnIconDrawsNothingAndIsReportedOnce)
{
    QStringList printed;
    const DebugPrintHook previous = setDebugPrintHook([&printed](const QString &line) { printed << line; });
    struct Case {
        const char *name;
        int reports;
    } const cases[] = {
        {"no_such_icon", 1},
        {"Login", 1},         // Material names are lower case
        {"open-in-new", 1},   // and joined by underscores
        {"../brand/logo", 1}, // never a path to another resource
        {"", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        printed.clear();
        const QByteArray name = c.name;
        ChromeScene scene("Window { width: 120; height: 60; color: \"white\"\n"
                          "AppIcon { objectName: \"first\"; x: 8; y: 8; name: \""
                          + name
                          + "\"; color: \"#1565c0\" }\n"
                            "AppIcon { objectName: \"second\"; x: 48; y: 8; name: \""
                          + name + "\"; color: \"#1565c0\" } }");
        ASSERT_NE(scene.root(), nullptr) << scene.errors().toStdString();
        ASSERT_TRUE(scene.showWindow());
        QQuickItem *first = itemNamed(scene, QStringLiteral("first"));
        QQuickItem *second = itemNamed(scene, QStringLiteral("second"));
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->width(), Theme::kIconSize) << "keeps its place in a layout";

        EXPECT_EQ(inkIn(grabItem(first, 4), kBlue).pixels, 0);
        EXPECT_EQ(inkIn(grabItem(second, 4), kBlue).pixels, 0);

        // Away to a real icon, which draws, and back again.
        first->setProperty("name", QStringLiteral("login"));
        EXPECT_GT(inkIn(grabItem(first), kBlue).solid, 0);
        first->setProperty("name", QString::fromLatin1(name));
        EXPECT_EQ(inkIn(grabItem(first, 4), kBlue).pixels, 0) << "the previous icon stayed";

        EXPECT_EQ(printed.size(), c.reports) << printed.join(u'\n').toStdString();
        if (c.reports > 0 && !printed.isEmpty()) {
            EXPECT_TRUE(printed.first().contains(QString::fromLatin1(name))) << printed.first().toStdString();
        }
    }
    setDebugPrintHook(previous);
}

// --- Changes --------------------------------------------------------------------

TEST(AppIcon, RedrawsWhenItsColourNameOrSizeChanges)
{
    ChromeScene scene(R"(Window { width: 120; height: 120; color: "white"
        AppIcon { objectName: "icon"; x: 8; y: 8; name: "login"; color: "#c62828" } })");
    ASSERT_NE(scene.root(), nullptr) << scene.errors().toStdString();
    ASSERT_TRUE(scene.showWindow());
    QQuickItem *icon = itemNamed(scene, QStringLiteral("icon"));
    ASSERT_NE(icon, nullptr);
    const QImage red = grabItem(icon);
    ASSERT_GT(inkIn(red, kRed).solid, 0);

    icon->setProperty("color", kBlue);
    const QImage blue = grabItem(icon);
    Ink ink = inkIn(blue, kBlue);
    EXPECT_GT(ink.solid, 0);
    EXPECT_EQ(ink.stray, 0) << "red left behind";

    icon->setProperty("name", QStringLiteral("menu"));
    const QImage menu = grabItem(icon);
    ink = inkIn(menu, kBlue);
    EXPECT_GT(ink.solid, 0);
    EXPECT_EQ(ink.stray, 0);
    EXPECT_NE(menu, blue) << "still the previous icon";

    icon->setProperty("size", 48);
    ink = inkIn(grabItem(icon), kBlue);
    EXPECT_EQ(icon->width(), 48);
    EXPECT_NEAR(double(ink.bounds.width()) / inkIn(menu, kBlue).bounds.width(), 2.0, 0.2)
        << "drawn at the old size";
}

// Left to itself an icon takes the theme's icon colour and size, and follows
// the theme when it changes. The whole set is kept as a picture per theme.
TEST(AppIcon, TakesTheThemesIconColourInEveryTheme)
{
    test::ManualSystemAppearance appearance;
    Theme *theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
    const QStringList names = listedIcons();
    QByteArray qml = iconGrid(names, {Theme::kIconSize}, nullptr);
    qml.replace("color: \"white\"", "color: Theme.scaffoldBackground");
    ChromeScene scene(qml);
    ASSERT_NE(scene.root(), nullptr) << scene.errors().toStdString();
    ASSERT_TRUE(scene.showWindow());
    auto *window = qobject_cast<QQuickWindow *>(scene.root());

    for (const test::ThemeVariant &variant : test::kFourThemes) {
        SCOPED_TRACE(variant.name);
        appearance.set(variant.dark, variant.highContrast);
        const QColor page = theme->scaffoldBackground();
        // A translucent icon colour shows as its blend with the page.
        const QColor shown = test::shownOver(theme->iconColor(), page);
        const QImage picture = window->grabWindow();
        test::keepScreenshot(picture, QStringLiteral("app-icons-%1").arg(QLatin1String(variant.name)));
        for (const QString &name : names) {
            SCOPED_TRACE(name.toStdString());
            QQuickItem *icon = itemNamed(scene, name + u'@' + QString::number(Theme::kIconSize));
            ASSERT_NE(icon, nullptr);
            EXPECT_EQ(icon->width(), theme->iconSize());
            const Ink ink = inkIn(picture.copy(deviceArea(icon)), shown, page);
            EXPECT_GT(ink.solid, 0) << "nowhere in the theme's icon colour";
            EXPECT_EQ(ink.stray, 0);
        }
    }
    appearance.set(false, false);
    theme->setSystemAppearance(nullptr);
}

} // namespace
} // namespace np
