/*
 * Keeps a theme's text scale in step with the factor that the text-scale events report. onValue()
 * stores the latest factor and apply() writes it to the theme, using 1.0 for none. setTheme()
 * calls apply() as well, so theme and factor may arrive in either order.
 */
#include "app/shell/windows_text_scale_view_model.h"

#include "app/ui/qml_provider_container.h"
#include "app/ui/theme.h"
#include "foundation/provider_container.h"

namespace np {

WindowsTextScaleViewModel::WindowsTextScaleViewModel(QObject *parent)
    : QObject(parent)
{
}

WindowsTextScaleViewModel::~WindowsTextScaleViewModel()
{
    // Closed first, because the listener captures this object.
    m_subscription.close();
    if (m_factor && !m_theme.isNull())
        m_theme->setTextScale(1.0);
}

void WindowsTextScaleViewModel::setTheme(Theme *theme)
{
    if (theme == m_theme)
        return;
    // apply() reaches only the current theme, so the one being left is put back here.
    if (!m_theme.isNull() && m_factor)
        m_theme->setTextScale(1.0);
    m_theme = theme;
    apply();
    emit themeChanged();
}

void WindowsTextScaleViewModel::listenTo(WindowsTextScaleEvents &events)
{
    // The new listener joins before the assignment closes the old subscription, so listening again
    // on the same events does not stop and restart the channel.
    m_subscription = events.listen([this](std::optional<double> factor) { onValue(factor); });
}

void WindowsTextScaleViewModel::classBegin() {}

void WindowsTextScaleViewModel::componentComplete()
{
    ProviderContainer *container = qmlProviderContainer(this);
    if (container == nullptr)
        return;
    // Held here too, so the events outlive this listening whatever the container does first.
    m_events = container->read(windowsTextScaleEventsProvider);
    listenTo(*m_events);
}

void WindowsTextScaleViewModel::onValue(std::optional<double> factor)
{
    // The same factor again changes nothing, so nothing is laid out again.
    if (factor == m_factor)
        return;
    m_factor = factor;
    apply();
    emit factorChanged();
}

void WindowsTextScaleViewModel::apply()
{
    if (!m_theme.isNull())
        m_theme->setTextScale(m_factor.value_or(1.0));
}

} // namespace np
