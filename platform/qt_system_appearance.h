#pragma once

#include "platform/system_appearance.h"

#include <optional>

class QEvent;

namespace np {

class DesktopPortalSettings;

// The system appearance as this machine reports it. Qt 6.4 has no colour
// scheme API, so on Linux the desktop portal's colour-scheme preference
// decides when it states one, and otherwise the application palette does (a
// dark window colour means a dark desktop); high contrast comes only from the
// portal's contrast key. On Windows both come from the system settings. The
// values are re-read whenever the application palette changes.
class NP_PLATFORM_EXPORT QtSystemAppearance : public SystemAppearance {
    Q_OBJECT
public:
    enum class Portal { Ask, DoNotAsk };

    explicit QtSystemAppearance(Portal portal = Portal::Ask, QObject *parent = nullptr);
    ~QtSystemAppearance() override;

    bool isDark() const override { return m_dark; }
    bool isHighContrast() const override { return m_highContrast; }

    // The portal's answers, public so they can be fed by hand where no portal
    // runs. Colour scheme: 0 no preference, 1 dark, 2 light; contrast: 1 high.
    void setPortalColorScheme(uint value);
    void setPortalContrast(uint value);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void update();
    bool deriveDark() const;
    bool deriveHighContrast() const;

    std::optional<uint> m_portalColorScheme;
    std::optional<uint> m_portalContrast;
    DesktopPortalSettings *m_portal = nullptr;
    bool m_dark = false;
    bool m_highContrast = false;
};

} // namespace np
