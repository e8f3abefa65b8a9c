#pragma once

#include "platform/platform_export.h"

#include <QObject>

namespace np {

// The operating system's appearance settings that the application's theme
// follows: a dark preference and the accessibility high-contrast mode.
class NP_PLATFORM_EXPORT SystemAppearance : public QObject {
    Q_OBJECT
public:
    explicit SystemAppearance(QObject *parent = nullptr);
    ~SystemAppearance() override;

    virtual bool isDark() const = 0;
    virtual bool isHighContrast() const = 0;

signals:
    // Emitted once for each change of either value, never when nothing changed.
    void changed();
};

} // namespace np
