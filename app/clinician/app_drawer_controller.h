#pragma once

#include "app/clinician/app_drawer_menu.h"
#include "foundation/provider_subscription.h"

#include <QJSValue>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace np {

class ProviderContainer;

// The logic of the application's navigation drawer: what it lists for whoever
// is signed in, the version line, and where each entry leads. Every entry
// asks the drawer to close first (closeRequested), then acts on the
// application's navigator; without a navigator only the drawer closes.
//
// Reads its engine's container; without one it shows the clinician's menu of
// a signed-out user and the version as unknown.
class AppDrawerController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool patientForm READ patientForm NOTIFY menuChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY menuChanged)
    // The entries below the header, top to bottom: maps with "key" (also
    // what activate() takes), "text", "icon" (a Material icon name) and
    // "dividerBefore".
    Q_PROPERTY(QVariantList entries READ entries NOTIFY menuChanged)
    Q_PROPERTY(QString versionText READ versionText NOTIFY versionTextChanged)
    // What "Return to dashboard" runs instead of going home: a function of
    // the page, or nothing.
    Q_PROPERTY(QJSValue dashboardExit READ dashboardExit WRITE setDashboardExit NOTIFY dashboardExitChanged)

public:
    explicit AppDrawerController(QObject *parent = nullptr);
    ~AppDrawerController() override;

    const AppDrawerMenu &menu() const { return m_menu; }
    bool patientForm() const { return m_menu.patientForm; }
    QString subtitle() const;
    QVariantList entries() const;
    QString versionText() const;

    QJSValue dashboardExit() const { return m_dashboardExit; }
    void setDashboardExit(const QJSValue &callback);

    // "v" + version + " Beta", or the wait for it.
    static QString versionLine(const std::optional<QString> &version);
    // The mail that reports a security issue, to the build's contact address.
    static QUrl securityReportMailUrl();

    // The header and "Dashboard": the page's own leave flow when it has one,
    // else the clinician home alone on the stack.
    Q_INVOKABLE void returnToDashboard();
    // The entry with this key (see entries); an unknown key only closes.
    Q_INVOKABLE void activate(const QString &key);

    void classBegin() override;
    void componentComplete() override;

signals:
    void closeRequested();
    void menuChanged();
    void versionTextChanged();
    void dashboardExitChanged();

private:
    void attach(ProviderContainer &container);
    void setMenu(const AppDrawerMenu &menu);
    void setVersion(const std::optional<QString> &version);
    void leaveForDashboard();
    void act(const QString &key);
    void openPlaceholder(const QString &pageName, const QString &title);
    // A screen of its own, outside the route table.
    void pushPage(const QUrl &page);
    void pushAlone(const QString &routeName);
    void pushNamed(const QString &routeName);
    void sendFeedback();
    void reportSecurityIssue();
    void logout();

    ProviderContainer *m_container = nullptr;
    ProviderSubscription m_authSubscription;
    ProviderSubscription m_versionSubscription;
    AppDrawerMenu m_menu;
    std::optional<QString> m_version;
    QJSValue m_dashboardExit;
};

} // namespace np
