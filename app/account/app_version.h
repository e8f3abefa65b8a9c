#pragma once

#include <QString>

namespace np {

// Orders two version texts of the form 1.2.3+45: by the dot-separated
// numbers first (a missing or unreadable part counts as 0), then by the
// build number after "+". Gives -1, 0 or 1.
int compareAppVersions(const QString &left, const QString &right);

// The running version as the labels and version governance show it: the
// version with "+" and the build number, unless the version already carries
// one or there is none.
QString formatAppVersionFromPackageInfo(const QString &buildNumber, const QString &version);

} // namespace np
