#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace np {

class EulaService;

// The About screen: the running version and build, the legal documents and
// the open-source licences. The application information is asked for once,
// on the turn after the screen is made; the version rows read "Loading..."
// until it is in, and for good when the platform cannot say.
class AboutScreenModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString releaseVersion READ releaseVersion NOTIFY infoChanged)
    Q_PROPERTY(QString buildNumber READ buildNumber NOTIFY infoChanged)
    Q_PROPERTY(QString platform READ platform NOTIFY infoChanged)
    // "<version>+<build>", as the licence page shows it.
    Q_PROPERTY(QString versionWithBuild READ versionWithBuild NOTIFY infoChanged)
    // While the license agreement is read: its row is disabled and shows a spinner.
    Q_PROPERTY(bool eulaLoading READ eulaLoading NOTIFY eulaLoadingChanged)
    Q_PROPERTY(QString privacyPolicyAddress READ privacyPolicyAddress CONSTANT)
    Q_PROPERTY(QString termsOfServiceAddress READ termsOfServiceAddress CONSTANT)

public:
    static const QString loadingText; // "Loading..."

    explicit AboutScreenModel(QObject *parent = nullptr);
    ~AboutScreenModel() override;

    QString releaseVersion() const;
    QString buildNumber() const;
    QString platform() const;
    QString versionWithBuild() const;
    bool eulaLoading() const { return m_eulaLoading; }
    QString privacyPolicyAddress() const;
    QString termsOfServiceAddress() const;

    // Reads the carried license agreement and shows it in the legal
    // document viewer; a failure is told in a snack bar.
    Q_INVOKABLE void openEula();
    Q_INVOKABLE void openPrivacyPolicy();
    Q_INVOKABLE void openTermsOfService();
    // The licence page of the components the application ships.
    Q_INVOKABLE void openLicenses();
    // Back to the page below.
    Q_INVOKABLE void back();

    // The platform the interface is built for, in lower case ("windows", "linux").
    static QString targetPlatformName();

    void classBegin() override;
    void componentComplete() override;

signals:
    void infoChanged();
    void eulaLoadingChanged();

private:
    struct AppInfo {
        QString version;
        QString buildNumber;
        QString buildSignature;
    };

    static QCoro::Task<> loadEula(QPointer<AboutScreenModel> screen, std::shared_ptr<EulaService> service);
    void openAddress(const QUrl &address);
    void readAppInfo();

    std::shared_ptr<EulaService> m_eula;
    std::optional<AppInfo> m_info;
    bool m_eulaLoading = false;
};

} // namespace np
