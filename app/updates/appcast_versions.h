#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace np {

// The newest version an appcast body names: every value of
// sparkle:version="..." (at least one character between the quotes), trimmed,
// blank ones skipped, the highest by compareAppVersions (the first of equal
// ones). None when the body names no version.
std::optional<QString> newestAppcastVersion(const QByteArray &body);

} // namespace np
