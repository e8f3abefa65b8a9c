#pragma once

#include <QMetaType>
#include <QString>

namespace np {

// One clinical encounter of a patient, as routes pass it around. Only its
// identity lives here so far; the encounter service fills in the rest.
class Encounter {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)

public:
    QString id;

    bool operator==(const Encounter &other) const;
};

} // namespace np
