#pragma once

#include "app/chart/patient_detail_args.h"
#include "app/chart/patient_detail_notifier.h"
#include "app/patients/patient.h"
#include "app/ui/qml_provider_container.h"
#include "tests/session/session_manager_fixture.h"
#include "tests/support/clinical_contract.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/offscreen_item.h"
#include "tests/support/patients_contract.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

namespace np::test {

// A signed-in clinician's application: the session manager of the
// application's container, the encounters, patients and clinical contracts
// on the same loopback backend, and a window whose QML engine reads that container
// as the application's does.
class SignedInChartTest : public SessionManagerTest {
public:
    void SetUp() override
    {
        SessionManagerTest::SetUp();
        if (IsSkipped())
            return;
        encounters = installEncountersContract(backend);
        patients = installPatientsContract(backend);
        clinical = installClinicalContract(backend, patients);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        setQmlProviderContainer(engine, container);
        window.resize(480, 900);
        window.show();
        signIn();
    }

    void TearDown() override
    {
        if (signedOutAppIsSetUp()) {
            settle();
            delete screen.data();
            settle();
            setQmlProviderContainer(engine, nullptr);
        }
        SessionManagerTest::TearDown();
    }

    // A demo patient as the contract keeps it; the roster adds the
    // clinician's access to it, as for "patient-4".
    Patient demoPatient(const QString &id) const
    {
        Patient patient = Patient::fromJson(patients->patient(id).value());
        if (id == QLatin1String("patient-4"))
            patient.assignmentAccessMode = Patient::historicalOnlyAccessMode;
        return patient;
    }

    PatientDetailArgs argsFor(const QString &patientId)
    {
        return PatientDetailArgs{demoPatient(patientId),
                                 User::fromJson(CognitoAuthContract::user(Account::clinician))};
    }

    // The chart page as the route builds it, in the window.
    QQuickItem *openScreen(const PatientDetailArgs &args)
    {
        QQuickItem *item = loadIntoWindow(
            engine, window, QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Chart/PatientDetailScreen.qml")),
            {{QStringLiteral("patient"), QVariant::fromValue(args.patient)},
             {QStringLiteral("user"), QVariant::fromValue(args.user)}},
            true);
        screen = item;
        return item;
    }

    QQuickItem *find(const char *objectName) const { return findItem(screen, objectName); }
    QString text(const char *objectName) const { return itemText(screen, objectName); }
    bool shown(const char *objectName) const { return itemShown(screen, objectName); }
    // The screen-reader names of the rows a list shows, in order.
    QStringList rowNames(const char *listName) const;

    bool loading() const { return shown("patientDetailProgress"); }
    bool waitUntilLoaded()
    {
        const bool loaded = spinUntil([this] { return screen && !loading(); });
        settle();
        return loaded;
    }

    int requestsFor(const QString &path) const
    {
        int count = 0;
        for (const auto &request : backend.requests())
            count += request.path == path ? 1 : 0;
        return count;
    }

    std::shared_ptr<EncountersContract> encounters;
    std::shared_ptr<PatientsContract> patients;
    std::shared_ptr<ClinicalContract> clinical;
    QQmlEngine engine;
    QQuickWindow window;
    QPointer<QQuickItem> screen;
};

} // namespace np::test
