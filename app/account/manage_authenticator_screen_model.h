#pragma once

#include "app/account/mfa_passkeys_service.h"
#include "app/account/qr_code_matrix.h"
#include "app/net/http_client.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <optional>

namespace np {

class ProviderContainer;

// The account's second factors: the passkeys the sign-in service lists, their
// removal, the hosted page that adds one, and the authenticator-app
// enrolment. The setup address the server issues carries the new
// authenticator secret, so it is turned into the QR code's modules at once
// and kept nowhere: not in a property, not in a log, not in any store. Work
// that resumes after the screen closed changes nothing.
class ManageAuthenticatorScreenModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(bool startingSetup READ startingSetup NOTIFY changed)
    Q_PROPERTY(bool confirming READ confirming NOTIFY changed)
    Q_PROPERTY(bool loadingPasskeys READ loadingPasskeys NOTIFY changed)
    Q_PROPERTY(bool openingPasskeyPage READ openingPasskeyPage NOTIFY changed)
    Q_PROPERTY(bool hasSetupUri READ hasSetupUri NOTIFY changed)
    Q_PROPERTY(QByteArray qrModules READ qrModules NOTIFY changed)
    Q_PROPERTY(int qrModuleCount READ qrModuleCount NOTIFY changed)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString successText READ successText NOTIFY changed)
    Q_PROPERTY(QString passkeyCountText READ passkeyCountText NOTIFY changed)
    // One map per listed passkey: credentialId, title, addedText (empty when
    // the server gave no date).
    Q_PROPERTY(QVariantList passkeys READ passkeys NOTIFY changed)
    Q_PROPERTY(QString setupButtonText READ setupButtonText NOTIFY changed)
    Q_PROPERTY(QString confirmButtonText READ confirmButtonText NOTIFY changed)
    Q_PROPERTY(QString addPasskeyButtonText READ addPasskeyButtonText NOTIFY changed)

public:
    static const QString codeFormatMessage; // "Enter the 6-digit code from your authenticator app."

    explicit ManageAuthenticatorScreenModel(QObject *parent = nullptr);
    ~ManageAuthenticatorScreenModel() override;

    // Opens the screen's own pinned client; one made by QML attaches to its
    // engine's container when it is complete.
    void attach(ProviderContainer &container);
    // The screen is gone: its client closes and running work drops its results.
    void detach();

    void classBegin() override;
    void componentComplete() override;

    bool startingSetup() const { return m_startingSetup; }
    bool confirming() const { return m_confirming; }
    bool loadingPasskeys() const { return m_loadingPasskeys; }
    bool openingPasskeyPage() const { return m_openingPasskeyPage; }
    bool hasSetupUri() const { return !m_qr.isEmpty(); }
    QByteArray qrModules() const { return m_qr.modules; }
    int qrModuleCount() const { return m_qr.size; }
    QString code() const { return m_code; }
    void setCode(const QString &code);
    QString errorText() const { return m_errorText; }
    QString successText() const { return m_successText; }
    QString passkeyCountText() const;
    QVariantList passkeys() const;
    QString setupButtonText() const;
    QString confirmButtonText() const;
    QString addPasskeyButtonText() const;

    // After the first frame, and after each removal.
    Q_INVOKABLE void loadPasskeys();
    Q_INVOKABLE void startSetup();
    Q_INVOKABLE void confirm();
    // Both ask first.
    Q_INVOKABLE void addPasskey();
    Q_INVOKABLE void removePasskey(const QString &credentialId);
    Q_INVOKABLE void goBack();

signals:
    void changed();
    void codeChanged();

private:
    using Self = QPointer<ManageAuthenticatorScreenModel>;

    static QCoro::Task<void> runLoad(Self self);
    static QCoro::Task<void> runStart(Self self);
    static QCoro::Task<void> runConfirm(Self self, QString code);
    static QCoro::Task<void> runAdd(Self self);
    static QCoro::Task<void> runRemove(Self self, PasskeyCredentialSummary passkey);

    static bool live(const Self &self);
    MfaPasskeysService service() const;
    // Shows a failure with its context; an ended session shows nothing.
    void showFailure(const std::exception_ptr &failure, const QString &context);

    ProviderContainer *m_container = nullptr;
    HttpClientPtr m_client;
    bool m_mounted = false;

    bool m_startingSetup = false;
    bool m_confirming = false;
    bool m_loadingPasskeys = false;
    bool m_openingPasskeyPage = false;
    QrCodeMatrix m_qr;
    QString m_code;
    QString m_errorText;
    QString m_successText;
    std::optional<PasskeyListResult> m_passkeys;
};

} // namespace np
