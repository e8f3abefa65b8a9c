#pragma once

#include <QString>

#include <optional>

namespace np {

// A date of birth for display, "MM/dd/yyyy" in local time. Blank input gives
// the placeholder; anything that is not an ISO-8601 date or date-time comes
// back unchanged, so the user still sees what the record holds.
QString formatDob(const std::optional<QString> &text, const QString &placeholder = QStringLiteral("N/A"));

} // namespace np
