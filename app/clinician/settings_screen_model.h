#pragma once

#include "foundation/provider_subscription.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace np {

class ProviderContainer;
class UserProfile;

// Where the settings page's entries lead, and which of them the signed-in
// profile may see.
class SettingsScreenModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool showsPatientAccessRemediation READ showsPatientAccessRemediation NOTIFY profileChanged)

public:
    explicit SettingsScreenModel(QObject *parent = nullptr);
    ~SettingsScreenModel() override;

    // Follows the signed-in profile of the container; one made by QML
    // attaches to its engine's container when it is complete.
    void attach(ProviderContainer &container);
    void classBegin() override {}
    void componentComplete() override;

    bool showsPatientAccessRemediation() const { return m_showsPatientAccessRemediation; }

    // The support tool is for administrators who may write patient records:
    // among the scopes and the available scopes, in lower case, one that
    // contains "admin" and one of "user/*", "user/*.write",
    // "user/patient.write" or "user/patient/*".
    static bool allowsPatientAccessRemediation(const QStringList &scopes, const QStringList &availableScopes);

    Q_INVOKABLE void openPasskeysAndAuthenticator();
    Q_INVOKABLE void openDictationSettings();
    Q_INVOKABLE void openPatientAccessRemediation();

signals:
    void profileChanged();

private:
    void update();

    ProviderContainer *m_container = nullptr;
    std::optional<ProviderSubscription> m_profile;
    bool m_showsPatientAccessRemediation = false;
};

} // namespace np
