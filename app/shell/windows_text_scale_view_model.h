#pragma once

#include "app/shell/windows_text_scale_events.h"
#include "app/ui/theme.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace np {

// The logic of the text-scale wrapper outermost around the navigator: it
// listens to the desktop's text-scale factor from the first build on and
// puts the latest one on the theme's type scale, which every text reads, so
// it reaches every page and dialog. With no factor the theme keeps its own
// sizes. Reads its engine's container; without one it does nothing.
class WindowsTextScaleViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The theme whose type scale follows the factor.
    Q_PROPERTY(np::Theme *theme READ theme WRITE setTheme NOTIFY themeChanged)
    // The current factor, undefined while there is none.
    Q_PROPERTY(QVariant factor READ factor NOTIFY factorChanged)

public:
    explicit WindowsTextScaleViewModel(QObject *parent = nullptr);
    // Stops listening and gives the theme its own sizes back.
    ~WindowsTextScaleViewModel() override;

    Theme *theme() const { return m_theme; }
    void setTheme(Theme *theme);
    QVariant factor() const { return m_factor ? QVariant(*m_factor) : QVariant(); }

    // Listens on `events` (replacing any earlier listening); what QML does
    // through the container, and what a test does by hand.
    void listenTo(WindowsTextScaleEvents &events);

    void classBegin() override;
    void componentComplete() override;

signals:
    void themeChanged();
    void factorChanged();

private:
    void onValue(std::optional<double> factor);
    void apply();

    QPointer<Theme> m_theme;
    std::shared_ptr<WindowsTextScaleEvents> m_events;
    WindowsTextScaleEvents::Subscription m_subscription;
    std::optional<double> m_factor;
};

} // namespace np
