/*
 * Holds the current theme and republishes it whenever the schemes, the system appearance or the
 * text scale change. Each of these inputs is stored first, then rebuild() derives the whole theme
 * from all of them, and themeChanged tells the bindings. The same signal makes the theme rewrite
 * the Material colours of the registered targets. One instance is shared through a guarded global
 * pointer that both C++ and the QML factory read.
 */
#include "app/ui/theme.h"

#include "app/ui/app_typography.h"
#include "foundation/debug_print.h"
#include "platform/system_appearance.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>

namespace np {
namespace {

// The theme of the application, made once by install() and owned by the
// application object; QML's singleton factory hands out this one.
QPointer<Theme> g_installedTheme;

} // namespace

// m_schemes is declared before m_theme in the class, so it is already initialised when
// buildAppTheme reads it; swapping the declarations would break this.
Theme::Theme(QObject *parent)
    : QObject(parent)
    , m_schemes(SeedColorSchemes::compiledIn())
    , m_theme(buildAppTheme(Brightness::Light, false, m_schemes))
{
    connect(this, &Theme::themeChanged, this, [this] {
        // Entries with a dead target or scope go before the writes below, which need both. A scope
        // left without its target is deleted here, since its parent is the theme and it would
        // otherwise stay as long as the theme does.
        std::erase_if(m_styledTargets, [](const StyledTarget &styled) {
            if (!styled.target.isNull() && !styled.materialScope.isNull())
                return false;
            if (!styled.materialScope.isNull())
                styled.materialScope->deleteLater();
            return true;
        });
        for (const StyledTarget &styled : m_styledTargets)
            writeMaterialStyle(styled);
    });
}

Theme::~Theme() = default;

Theme *Theme::install(const QString &dataDir, SystemAppearance *appearance)
{
    AppTypography::install(dataDir);
    return installColours(dataDir, appearance);
}

Theme *Theme::installColours(const QString &dataDir, SystemAppearance *appearance)
{
    QPointer<Theme> &theme = g_installedTheme;
    // A repeated call updates the existing theme instead of replacing it, so pointers and bindings
    // to it stay good. The application object must already exist to become the parent.
    if (theme.isNull())
        theme = new Theme(QCoreApplication::instance());
    theme->setSchemes(SeedColorSchemes::load(dataDir));
    theme->setSystemAppearance(appearance);
    return theme;
}

Theme *Theme::installed()
{
    return g_installedTheme;
}

Theme *Theme::create(QQmlEngine *qmlEngine, QJSEngine *jsEngine)
{
    Q_UNUSED(qmlEngine)
    Q_UNUSED(jsEngine)
    if (Theme *theme = g_installedTheme) {
        // Shared by every engine and owned by the application, never by QML.
        QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
        return theme;
    }
    // Without a parent or an explicit ownership setting, this instance belongs to the engine that
    // asked for it.
    return new Theme(nullptr);
}

void Theme::setSchemes(SeedColorSchemes schemes)
{
    m_schemes = std::move(schemes);
    rebuild();
    emit themeChanged();
}

void Theme::setSystemAppearance(SystemAppearance *appearance)
{
    // Without this, a replaced appearance would go on triggering rebuilds. On the first call the
    // connection is empty and disconnecting it does nothing.
    disconnect(m_appearanceConnection);
    m_appearance = appearance;
    if (appearance != nullptr) {
        m_appearanceConnection = connect(appearance, &SystemAppearance::changed, this, [this] {
            // Saved before rebuild() overwrites m_theme, so a change that alters neither value
            // does not make every binding re-evaluate.
            const Brightness before = m_theme.brightness;
            const bool highContrastBefore = m_theme.highContrast;
            rebuild();
            if (m_theme.brightness != before || m_theme.highContrast != highContrastBefore)
                emit themeChanged();
        });
    }
    rebuild();
    emit themeChanged();
}

// Starts from unscaled styles each time, so factors never compound: 1.25 followed by 1.5 gives
// 1.5, not 1.875. It emits nothing; callers signal afterwards. An appearance that has been
// destroyed reads as null and gives the light theme.
void Theme::rebuild()
{
    const bool dark = !m_appearance.isNull() && m_appearance->isDark();
    const bool highContrast = !m_appearance.isNull() && m_appearance->isHighContrast();
    m_theme = buildAppTheme(dark ? Brightness::Dark : Brightness::Light, highContrast, m_schemes);
    if (m_textScale != 1.0) {
        m_theme.textTheme = m_theme.textTheme.scaled(m_textScale);
        m_theme.primaryTextTheme = m_theme.primaryTextTheme.scaled(m_textScale);
    }
}

void Theme::setTextScale(qreal factor)
{
    // Written as a negated comparison so that NaN is rejected along with zero and negative
    // factors.
    if (!(factor > 0) || factor == m_textScale)
        return;
    m_textScale = factor;
    rebuild();
    emit themeChanged();
}

void Theme::applyMaterialStyle(QObject *target)
{
    // An object not created by QML has no engine of its own, hence the second attempt with the
    // theme's.
    QQmlEngine *engine = qmlEngine(target);
    if (engine == nullptr)
        engine = qmlEngine(this);
    applyMaterialStyle(target, engine);
}

void Theme::applyMaterialStyle(QObject *target, QQmlEngine *engine)
{
    if (target == nullptr || engine == nullptr)
        return;
    // A target that is already registered is only written again; a second entry would repeat its
    // writes on every theme change.
    for (const StyledTarget &styled : m_styledTargets) {
        if (styled.target == target && !styled.materialScope.isNull()) {
            writeMaterialStyle(styled);
            return;
        }
    }
    // Qt 6.4 keeps the Material attached type private; a QML context that
    // imports the style resolves "Material.theme" on any object instead.
    QQmlComponent component(engine);
    component.setData("import QtQml\nimport QtQuick.Controls.Material\nQtObject {}\n", QUrl());
    QObject *scope = component.create();
    if (scope == nullptr) {
        debugPrint(QStringLiteral("Theme: the Material style is not available"));
        return;
    }
    // The theme, as parent, deletes the scope; C++ ownership keeps the JavaScript garbage
    // collector from doing so earlier.
    QJSEngine::setObjectOwnership(scope, QJSEngine::CppOwnership);
    scope->setParent(this);
    m_styledTargets.push_back({target, scope});
    writeMaterialStyle(m_styledTargets.back());
}

void Theme::writeMaterialStyle(const StyledTarget &styled) const
{
    QQmlContext *context = qmlContext(styled.materialScope);
    // Each property is resolved by name through the scope's context, and a failure is logged
    // without stopping the remaining writes.
    const auto write = [&](const char *name, const QVariant &value) {
        QQmlProperty property(styled.target, QLatin1String(name), context);
        if (!property.isValid() || !property.write(value))
            debugPrint(QStringLiteral("Theme: could not set ") + QLatin1String(name));
    };
    write("Material.theme", materialTheme());
    write("Material.primary", primary());
    write("Material.accent", primary());
    write("Material.background", scaffoldBackground());
    write("Material.foreground", onSurface());
}

QFont Theme::titleLargeEmphasized() const
{
    // The getter returns a copy, so the heavier weight does not reach the theme's own titleLarge.
    QFont font = titleLarge();
    font.setWeight(QFont::Bold);
    return font;
}

QFont Theme::bodyMediumEmphasized() const
{
    QFont font = bodyMedium();
    font.setWeight(QFont::DemiBold);
    return font;
}

qreal Theme::lineHeight(const QString &style) const
{
    // The emphasized fonts change only the weight, so they share the line height of their base
    // style. All heights come from the current theme and so include the text scale.
    if (style == QLatin1String("titleLargeEmphasized"))
        return m_theme.textTheme.titleLarge.lineHeight;
    if (style == QLatin1String("bodyMediumEmphasized"))
        return m_theme.textTheme.bodyMedium.lineHeight;
    for (const AppTextTheme::Style &entry : AppTextTheme::styles()) {
        if (style == QLatin1String(entry.name))
            return (m_theme.textTheme.*(entry.member)).lineHeight;
    }
    return 0;
}

} // namespace np
