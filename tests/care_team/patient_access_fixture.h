/*
 * Gives the patient-access tests a signed-in administrator, loopback contracts that answer the
 * requests, and on demand the remediation screen in a window. Service tests need only SetUp() and
 * then call service(). Screen tests go on to openScreen(), which fills in navigator, window, host,
 * screen and model; the helpers that click, type and read texts need those members. What was sent
 * is read back from the backend's record of requests, in order of arrival. TearDown() takes the
 * screen apart before the base class ends the session it ran on.
 */
#pragma once

#include "app/care_team/admin_patient_access_service.h"
#include "app/care_team/patient_access_remediation_view_model.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route.h"
#include "app/ui/route_names.h"
#include "app/ui/theme.h"
#include "tests/session/session_manager_fixture.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"
#include "tests/support/patient_access_contract.h"
#include "tests/support/patients_contract.h"
#include "tests/support/task_failures.h"

#include <QImage>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

namespace np::test {

// The demo administrator signed in through the real session manager and
// guard (a real credential store, so a refused token is refreshed for real),
// the patients and patient-access contracts on loopback, and the remediation
// screen offscreen on a real navigator.
class PatientAccessFixture : public SessionManagerTest {
protected:
    void SetUp() override
    {
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        SessionManagerTest::SetUp();
        // A skip in the base set-up only returns from that function, so it has to be checked again
        // here before the contracts are installed.
        if (IsSkipped())
            return;
        patients = installPatientsContract(backend);
        access = installPatientAccessContract(backend, patients);
        // Held weakly, so the access contract does not keep the sign-in contract alive. Once that
        // is gone, a token belongs to nobody.
        const std::weak_ptr<CognitoAuthContract> accounts = contract;
        access->setTokenHolder([accounts](const QString &token) -> std::optional<QString> {
            const auto auth = accounts.lock();
            const auto account = auth ? auth->accountOfAccessToken(token) : std::nullopt;
            if (!account)
                return std::nullopt;
            return QString::fromStdString(CognitoAuthContract::user(*account).at("id").get<std::string>());
        });
        signIn({}, Account::administrator);
    }

    void TearDown() override
    {
        // Only openScreen() sets the navigator, so service tests and skipped tests pass over this
        // block.
        if (navigator) {
            settle();
            while (navigator->canPop())
                navigator->pop();
            settle();
            // Delivers pending deleteLater() calls while the navigator, host and window still
            // exist; plain event processing may leave them waiting when no event loop is running.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // The navigator lets go of the host, and the global key of the navigator, before
            // either object is destroyed.
            navigator->setDialogHost(nullptr);
            setAppNavigatorKey(nullptr);
            navigator.reset();
            settle();
            host.reset();
            window.reset();
            setQmlProviderContainer(engine, nullptr);
        }
        SessionManagerTest::TearDown();
        // The theme was given the address of appearance, which dies with this fixture. This stands
        // outside the block above because the theme is installed even when no screen is opened.
        if (theme)
            theme->setSystemAppearance(nullptr);
    }

    std::shared_ptr<AdminPatientAccessService> service()
    {
        return container->read(adminPatientAccessServiceProvider);
    }

    // --- The screen ---------------------------------------------------------------

    void openScreen()
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        setQmlProviderContainer(engine, container);
        RouteDefinition remediation;
        remediation.name = QString(route::patientAccessRemediation);
        remediation.pageName = QStringLiteral("PatientAccessRemediationScreen");
        remediation.page =
            QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/CareTeam/PatientAccessRemediationScreen.qml"));
        navigator = std::make_unique<AppNavigator>(&engine, std::vector<RouteDefinition>{remediation});
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("Home"), {{QStringLiteral("pageName"), QStringLiteral("Home")}});
        setAppNavigatorKey(navigator.get());
        window = std::make_unique<QQuickWindow>();
        host = std::make_unique<QQuickItem>();
        host->setParentItem(window->contentItem());
        navigator->setDialogHost(host.get());
        theme->applyMaterialStyle(window.get(), &engine);
        window->resize(800, 1000);
        host->setSize(window->size());
        window->show();

        // The task is kept and not awaited, so the test goes on with the page open.
        pushed = navigator->pushNamed(QString(route::patientAccessRemediation));
        settle();
        screen = navigator->pageItems().last();
        // If the page did not load, something else is on top. The same QML file is then compiled
        // once more just to get its error text, and model stays null for the caller to check.
        if (screen->objectName() != QLatin1String("PatientAccessRemediationScreen")) {
            QQmlComponent page(
                &engine,
                QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/CareTeam/PatientAccessRemediationScreen.qml")));
            ADD_FAILURE() << page.errorString().toStdString();
            return;
        }
        // The page is placed and sized by hand, so a test that resizes the window has to resize
        // screen as well.
        screen->setParentItem(host.get());
        screen->setSize(window->size());
        settle();
        model = screen->findChild<PatientAccessRemediationViewModel *>();
    }

    // The form filled in as the administrator would.
    void fill(const QString &patient, const QString &reason, const QString &ticket)
    {
        // Writes to the view model directly, past the text fields, so openScreen() must have
        // succeeded.
        model->setPatientIdentifier(patient);
        model->setAuditReason(reason);
        model->setAuditTicket(ticket);
    }

    // 36 characters, well above the 20 that the form and the server contract ask for.
    static QString goodReason() { return QStringLiteral("Clinician left the practice in March"); }

    void loadPatient(const QString &patient)
    {
        fill(patient, goodReason(), QStringLiteral("SUP-1042"));
        runTask(model->loadAssignments());
        settle();
    }

    QImage draw()
    {
        // The first picture is thrown away: it forces a frame, and what that frame sets off is
        // processed before the one that counts.
        window->grabWindow();
        QCoreApplication::processEvents();
        return window->grabWindow();
    }

    QObject *find(const QString &name) const { return findNamed(screen, name); }
    QString text(const QString &name) const
    {
        QObject *found = find(name);
        // A missing object gives a marker with its name, so it cannot pass for an empty text.
        return found ? found->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    // False for a hidden item, for one under a hidden parent and for a name that is not found.
    bool shown(const QString &name) const
    {
        const auto *item = qobject_cast<QQuickItem *>(find(name));
        return item != nullptr && item->isVisible();
    }
    bool enabled(const QString &name) const
    {
        QObject *found = find(name);
        return found && found->property("enabled").toBool();
    }
    // Invokes the signal without a mouse event, so it does not depend on the control being visible
    // or enabled; tests check that separately.
    static void press(QObject *control, const QString &name)
    {
        ASSERT_NE(control, nullptr) << name.toStdString();
        ASSERT_TRUE(QMetaObject::invokeMethod(control, "clicked"));
    }
    // A click that opens a dialog returns once the dialog has finished
    // opening: it grows and fades in, and a picture taken before then shows
    // it half drawn over the page.
    void click(const QString &name)
    {
        press(find(name), name);
        settle();
        ASSERT_TRUE(spinUntil([this] {
            return dialog() == nullptr || dialog()->property("opened").toBool();
        })) << "the dialog did not finish opening";
    }
    QObject *dialog() const
    {
        // Only the top route counts: a dialog already answered but still fading out is no longer
        // returned.
        const Route *top = navigator->currentRoute();
        return top && top->isDialog() ? top->item() : nullptr;
    }
    QObject *inDialog(const QString &name) const { return findNamed(dialog(), name); }
    // An answer in the dialog returns once the dialog has finished closing:
    // it shrinks and fades out, and a picture taken before then shows it
    // over the page (or over the next dialog).
    void clickInDialog(const QString &name)
    {
        // Taken before the press, since dialog() may be null or another dialog afterwards. The
        // guarded pointer turns null if the dialog is deleted.
        const QPointer<QObject> closing = dialog();
        press(inDialog(name), name);
        settle();
        waitUntilClosed(closing);
    }
    void waitUntilClosed(const QPointer<QObject> &closing)
    {
        ASSERT_TRUE(spinUntil([this, &closing] {
            // A dialog still on top was not closed by the answer, so the wait ends there instead
            // of timing out.
            return closing.isNull() || closing == dialog() || !closing->property("visible").toBool();
        })) << "the dialog did not finish closing";
    }
    // Types into a labelled field of the open dialog, as a keyboard would.
    void typeInDialog(const QString &name, const QString &value)
    {
        QObject *field = inDialog(name + QStringLiteral("Field"));
        ASSERT_NE(field, nullptr) << name.toStdString();
        field->setProperty("text", value);
        // Setting text from code does not emit textEdited, so it is emitted by hand.
        QMetaObject::invokeMethod(field, "textEdited");
        settle();
    }

    // The administrative requests received, as "METHOD path" with the path as sent.
    QStringList adminRequests() const
    {
        QStringList sent;
        for (const ContractRequest &request : backend.requests()) {
            // Selected by the decoded path but listed by the encoded one, so an escaped slash
            // stays visible as %2F.
            if (request.path.startsWith(PatientAccessContract::basePath()))
                sent << QString::fromLatin1(request.method) + u' ' + request.encodedPath;
        }
        return sent;
    }
    QByteArray lastAdminBody() const
    {
        // Searched from the end, because other requests such as a token refresh may follow. Empty
        // if no administrative request was sent.
        for (qsizetype i = backend.requests().size() - 1; i >= 0; --i) {
            if (backend.requests()[i].path.startsWith(PatientAccessContract::basePath()))
                return backend.requests()[i].body;
        }
        return {};
    }
    QString listPattern() const
    {
        return PatientAccessContract::basePath() + QStringLiteral("/patients/{patientId}/assignments");
    }
    QString actionPattern(const char *action) const
    {
        return PatientAccessContract::basePath() + QStringLiteral("/assignments/{assignmentId}/")
               + QLatin1String(action);
    }

    std::shared_ptr<PatientsContract> patients;
    std::shared_ptr<PatientAccessContract> access;

    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    // Declared before the navigator, window and host, and so destroyed after them.
    QQmlEngine engine;
    std::unique_ptr<AppNavigator> navigator;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> host;
    std::optional<QCoro::Task<QVariant>> pushed;
    // Not owned: screen and model belong to the open page and must not be used once TearDown() has
    // popped it.
    QQuickItem *screen = nullptr;
    PatientAccessRemediationViewModel *model = nullptr;
};

} // namespace np::test
