#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace np {

// The one way a failure becomes text on a screen: the typed error's safe
// message, else a fixed sentence chosen by the kind of failure. Never the
// error's own text.
QString sanitizeErrorForDisplay(const std::exception_ptr &error,
                                const std::optional<QString> &context = std::nullopt);
QString sanitizeErrorForDisplay(const std::exception &error,
                                const std::optional<QString> &context = std::nullopt);

// What every screen says when the session expired under the person using it
// and they must sign in again: "Session expired. Please log in again."
QString sessionExpiredDisplayText();

} // namespace np
