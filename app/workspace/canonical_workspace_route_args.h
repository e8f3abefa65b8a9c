#pragma once

#include <QMetaType>
#include <QString>

namespace np {

// What the clinical note workspace page is opened with: the note and the
// patient and encounter it belongs to.
class CanonicalWorkspaceRouteArgs {
    Q_GADGET
    Q_PROPERTY(QString noteId MEMBER noteId)
    Q_PROPERTY(QString patientId MEMBER patientId)
    Q_PROPERTY(QString encounterId MEMBER encounterId)

public:
    QString noteId;
    QString patientId;
    QString encounterId;

    bool operator==(const CanonicalWorkspaceRouteArgs &other) const;
};

} // namespace np
