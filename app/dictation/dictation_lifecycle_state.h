#pragma once

#include "app/dictation/dictation_formatted_draft.h"

#include <QString>

#include <chrono>
#include <optional>

namespace np {

// The workspace card switches on the position: keep the order.
enum class DictationLifecycleStatus {
    idle,
    preparing,
    capturing,
    reconnecting,
    pausing,
    paused,
    review,
    signing,
    signed_, // "signed" is a keyword
    requiresResume,
    error,
};

// The status's own name ("idle", "requiresResume", "signed", ...).
QString toString(DictationLifecycleStatus status);

// What one live dictation shows at one moment. Immutable: every change is a
// new value made with copyWith.
struct DictationLifecycleState {
    // Each field given replaces the old one; a clear flag empties its field
    // even when a value for it is given too.
    struct Change {
        std::optional<DictationLifecycleStatus> status;
        std::optional<QString> noteId;
        std::optional<QString> sessionId;
        std::optional<std::chrono::milliseconds> elapsed;
        std::optional<QString> partialText;
        std::optional<DictationFormattedDraft> formattedDraft;
        std::optional<QString> noteAttested;
        std::optional<bool> warnedAtTwelveMinutes;
        std::optional<bool> requiresResume;
        std::optional<QString> errorCode;
        std::optional<bool> hasUnsavedDraft;
        std::optional<bool> isSavingDraft;
        std::optional<QString> draftSaveErrorCode;
        bool clearSessionId = false;
        bool clearError = false;
        bool clearDraftSaveError = false;
    };

    DictationLifecycleStatus status = DictationLifecycleStatus::idle;
    std::optional<QString> noteId;
    std::optional<QString> sessionId;
    // Dictated time on the whole timeline, gaps included.
    std::chrono::milliseconds elapsed{0};
    QString partialText;
    std::optional<DictationFormattedDraft> formattedDraft;
    // The exact text the clinician will sign; the formatted draft's text
    // whenever there is one.
    QString noteAttested;
    bool warnedAtTwelveMinutes = false;
    bool requiresResume = false;
    std::optional<QString> errorCode;
    bool hasUnsavedDraft = false;
    bool isSavingDraft = false;
    std::optional<QString> draftSaveErrorCode;

    DictationLifecycleState copyWith(const Change &change) const;
    // Preparing, capturing, reconnecting or pausing: the page may not be left.
    bool isActive() const;

    bool operator==(const DictationLifecycleState &) const = default;
};

} // namespace np
