#pragma once

#include "app/identity/account_persona.h"
#include "app/shell/auth_state_view_model.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace np {

class AppNavigator;

// The dialog that moves the session to another of the account's personas.
// Its selection and error text live only as long as the dialog; everything
// else it shows comes from the signed-in state.
class AccountPersonaSwitchDialogViewModel : public np::AuthStateViewModel {
    Q_OBJECT
    QML_ELEMENT
    // The dialog it belongs to: a success closes it with the whole stack,
    // and a dialog that is gone by the time the switch ends shows nothing.
    Q_PROPERTY(QObject *dialog READ dialog WRITE setDialog NOTIFY dialogChanged)
    Q_PROPERTY(bool hasPersonaState READ hasPersonaState NOTIFY changed)
    Q_PROPERTY(QString currentModeText READ currentModeText NOTIFY changed)
    // Each: persona (wire text), label, description. The same list until the
    // modes on offer change, so that choosing one does not rebuild the
    // entries; which one is chosen is selectedPersona.
    Q_PROPERTY(QVariantList choices READ choices NOTIFY changed)
    Q_PROPERTY(QString selectedPersona READ selectedPersona NOTIFY changed)
    Q_PROPERTY(bool clinicalWarningShown READ clinicalWarningShown NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool switching READ switching NOTIFY changed)
    Q_PROPERTY(bool cancelEnabled READ cancelEnabled NOTIFY changed)
    Q_PROPERTY(bool switchEnabled READ switchEnabled NOTIFY changed)

public:
    explicit AccountPersonaSwitchDialogViewModel(QObject *parent = nullptr);
    ~AccountPersonaSwitchDialogViewModel() override;

    QObject *dialog() const { return m_dialog; }
    void setDialog(QObject *dialog);

    bool hasPersonaState() const;
    QString currentModeText() const;
    QVariantList choices() const;
    QString selectedPersona() const;
    bool clinicalWarningShown() const;
    QString errorText() const { return m_errorText; }
    bool switching() const;
    bool cancelEnabled() const { return !switching(); }
    bool switchEnabled() const;

    // Selects a choice and clears the error; ignored while a switch runs.
    Q_INVOKABLE void choose(const QString &persona);
    Q_INVOKABLE void startSwitch();

signals:
    void dialogChanged();

protected:
    void authStateChanged() override;

private:
    QList<AccountPersona> choiceList() const;
    bool dialogShown() const;
    static QCoro::Task<> runSwitch(QPointer<AccountPersonaSwitchDialogViewModel> self, AccountPersona target);

    QPointer<QObject> m_dialog;
    std::optional<AccountPersona> m_selected;
    QString m_errorText;
};

// Opens the switch dialog over the current page; completes when it closes.
QCoro::Task<QVariant> showAccountPersonaSwitchDialog(AppNavigator &navigator);

} // namespace np
