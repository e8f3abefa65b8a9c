#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace np {

// A date of birth for display, "MM/dd/yyyy" in local time. Blank input gives
// the placeholder; anything that is not an ISO-8601 date or date-time comes
// back unchanged, so the user still sees what the record holds.
QString formatDob(const std::optional<QString> &text, const QString &placeholder = QStringLiteral("N/A"));

// formatDob for a whole list at once: each distinct date-time is worked out
// once, since its local date needs the time zone. Meant for one pass over
// one list: the local time zone is taken as it was at the first use.
class DobFormatter {
public:
    QString operator()(const std::optional<QString> &text,
                       const QString &placeholder = QStringLiteral("N/A"));

private:
    QHash<QString, QString> m_shown;
};

} // namespace np
