#pragma once

#include "foundation/encodable_value.h"
#include "foundation/event_sink.h"
#include "foundation/method_error.h"
#include "platform/text_scale_source.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace np {

class BinaryMessenger;

// The window's private message that brings a change of the text factor to
// the window thread; the generation of the listening period travels with it.
inline constexpr quint32 textScaleChangeMessage = 0x8000 + 42;

// Shared between the bridge and the change callbacks of its sources: the
// bridge owns it, callbacks keep only a weak reference, so a late callback
// from the system finds it gone instead of touching freed memory.
struct TextScaleDispatch {
    // Posts the change message for a generation; whether the post succeeded.
    using Poster = std::function<bool(quint64 generation)>;

    // Called by a source's change callback, on any thread: posts one change
    // message unless one is already on its way. The window thread reads the
    // newest factor when it handles that message, so the last value wins.
    void Notify();

    std::mutex lock; // guards the fields below; the poster is called with it held
    Poster poster;
    quint64 generation = 0;
    bool listening = false;
    bool pending = false;
};

// Serves the event channel "nolderparvex/windows_text_scale" on the window
// thread: while the application listens, the current factor at once and then
// every change, as a double, or the error event "text_scale_unavailable"
// while no usable factor is known. Nothing is sent twice in a row.
class TextScaleBridge {
public:
    using SourceFactory = std::function<std::unique_ptr<TextScaleSource>()>;
    // Sends one optional factor to the listener.
    using SinkCallback = std::function<void(std::optional<double> factor)>;

    TextScaleBridge(BinaryMessenger &messenger, SourceFactory factory);
    // Cancels, drops the kept sink and takes the channel's handler away, so
    // the channel no longer answers "listen" or "cancel".
    ~TextScaleBridge();
    TextScaleBridge(const TextScaleBridge &) = delete;
    TextScaleBridge &operator=(const TextScaleBridge &) = delete;

    bool Listen(SinkCallback sink);
    void Cancel();
    void EmitIfChanged();
    // The window-thread hook: consumes the change message (true) and sends
    // the factor when it belongs to the current listening period.
    bool HandleMessage(quint32 message, quint64 wParam);

    // The channel's listen and cancel callbacks.
    std::optional<MethodError> StreamListen(const EncodableValue &arguments, EventSink sink);
    std::optional<MethodError> StreamCancel(const EncodableValue &arguments);

    const std::shared_ptr<TextScaleDispatch> &dispatch() const { return m_dispatch; }

private:
    BinaryMessenger *m_messenger;
    QString m_channel;
    std::optional<EventSink> m_sink;
    SourceFactory m_factory;
    std::shared_ptr<TextScaleDispatch> m_dispatch;
    std::unique_ptr<TextScaleSource> m_source;
    SinkCallback m_sinkCallback;
    double m_lastSent = 0;
    bool m_lastSentAvailable = false;
    bool m_listening = false;
    bool m_sentBefore = false;
};

// The error of a listen that cannot start and the event of an unusable factor.
MethodError textScaleUnavailableError();

// A success event carrying the factor as a double, or the unavailable error event.
void SendTextScaleEvent(EventSink &sink, std::optional<double> factor);

// Queues the change message onto `window`'s thread; false when it cannot.
// The message reaches the bridge only while the bridge still exists.
bool PostTextScaleChange(QObject *window, const std::weak_ptr<TextScaleBridge> &bridge, quint64 generation);

// The bridge for `window` (an object on the window thread that lives as long
// as the process may deliver to it), with its dispatch posting to that
// window, serving the channel on `messenger`. The factory makes the source
// of each listening period; by default one over the desktop's text-scaling
// setting, read from now on. The caller is the only owner: the pointer is
// shared so that a change message already queued can tell the bridge is gone.
std::shared_ptr<TextScaleBridge> CreateTextScaleBridge(BinaryMessenger &messenger, QObject *window,
                                                       TextScaleBridge::SourceFactory factory = {});

} // namespace np
