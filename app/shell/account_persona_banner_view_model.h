#pragma once

#include "app/shell/auth_state_view_model.h"

#include <QColor>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace np {

// The strip above the navigator that names the current account mode, offers
// the switch and freezes the pages below while a switch runs. Signed out,
// there is no strip.
class AccountPersonaBannerViewModel : public np::AuthStateViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool stripShown READ stripShown NOTIFY changed)
    // False when signed in without a persona state: the strip then warns in
    // the theme's error colours, which QML picks.
    Q_PROPERTY(bool hasPersona READ hasPersona NOTIFY changed)
    Q_PROPERTY(QString modeText READ modeText NOTIFY changed)
    Q_PROPERTY(QString iconName READ iconName NOTIFY changed)
    // The mode's own colours; meaningless without a persona.
    Q_PROPERTY(QColor stripColor READ stripColor NOTIFY changed)
    Q_PROPERTY(QColor contentColor READ contentColor NOTIFY changed)
    // What screen readers announce when the mode changes.
    Q_PROPERTY(QString announcement READ announcement NOTIFY changed)
    Q_PROPERTY(bool switching READ switching NOTIFY changed)
    Q_PROPERTY(bool switchOffered READ switchOffered NOTIFY changed)

public:
    explicit AccountPersonaBannerViewModel(QObject *parent = nullptr);

    bool stripShown() const;
    bool hasPersona() const;
    QString modeText() const;
    QString iconName() const;
    QColor stripColor() const;
    QColor contentColor() const;
    QString announcement() const;
    bool switching() const;
    bool switchOffered() const;

    // Opens the switch dialog over the current page.
    Q_INVOKABLE void openSwitchDialog();
};

} // namespace np
