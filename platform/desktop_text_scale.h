#pragma once

#include "platform/platform_export.h"
#include "platform/text_scale_source.h"

#include <QObject>

#include <memory>
#include <optional>

namespace np {

class DesktopPortalSettings;

// The desktop's text-scaling factor ("text-scaling-factor" of
// "org.gnome.desktop.interface") through the freedesktop settings portal,
// read without blocking when this is made and followed from then on, so a
// listener that starts later has the factor at once.
//
// On X11 the desktop also folds this factor into Xft.dpi, from which Qt
// scales the whole window; that share is taken out (see
// textFactorBeyondWindowScale), so text is never enlarged twice.
class NP_PLATFORM_EXPORT DesktopTextScale : public QObject {
    Q_OBJECT
public:
    enum class State { Reading, Known, Unavailable };

    explicit DesktopTextScale(QObject *parent = nullptr);
    ~DesktopTextScale() override;

    // Unavailable once the portal has no answer (no bus, no portal, no such
    // key); a value signalled later makes it known again.
    State state() const { return m_state; }
    // The desktop's own setting, as the portal reported it; none unless it
    // is a number.
    std::optional<double> desktopFactor() const { return m_desktopFactor; }
    // What the application must add to what Qt already draws.
    std::optional<double> factor() const;

    // A source over this reading, for one listening period; it fails to
    // start once the setting is known to be unavailable.
    std::unique_ptr<TextScaleSource> makeSource();

signals:
    // The setting, its availability or the window's scale changed.
    void changed();

private:
    DesktopPortalSettings *m_portal = nullptr;
    State m_state = State::Reading;
    std::optional<double> m_desktopFactor;
};

// The scale Qt takes from the desktop's font resolution for every window: on
// X11, Xft.dpi / 96 (the screen's device pixel ratio less QT_SCALE_FACTOR,
// which is the user's own whole-window scale); 1 elsewhere.
NP_PLATFORM_EXPORT double windowScaleFromDesktopDpi();

// The text factor left to apply when Qt already scales the whole window by
// `windowScale` because of it: at least 1 when the desktop factor is 1 or
// more (a window already that large needs no more), the desktop factor
// itself below 1, so it still reads as outside the usable range.
NP_PLATFORM_EXPORT double textFactorBeyondWindowScale(double desktopFactor, double windowScale);

} // namespace np
