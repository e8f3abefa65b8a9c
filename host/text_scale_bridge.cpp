/*
 * Forwards changes of the desktop's text factor to the application's event stream. A source
 * reports a change on any thread to TextScaleDispatch, which queues one message carrying the
 * current generation; the window thread then checks that generation, reads the newest factor and
 * sends it if it differs from the last one. The dispatch's fields are shared under its lock, while
 * the bridge's own members have none and belong to the window thread. Listening starts with a full
 * cancel, so one source and one sink are active at a time.
 */
#include "host/text_scale_bridge.h"

#include "foundation/binary_messenger.h"
#include "foundation/event_channel.h"
#include "foundation/host_channel_names.h"
#include "platform/desktop_text_scale.h"

#include <QPointer>

namespace np {

void TextScaleDispatch::Notify()
{
    const std::lock_guard guard(lock);
    if (!listening || pending)
        return;
    bool posted = false;
    try {
        // The poster runs with the lock held, so it must queue the message and not handle it
        // directly: HandleMessage takes the same lock. A missing poster counts as a failed post.
        posted = poster && poster(generation);
    } catch (...) {
        // A post that fails leaves pending clear, so the next change tries again.
        posted = false;
    }
    pending = posted;
}

TextScaleBridge::TextScaleBridge(BinaryMessenger &messenger, SourceFactory factory)
    : m_messenger(&messenger)
    , m_channel(windowsTextScaleChannel)
    , m_factory(std::move(factory))
    , m_dispatch(std::make_shared<TextScaleDispatch>())
{
}

TextScaleBridge::~TextScaleBridge()
{
    Cancel();
    m_sink.reset();
    // The handlers set by CreateTextScaleBridge hold a plain pointer to this bridge, so they have
    // to go before it does.
    EventChannel(*m_messenger, m_channel).setStreamHandler({});
    const std::lock_guard guard(m_dispatch->lock);
    m_dispatch->poster = {};
}

bool TextScaleBridge::Listen(SinkCallback sink)
{
    Cancel();
    m_sinkCallback = std::move(sink);
    {
        // Opened before the source starts, so a change reported during Start is queued rather than
        // lost.
        const std::lock_guard guard(m_dispatch->lock);
        ++m_dispatch->generation;
        m_dispatch->listening = true;
        m_dispatch->pending = false;
    }
    m_source = m_factory ? m_factory() : nullptr;
    const bool started = m_source && m_source->Start([weak = std::weak_ptr<TextScaleDispatch>(m_dispatch)] {
        if (const auto dispatch = weak.lock())
            dispatch->Notify();
    });
    if (!started) {
        Cancel();
        m_sinkCallback = {};
        return false;
    }
    m_listening = true;
    // Cancel reset the record of what was sent, so this first event goes out even when no factor
    // is available.
    EmitIfChanged();
    return true;
}

void TextScaleBridge::Cancel()
{
    {
        // Closed before the source is stopped, so late callbacks drop out in Notify. The lock is
        // released before Stop, which lets a callback waiting for it finish.
        const std::lock_guard guard(m_dispatch->lock);
        m_dispatch->listening = false;
        m_dispatch->pending = false;
        // Makes queued messages stale. The first listen runs at generation 2, a cancel makes it 3
        // and the next listen runs at 5, so a message carrying 2 is ignored.
        ++m_dispatch->generation;
    }
    m_listening = false;
    if (m_source) {
        m_source->Stop();
        m_source.reset();
    }
    m_sinkCallback = {};
    m_lastSent = 0;
    m_lastSentAvailable = false;
    m_sentBefore = false;
}

// Readings of 1.25, 1.25, none, none, 1.25 send three events: the factor, the error and the factor
// again. A reading that throws or is unusable counts as none.
void TextScaleBridge::EmitIfChanged()
{
    std::optional<double> factor;
    try {
        factor = m_source ? m_source->CurrentFactor() : std::nullopt;
    } catch (...) {
        factor = std::nullopt;
    }
    if (factor && !isUsableTextScaleFactor(*factor))
        factor = std::nullopt;
    if (m_sentBefore) {
        if (!factor && !m_lastSentAvailable)
            return;
        if (factor && m_lastSentAvailable && *factor == m_lastSent)
            return;
    }
    m_sentBefore = true;
    m_lastSentAvailable = factor.has_value();
    m_lastSent = factor.value_or(0);
    if (m_sinkCallback)
        m_sinkCallback(factor);
}

bool TextScaleBridge::HandleMessage(quint32 message, quint64 wParam)
{
    if (message != textScaleChangeMessage)
        return false;
    std::unique_lock guard(m_dispatch->lock);
    if (m_dispatch->listening && m_dispatch->pending && wParam == m_dispatch->generation) {
        // Cleared before the factor is read, so a change that arrives during the reading queues
        // another message.
        m_dispatch->pending = false;
        guard.unlock();
        // False while Listen is still starting the source; Listen sends the factor itself once
        // that has succeeded.
        if (m_listening)
            EmitIfChanged();
    }
    return true;
}

std::optional<MethodError> TextScaleBridge::StreamListen(const EncodableValue &, EventSink sink)
{
    m_sink.reset();
    // Stored before Listen, which sends the first event through it before returning.
    m_sink.emplace(std::move(sink));
    const bool listening = Listen([this](std::optional<double> factor) {
        if (m_sink)
            SendTextScaleEvent(*m_sink, factor);
    });
    if (!listening) {
        m_sink.reset();
        return textScaleUnavailableError();
    }
    return std::nullopt;
}

std::optional<MethodError> TextScaleBridge::StreamCancel(const EncodableValue &)
{
    Cancel();
    m_sink.reset();
    return std::nullopt;
}

MethodError textScaleUnavailableError()
{
    return {
        QStringLiteral("text_scale_unavailable"), QStringLiteral("System text scale is unavailable."), {}};
}

void SendTextScaleEvent(EventSink &sink, std::optional<double> factor)
{
    if (factor)
        sink.success(EncodableValue(*factor));
    else
        sink.error(textScaleUnavailableError());
}

bool PostTextScaleChange(QObject *window, const std::weak_ptr<TextScaleBridge> &bridge, quint64 generation)
{
    if (window == nullptr)
        return false;
    return QMetaObject::invokeMethod(
        window,
        [bridge, generation] {
            // Locking on the window thread keeps the bridge alive until the message has been
            // handled.
            if (const auto alive = bridge.lock())
                alive->HandleMessage(textScaleChangeMessage, generation);
        },
        Qt::QueuedConnection);
}

std::shared_ptr<TextScaleBridge> CreateTextScaleBridge(BinaryMessenger &messenger, QObject *window,
                                                       TextScaleBridge::SourceFactory factory)
{
    if (!factory) {
        // Read from now on, so the first listen has the factor at once.
        auto reading = std::make_shared<DesktopTextScale>();
        // The factory shares ownership of the reading, which therefore lasts across listening
        // periods.
        factory = [reading] { return reading->makeSource(); };
    }
    auto bridge = std::make_shared<TextScaleBridge>(messenger, std::move(factory));
    {
        const std::lock_guard guard(bridge->dispatch()->lock);
        // The bridge owns the dispatch and the dispatch owns this poster, so a shared pointer here
        // would form a cycle and the bridge would never be destroyed.
        bridge->dispatch()->poster = [target = QPointer<QObject>(window),
                                      weak = std::weak_ptr<TextScaleBridge>(bridge)](quint64 generation) {
            return PostTextScaleChange(target.data(), weak, generation);
        };
    }
    TextScaleBridge *served = bridge.get();
    EventChannel(messenger, QString(windowsTextScaleChannel))
        .setStreamHandler({
            [served](const EncodableValue &arguments, EventSink sink) {
                return served->StreamListen(arguments, std::move(sink));
            },
            [served](const EncodableValue &arguments) { return served->StreamCancel(arguments); },
        });
    return bridge;
}

} // namespace np
