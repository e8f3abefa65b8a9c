#pragma once

#include "app/dictation/dictation_transcript_event.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

namespace np {

// One stream window issued by the server. `url` is presigned: it is a
// credential and never reaches a log.
struct DictationStreamSession {
    QString sessionId;
    QString awsSessionId;
    QUrl url;
    QDateTime urlExpiresAt;    // UTC; no new connection after this
    QDateTime streamExpiresAt; // UTC; the end of the window
    QString region;

    bool operator==(const DictationStreamSession &) const = default;
};

// The controllers switch on the position: keep the order.
enum class DictationTransportEventType {
    connected,
    transcript,
    idleClose,
    limitExceeded,
    authorizationFailure,
    signingFailure,
    error,
    closed,
};

struct DictationTransportEvent {
    DictationTransportEventType type = DictationTransportEventType::closed;
    std::optional<DictationTranscriptEvent> transcript; // only for `transcript`
    std::optional<QString> safeCode;                    // only for `error`

    bool operator==(const DictationTransportEvent &) const = default;
};

} // namespace np
