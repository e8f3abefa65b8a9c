#pragma once

#include <QMetaType>
#include <QString>

namespace np {

// The signed-in user as routes pass it around. Only what identifies the
// user lives here so far; the sign-in documents fill in the rest.
class User {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString email MEMBER email)
    Q_PROPERTY(QString name MEMBER name)

public:
    QString id;
    QString email;
    QString name;

    bool operator==(const User &other) const;
};

} // namespace np
