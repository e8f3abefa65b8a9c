#include "platform/desktop_text_scale.h"

#include "platform/desktop_portal_settings.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <algorithm>

namespace np {
namespace {

const QString kInterfaceNamespace = QStringLiteral("org.gnome.desktop.interface");
const QString kTextScalingFactor = QStringLiteral("text-scaling-factor");

// The key is a double; an integer from a portal that simplifies is the same
// number. Anything else (text that reads as a number included) is none.
std::optional<double> numericFactor(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

// One listening period over the shared reading. Everything runs on the
// thread of the reading (the window's), so the callback runs there too.
class PortalTextScaleSource final : public TextScaleSource {
public:
    explicit PortalTextScaleSource(DesktopTextScale *reading)
        : m_reading(reading)
    {
    }
    ~PortalTextScaleSource() override { Stop(); }

    bool Start(ChangeCallback onChange) override
    {
        if (m_reading.isNull() || m_reading->state() == DesktopTextScale::State::Unavailable)
            return false;
        QObject::disconnect(m_connection);
        m_connection = QObject::connect(m_reading, &DesktopTextScale::changed, m_reading,
                                        [onChange = std::move(onChange)] { onChange(); });
        return true;
    }

    std::optional<double> CurrentFactor() override
    {
        return m_reading.isNull() ? std::nullopt : m_reading->factor();
    }

    void Stop() override { QObject::disconnect(m_connection); }

private:
    QPointer<DesktopTextScale> m_reading;
    QMetaObject::Connection m_connection;
};

} // namespace

DesktopTextScale::DesktopTextScale(QObject *parent)
    : QObject(parent)
{
    m_portal = new DesktopPortalSettings(kInterfaceNamespace, {kTextScalingFactor}, this);
    connect(m_portal, &DesktopPortalSettings::valueChanged, this,
            [this](const QString &, const QVariant &value) {
                m_desktopFactor = numericFactor(value);
                m_state = State::Known;
                emit changed();
            });
    connect(m_portal, &DesktopPortalSettings::readFailed, this, [this](const QString &) {
        if (m_state != State::Reading)
            return;
        m_state = State::Unavailable;
        emit changed();
    });
    // Qt's window scale is part of the answer on X11.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        connect(screen, &QScreen::logicalDotsPerInchChanged, this, &DesktopTextScale::changed);
}

DesktopTextScale::~DesktopTextScale() = default;

std::optional<double> DesktopTextScale::factor() const
{
    if (!m_desktopFactor)
        return std::nullopt;
    return textFactorBeyondWindowScale(*m_desktopFactor, windowScaleFromDesktopDpi());
}

std::unique_ptr<TextScaleSource> DesktopTextScale::makeSource()
{
    return std::make_unique<PortalTextScaleSource>(this);
}

double windowScaleFromDesktopDpi()
{
    // Only the X11 platform turns the desktop's font resolution into a
    // device pixel ratio; on Wayland the ratio is the display's own scale,
    // which has nothing of the text factor in it.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return 1.0;
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return 1.0;
    double userScale = 1.0;
    bool ok = false;
    const double explicitScale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
    if (ok && explicitScale > 0)
        userScale = explicitScale;
    return screen->devicePixelRatio() / userScale;
}

double textFactorBeyondWindowScale(double desktopFactor, double windowScale)
{
    if (!(desktopFactor >= 1.0) || !(windowScale > 0))
        return desktopFactor;
    return std::max(1.0, desktopFactor / windowScale);
}

} // namespace np
