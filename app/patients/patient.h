#pragma once

#include <QMetaType>
#include <QString>

namespace np {

// The patient record as routes and pages pass it around. Only the identity
// of the record lives here so far; the roster service fills in the rest.
class Patient {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)

public:
    QString id;
    QString name;

    bool operator==(const Patient &other) const;
};

} // namespace np
