#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace np {

class ProviderContainer;

// Behind SecondPasskeyPromptHost: once per host, after it is first shown,
// offers a second passkey to an account that has exactly one, unless the
// user asked to be reminded later and that time has not come. Nothing of the
// check is shown when it fails: the home stays as it is.
class SecondPasskeyPromptHostModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

public:
    static const QString remindAfterKey; // "ra5d_second_passkey_remind_after"

    explicit SecondPasskeyPromptHostModel(QObject *parent = nullptr);
    ~SecondPasskeyPromptHostModel() override;

    void attach(ProviderContainer &container);
    void detach();

    void classBegin() override;
    void componentComplete() override;

    // Runs the check; later calls do nothing.
    Q_INVOKABLE void check();
    // Until the check has the server's listing (or ended without one).
    bool listing() const { return m_listing; }

private:
    using Self = QPointer<SecondPasskeyPromptHostModel>;

    static QCoro::Task<void> runCheck(Self self, ProviderContainer *container);
    static QCoro::Task<void> offerEnrollment(ProviderContainer *container);
    static bool live(const Self &self);

    ProviderContainer *m_container = nullptr;
    bool m_mounted = false;
    bool m_checked = false;
    bool m_listing = true;
};

} // namespace np
