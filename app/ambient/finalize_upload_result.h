#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace np {

// The outcome of a legacy upload, which never throws: success, or a message
// a user may see and, when the server gave one, its reference for support.
struct FinalizeUploadResult {
    bool success = false;
    std::optional<QString> message;
    std::optional<QString> referenceId;

    static FinalizeUploadResult succeeded() { return {true, std::nullopt, std::nullopt}; }
    static FinalizeUploadResult failed(QString message, std::optional<QString> referenceId = std::nullopt)
    {
        return {false, std::move(message), std::move(referenceId)};
    }
};

} // namespace np
