#pragma once

#include "app/transient/transient_identity_cue.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// Every transient note runs under one content policy, and every capture
// document names the capture contract of that policy. A note whose turns
// are scrubbed on the device never trades documents with one whose turns
// may carry PHI, so a mismatch is refused wherever it shows up.
inline constexpr char kTransientDeidentifiedPolicy[] = "deidentified-v1";
inline constexpr char kTransientPhiPolicy[] = "aws-phi-v1";
inline constexpr char kTransientTurnsContract[] = "transient-turns-v1";
inline constexpr char kTransientTurnsPhiContract[] = "transient-turns-phi-v2";

// The capture contract of a content policy; FormatException "Transient
// content policy is unsupported" for any other policy.
QString transientCaptureContractForPolicy(const QString &contentPolicyVersion);

// Passes exactly the two capture contracts; anything else is FormatException
// "Transient capture version is unsupported".
void requireTransientCaptureVersion(const QString &captureContractVersion);

// The server's acknowledgement of ordered capture: where the next segment
// continues, the receipt that anchors what came before, and whether the
// captured conversation may be used.
struct TransientCaptureSnapshot {
    qint64 nextSequenceNo = 0;
    QString anchorReceipt;
    QString state;
    QString identityCue;
    QString captureContractVersion;

    // Whole or not at all: every refusal is the one FormatException "Capture
    // acknowledgement is incomplete".
    static TransientCaptureSnapshot fromJson(const nlohmann::ordered_json &json);
    // "captureComplete": true only when asked; the key is left out otherwise.
    nlohmann::ordered_json toJson(bool captureComplete = false) const;

    bool isReady() const;
    // Ready, and not waiting for the name that follows a spoken cue.
    bool isGeneratable() const;
    // The spoken words of the cue; FormatException "Capture identity cue is
    // invalid" for a key outside the table.
    QString identityPrefix() const;

    bool operator==(const TransientCaptureSnapshot &) const = default;
};

// A server-issued, presigned window of the medical conversation
// transcription stream.
struct TransientStreamWindow {
    QString streamSessionId;
    TransientCaptureSnapshot captureSnapshot;
    QString awsSessionId;
    qint64 windowIndex = 0;
    qint64 windowsRemaining = -1;
    qint64 activeCaptureRemainingMs = -1;
    qint64 nextSequenceNo = -1;
    QUrl url;
    QDateTime urlExpiresAt;
    QDateTime captureStopsAt;
    QDateTime finalResultExpiresAt;
    QString region;
    QString specialty;

    static constexpr qint64 kMaxWindows = 6;
    static constexpr qint64 kMaxActiveCaptureMs = 5'400'000;

    // The "data" of a stream-window reply. The window carries a credential
    // for a stream of patient speech, so it is checked before anything else
    // is read: FormatException "Transient stream response is unsafe" for the
    // destination and transport, then "Transient stream bounds are invalid"
    // for the counts and times, then the snapshot's own refusal.
    static TransientStreamWindow fromJson(const nlohmann::ordered_json &data);

    bool operator==(const TransientStreamWindow &) const = default;
};

// One speaker turn of a final result, as it is appended.
struct TransientSanitizedTurn {
    qint64 ordinal = 0;
    QString speaker;
    QString body;
    QList<TransientRedactionProvenance> redactions;

    // "ordinal", "speaker", "body", "redactions".
    nlohmann::ordered_json toJson() const;

    bool operator==(const TransientSanitizedTurn &) const = default;
};

// One final transcription result, scrubbed and ready to append.
struct TransientSegmentCandidate {
    QString awsResultId;
    qint64 sequenceNo = 0;
    qint64 activeStartMs = 0;
    qint64 activeEndMs = 0;
    QList<TransientSanitizedTurn> turns;
    QStringList clientPhiCategories; // sorted

    // Keys in the order the server reads them, always final.
    nlohmann::ordered_json toJson() const;

    bool operator==(const TransientSegmentCandidate &) const = default;
};

// The reply to appending final segments.
struct TransientAppendReceipt {
    TransientCaptureSnapshot captureSnapshot;
    qint64 captureActiveMs = 0;
    qint64 nextSequenceNo = 0;

    // The snapshot is required and read strictly.
    static TransientAppendReceipt fromJson(const nlohmann::ordered_json &data);

    bool operator==(const TransientAppendReceipt &) const = default;
};

} // namespace np
