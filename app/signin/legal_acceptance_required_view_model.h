#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace np {

// The stop sign shown when the backend refuses work for want of legal
// acceptance: leads on to the consent screen or ends the session.
class LegalAcceptanceRequiredViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool signingOut READ signingOut NOTIFY signingOutChanged)

public:
    explicit LegalAcceptanceRequiredViewModel(QObject *parent = nullptr);

    bool signingOut() const { return m_signingOut; }

    // Opens the consent screen on top of this one.
    Q_INVOKABLE void reviewAndAccept();
    // Signs out, then shows the sign-in screen.
    Q_INVOKABLE void backToLogin();

signals:
    void signingOutChanged();

private:
    bool m_signingOut = false;
};

} // namespace np
