#pragma once

#include "app/ambient/capture_calendar.h"
#include "app/transient/transient_capture_contract.h"

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// A transient note as the server keeps it: its text, template, capture
// progress, generation progress, conversion and deadlines. Read leniently
// (defaults for missing members) except for what decides how its capture is
// handled: the content policy, the capture acknowledgement and the capture
// calendar.
struct TransientNoteSession {
    QString id;
    QString status = QStringLiteral("draft");
    qint64 version = 1;
    std::optional<QString> encounterType;
    std::optional<QString> noteTemplate;
    std::optional<QString> specialty;
    std::optional<nlohmann::ordered_json> contentJson;
    std::optional<QString> rawText;
    QString lifecycleState = QStringLiteral("draft");
    qint64 captureActiveMs = 0;
    std::optional<CaptureCalendar> captureCalendar;
    std::optional<TransientCaptureSnapshot> captureSnapshot;
    QString contentPolicyVersion = QString::fromLatin1(kTransientDeidentifiedPolicy);
    bool hasCertifiedTranscript = false;
    qint64 streamWindowCount = 0;
    qint64 windowsRemaining = 6;
    qint64 generationSuccessCount = 0;
    QString generationStatus = QStringLiteral("not_started");
    bool contentFrozen = false;
    std::optional<QDateTime> expiresAt;
    std::optional<QDateTime> effectiveExpiresAt;
    std::optional<QDateTime> conversionDeadlineAt;
    std::optional<QString> convertedToNoteId;
    std::optional<QDateTime> serverNow;
    // The device's clock when the note was read: with serverNow, how far the
    // device's clock runs from the server's.
    QDateTime receivedAt;

    static constexpr qint64 kMaxActiveCaptureMs = 5'400'000;

    // FormatException "Transient content policy is invalid", "… is
    // unsupported", "Transient policy and capture version disagree",
    // "Transient capture policy changed", "Capture acknowledgement is
    // incomplete" or "Unsupported capture calendar evidence".
    // `receivedAt` defaults to the clock's current time.
    static TransientNoteSession fromJson(const nlohmann::ordered_json &json,
                                         std::optional<QDateTime> receivedAt = std::nullopt);

    // The capture contract that belongs to the note's content policy.
    QString captureContractVersion() const;
    bool permitsPhi() const;
    // The server's clock at the device's `now`, carried forward from
    // serverNow; the device's own without it.
    QDateTime currentServerTimeAt(const QDateTime &now) const;
    // Deleted by the server once its deadline has passed the server's clock:
    // judged by the device's alone, a clock running fast would show a live
    // note as gone and end its capture before the finals are acknowledged.
    bool isExpiredAt(const QDateTime &now) const;
    bool isUsableDraft() const;
    bool isConversionStaged() const;
    // Still a draft with room for more capture: not frozen, never generated,
    // under 90 minutes and with a window left.
    bool canCapture() const;
};

} // namespace np
