// The notes workspace page of one patient, opened for a clinician signed in
// through the hosted flow against the patients contract and the notes
// workspace contract: what it opens for whom, how it gives everything up when
// the identity that opened it is gone, and the draft and signed-note actions
// it carries out for its screen.

#include "tests/workspace/route_state_fixture.h"
#include "tests/workspace/workspace_screen_fixture.h"

#include "app/identity/auth_service.h"
#include "app/patient_notes/patient_notes_route_seams.h"
#include "app/patient_notes/patient_notes_workspace_gateway.h"
#include "app/patient_notes/patient_notes_workspace_route_model.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route.h"
#include "app/ui/route_names.h"
#include "foundation/spawn.h"
#include "tests/support/contract_fault.h"
#include "tests/support/find_named.h"
#include "tests/support/patients_contract.h"
#include "tests/support/run_task.h"
#include "tests/support/task_failures.h"

#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_PatientNotesPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_CareTeamPlugin)

namespace np::test {
namespace {

using Model = PatientNotesWorkspaceRouteModel;

const QString kPatientsPrefix = QStringLiteral("/api/v2/patients/");
const QString kNotesPrefix = QStringLiteral("/api/v2/notes/patient/");

// The state error a failed task raised, or "<none>".
template<typename T>
QString stateErrorOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const std::logic_error &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("<another failure>");
    }
    return QStringLiteral("<none>");
}

class PatientNotesRoute : public RouteStateTest<Model> {
public:
    void SetUp() override
    {
        RouteStateTest::SetUp();
        if (IsSkipped())
            return;
        demo = installDemoWorkspace();
        signInClinician();
    }

    // Arguments for a demo patient as the chart captures them.
    PatientNotesWorkspaceRouteArgs::Ptr capture(const QString &patientId = QStringLiteral("patient-1"))
    {
        const auto record = demo.patients->patient(patientId);
        EXPECT_TRUE(record.has_value());
        const Patient patient = Patient::fromJson(*record);
        auto args = PatientNotesWorkspaceRouteArgs::capture(patient);
        EXPECT_TRUE(args) << "a clinician's arguments are current";
        return args;
    }

    Model &open(const PatientNotesWorkspaceRouteArgs::Ptr &args)
    {
        return start(QVariant::fromValue(args));
    }

    int notesRequests() const
    {
        int found = 0;
        for (const auto &request : backend.requests())
            found += request.path.startsWith(kNotesPrefix) ? 1 : 0;
        return found;
    }

    static std::shared_ptr<SessionPatientNotesWorkspaceGateway> sessionGateway(const Model &model)
    {
        return std::dynamic_pointer_cast<SessionPatientNotesWorkspaceGateway>(model.gateway());
    }

    DemoWorkspace demo;
};

TEST_F(PatientNotesRoute, OpensThePatientsWorkspaceLiveWithItsOwnGateway)
{
    Model &model = open(capture());

    ASSERT_EQ(model.pageState(), QStringLiteral("screen"));
    EXPECT_TRUE(model.liveFlag()->value());
    EXPECT_EQ(model.displayName(), QStringLiteral("Ada Example"));
    EXPECT_FALSE(model.historicalOnly());
    const auto gateway = sessionGateway(model);
    ASSERT_NE(gateway, nullptr) << "the session-bound gateway by default";
    EXPECT_TRUE(gateway->isCurrent());
    EXPECT_TRUE(model.careTeamCurrent());
}

// Arguments that are absent, made for an earlier sign-in, or naming another
// organization than the patient's close the page without "Retry"; only the
// last reaches the server, for the patient alone.
TEST_F(PatientNotesRoute, ArgumentsThatNoLongerFitInvalidateThePageWithoutRetry)
{
    const auto stale = capture();
    authState().logout();
    signInClinician();
    for (const auto &[name, args] : {std::pair<const char *, PatientNotesWorkspaceRouteArgs::Ptr>{"absent", nullptr},
                                     {"made for an earlier sign-in", stale}}) {
        Model &model = open(args);
        EXPECT_EQ(model.pageState(), QStringLiteral("unavailable")) << name;
        EXPECT_FALSE(model.liveFlag()->value()) << name;
    }
    EXPECT_EQ(reads(kPatientsPrefix), 0) << "stale arguments load nothing";

    const auto current = capture();
    const auto otherOrganization = std::make_shared<const PatientNotesWorkspaceRouteArgs>(
        current->patientId(), QStringLiteral("org-other"), current->identityBinding(), current->workspaceBinding());
    Model &model = open(otherOrganization);
    EXPECT_EQ(model.pageState(), QStringLiteral("unavailable")) << "another organization is not a failure";
    EXPECT_EQ(model.gateway(), nullptr);

    answerWith(kPatientRoute, *demo.patients->patient(QStringLiteral("patient-2")));
    EXPECT_EQ(open(capture()).pageState(), QStringLiteral("unavailable")) << "the record of another patient";
    EXPECT_EQ(notesRequests(), 0);
}

// A failed open offers "Retry"; an open that is overtaken by a newer one
// (new arguments here) fills nothing when its answer comes late.
TEST_F(PatientNotesRoute, AFailedOpenRetriesAndOnlyTheNewestOpenFillsThePage)
{
    ContractFault failure = ContractFault::of(ContractFault::Kind::Reply);
    failure.reply = ContractReply::error(503, "UNAVAILABLE", "Try later.");
    failure.times = 1;
    backend.injectFault("GET", kPatientRoute, failure);
    Model &model = open(capture());
    EXPECT_EQ(model.pageState(), QStringLiteral("failed"));
    EXPECT_FALSE(model.liveFlag()->value());

    ContractFault hold = ContractFault::hold();
    hold.times = 1;
    backend.injectFault("GET", kPatientRoute, hold);
    model.retry();
    ASSERT_TRUE(spinUntil([this] { return backend.heldCount() == 1; }));
    EXPECT_EQ(model.pageState(), QStringLiteral("loading"));

    const auto newer = capture(QStringLiteral("patient-2"));
    model.setArguments(newer);
    ASSERT_TRUE(spinUntil([&] { return model.pageState() == QStringLiteral("screen"); }));
    const auto gateway = model.gateway();
    backend.releaseHeld();
    settle();
    EXPECT_EQ(model.pageState(), QStringLiteral("screen"));
    EXPECT_EQ(model.displayName(), QStringLiteral("Ben Sample")) << "the late patient of the older open is dropped";
    EXPECT_EQ(model.gateway(), gateway) << "no second gateway";
}

// Every way the identity moves on invalidates the page at once: the flag
// falls, the gateway closes, nothing comes back.
TEST_F(PatientNotesRoute, AnIdentityChangeInvalidatesThePageAndClosesItsGateway)
{
    struct Case {
        const char *name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"sign-out", [this] { authState().logout(); }},
        {"persona switch", [this] { authState().beginPersonaSwitch(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!AuthService::isAuthenticated() || AuthService::isIdentityTransitionActive()) {
            authState().logout();
            signInClinician();
        }
        Model &model = open(capture());
        ASSERT_EQ(model.pageState(), QStringLiteral("screen"));
        const auto gateway = sessionGateway(model);
        c.change();
        EXPECT_EQ(model.pageState(), QStringLiteral("unavailable"));
        EXPECT_FALSE(model.liveFlag()->value());
        EXPECT_TRUE(gateway->isClosed());
        EXPECT_EQ(model.gateway(), nullptr);
        EXPECT_FALSE(model.careTeamCurrent());
        EXPECT_EQ(stateErrorOf(Model::loadPage(&model, model.patientId(), std::nullopt)),
                  QStringLiteral("Patient notes workspace is unavailable."));
        model.retry();
        settle();
        EXPECT_EQ(model.pageState(), QStringLiteral("unavailable")) << "no retry after invalidation";
    }
}

TEST_F(PatientNotesRoute, LoadersServeOnlyThePagesPatient)
{
    Model &model = open(capture());
    ASSERT_EQ(model.pageState(), QStringLiteral("screen"));
    const QString other = QStringLiteral("patient-2");
    EXPECT_EQ(stateErrorOf(Model::loadPage(&model, other, std::nullopt)),
              QStringLiteral("Patient notes scope is unavailable."));
    EXPECT_EQ(stateErrorOf(Model::loadEntry(&model, other, QStringLiteral("note-1"))),
              QStringLiteral("Patient notes scope is unavailable."));
    EXPECT_EQ(stateErrorOf(Model::loadSigned(&model, other, QStringLiteral("note-1"))),
              QStringLiteral("Patient notes scope is unavailable."));
    EXPECT_EQ(notesRequests(), 0);
}

// A chart seen for its history only opens and reads, but nothing that
// edits or reopens a note goes to the server.
TEST_F(PatientNotesRoute, AHistoricalOnlyPatientOpensButNothingIsEditedOrReopened)
{
    Model &model = open(capture(QStringLiteral("patient-4")));
    ASSERT_EQ(model.pageState(), QStringLiteral("screen"));
    EXPECT_TRUE(model.historicalOnly());
    const int patientReads = reads(kPatientsPrefix);

    PatientCanonicalDraftRoute canonical{QStringLiteral("note-1"), QStringLiteral("patient-4"),
                                         QStringLiteral("enc-1"), model.organizationId(),
                                         QStringLiteral("progress-note"), QStringLiteral("2026.01.15"), 2,
                                         QStringLiteral("rev-1")};
    EXPECT_FALSE(runTask(Model::openCanonicalDraft(&model, canonical)));
    PatientLegacyDraftRoute legacy{QStringLiteral("note-2"), QStringLiteral("patient-4"), model.organizationId(), 1,
                                   QStringLiteral("ambient")};
    EXPECT_FALSE(runTask(Model::openLegacyDraft(&model, legacy)));
    PatientSignedNoteSnapshot snapshot;
    snapshot.noteId = QStringLiteral("note-3");
    snapshot.patientId = QStringLiteral("patient-4");
    snapshot.revisionId = QStringLiteral("rev-3");
    snapshot.contentFingerprint = QString(64, QLatin1Char('a'));
    snapshot.source = {QStringLiteral("patient-4"), model.organizationId(), 1};
    EXPECT_EQ(stateErrorOf(Model::openSignedCanonicalWorkspace(&model, snapshot)),
              QStringLiteral("Signed canonical workspace is unavailable."));
    EXPECT_EQ(reads(kPatientsPrefix), patientReads) << "the patient is not even reloaded";
    EXPECT_EQ(notesRequests(), 0);
}

} // namespace
} // namespace np::test
