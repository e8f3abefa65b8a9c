#pragma once

#include "app/shell/auth_state_view_model.h"

#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace np {

// Whether a guarded page may be shown in the current account mode, and
// what to show instead when it may not.
class AccountPersonaGuardViewModel : public np::AuthStateViewModel {
    Q_OBJECT
    QML_ELEMENT
    // Wire texts of the personas that may see the page ("hcp").
    Q_PROPERTY(QStringList allowedPersonas READ allowedPersonas WRITE setAllowedPersonas NOTIFY changed)
    Q_PROPERTY(bool pageAllowed READ pageAllowed NOTIFY changed)
    Q_PROPERTY(QString unavailableTitle READ unavailableTitle NOTIFY changed)
    Q_PROPERTY(QString unavailableMessage READ unavailableMessage NOTIFY changed)
    Q_PROPERTY(QString unavailableRoute READ unavailableRoute NOTIFY changed)

public:
    explicit AccountPersonaGuardViewModel(QObject *parent = nullptr);

    QStringList allowedPersonas() const { return m_allowed; }
    void setAllowedPersonas(const QStringList &personas);

    bool pageAllowed() const;
    QString unavailableTitle() const;
    QString unavailableMessage() const;
    QString unavailableRoute() const;

private:
    enum class Outcome { signInRequired, personaMissing, allowed, otherPersona };
    Outcome outcome() const;

    QStringList m_allowed;
};

// What the persona-unavailable page's button does: the route it names
// becomes the only one on the stack.
class AccountPersonaNavigation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE void replaceRouteStack(const QString &route) const;
};

} // namespace np
