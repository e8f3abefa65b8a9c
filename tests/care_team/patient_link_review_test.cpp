/*
 * Drives the chart-connection review screen offscreen, from an empty form to an active connection,
 * and compares what it shows with what it sends. A test opens the page through the navigator, acts
 * on controls found by name, waits for the model to become idle, then reads the texts and the
 * backend's request list. The page, its model and its dialogs belong to the navigator, so the
 * fixture holds them weakly and takes the navigator down before the window and the session.
 * Helpers with fatal assertions return only from themselves, so tests wrap the important ones in
 * ASSERT_NO_FATAL_FAILURE.
 */
#include "app/care_team/provider_patient_link_review_model.h"
#include "app/patients/patient.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route.h"
#include "app/ui/theme.h"
#include "tests/patients/patients_fixture.h"
#include "tests/support/accessible_actions.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"
#include "tests/support/patient_link_contract.h"

#include <QImage>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

// Statically linked QML modules can be dropped by the linker when nothing refers to them. The
// macros name global symbols and therefore stand outside the namespace.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_CareTeamPlugin)

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;
using Link = PatientLinkContract;

// Leads the text of a failed call. The screen's own check for an empty case reference shows its
// message without it, which is how the tests tell the two apart.
const QString kContext = QStringLiteral("Unable to update this chart-connection review. ");

// The review screen of a signed-in clinician offscreen on a real navigator,
// opened as the chart opens it, against the patients and chart-connection
// contracts on loopback through the session's authorised client.
class PatientLinkScreen : public PatientsContractFixture {
protected:
    void SetUp() override
    {
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        PatientsContractFixture::SetUp();
        link = installPatientLinkContract(backend, patients);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The container comes from the base set-up, and the engine needs it before the first page
        // is loaded.
        setQmlProviderContainer(engine, &container());
        navigator = std::make_unique<AppNavigator>(&engine, std::vector<RouteDefinition>{});
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("Home"), {{QStringLiteral("pageName"), QStringLiteral("Home")}});
        setAppNavigatorKey(navigator.get());
        window = std::make_unique<QQuickWindow>();
        host = std::make_unique<QQuickItem>();
        host->setParentItem(window->contentItem());
        // Dialogs are placed in this item, which is part of the window's scene, so they appear in
        // the pictures taken of the window.
        navigator->setDialogHost(host.get());
        theme->applyMaterialStyle(window.get(), &engine);
        window->resize(720, 1900);
        host->setSize(window->size());
        window->show();
        window->requestActivate();
    }

    // Works from the inside out: pages leave while the navigator, window and container still
    // exist, then the navigator goes, then the scene, and the session last.
    void TearDown() override
    {
        settle();
        while (navigator->canPop())
            navigator->pop();
        settle();
        // Objects released with deleteLater() are destroyed now, while what they refer to is still
        // there.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        navigator->setDialogHost(nullptr);
        // The global key is cleared before the navigator is destroyed, so nothing can reach it
        // through the key afterwards.
        setAppNavigatorKey(nullptr);
        navigator.reset();
        settle();
        host.reset();
        window.reset();
        // The engine is a member and outlives this function, so it must let go of the container
        // before the base class takes the session down.
        setQmlProviderContainer(engine, nullptr);
        PatientsContractFixture::TearDown();
        // The theme was given the address of a member of this fixture and has to drop it before
        // the fixture is destroyed.
        theme->setSystemAppearance(nullptr);
    }

    Patient chartPatient(const QString &id = QStringLiteral("patient-1")) const
    {
        // Taken from the contract's own record, so the names a test expects follow the server's
        // data instead of being repeated here.
        return Patient::fromJson(patients->patient(id).value());
    }

    // The screen as the chart pushes it.
    void open(const Patient &patient)
    {
        // The task is stored and not waited for, since the test has to go on while the page is
        // open.
        pushed = navigator->push(ProviderPatientLinkReviewModel::screenUrl(),
                                 {{QStringLiteral("patient"), QVariant::fromValue(patient)}});
        settle();
        screen = navigator->pageItems().last();
        ASSERT_EQ(screen->objectName(), QStringLiteral("ProviderPatientLinkReviewScreen"));
        // The test puts the page into the scene itself and gives it the window's size; otherwise
        // it would not be drawn or laid out there.
        screen->setParentItem(host.get());
        screen->setSize(window->size());
        review =
            screen->findChild<ProviderPatientLinkReviewModel *>(QStringLiteral("patientLinkReviewModel"));
        ASSERT_NE(review, nullptr);
        settle();
    }

    QObject *find(const QString &name) const { return findNamed(screen, name); }
    // A control that does not exist counts as not shown, so a negative check holds both for a
    // hidden item and for one that was never created. Visibility includes the parents': an item in
    // a hidden card is not shown.
    bool shown(const QString &name) const
    {
        const auto *item = qobject_cast<QQuickItem *>(find(name));
        return item != nullptr && item->isVisible();
    }
    QString text(const QString &name) const
    {
        QObject *found = find(name);
        // A missing control yields a text with its name, so a failed comparison says what was
        // absent instead of showing an empty string.
        return found ? found->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    bool enabled(const QString &name) const
    {
        QObject *found = find(name);
        return found && found->property("enabled").toBool();
    }
    // Emits the control's own signal, activated() where it has one and clicked() otherwise. No
    // pointer event is involved and the enabled state is not consulted, so a disabled control
    // still runs its handler; tests that care check enabled() separately.
    static void press(QObject *control, const QString &name)
    {
        ASSERT_NE(control, nullptr) << name.toStdString();
        const bool iconButton = control->metaObject()->indexOfSignal("activated()") >= 0;
        ASSERT_TRUE(QMetaObject::invokeMethod(control, iconButton ? "activated" : "clicked"));
    }
    // A click that opens a dialog returns once the dialog has finished
    // opening: it grows and fades in, and a picture taken before then shows
    // it half drawn over the page.
    void click(const QString &name)
    {
        press(find(name), name);
        settle();
        // Without a dialog the condition holds at once, so ordinary buttons can use the same
        // helper.
        ASSERT_TRUE(spinUntil([this] {
            return dialog() == nullptr || dialog()->property("opened").toBool();
        })) << "the dialog did not finish opening";
    }
    // A checkbox as Space or the screen reader's toggle flips it.
    void tick(const QString &name)
    {
        QObject *box = find(name);
        ASSERT_NE(box, nullptr) << name.toStdString();
        ASSERT_TRUE(QMetaObject::invokeMethod(box, "userToggle"));
        settle();
    }
    // Typed into the field with the keyboard.
    void type(const QString &field, const QString &value)
    {
        auto *input = qobject_cast<QQuickItem *>(find(field));
        ASSERT_NE(input, nullptr) << field.toStdString();
        // The keys are sent to the window, which passes them to the item with active focus. They
        // add to the text already in the field and do not replace it, and a character outside
        // Latin-1 would arrive as zero.
        input->forceActiveFocus();
        for (const QChar character : value)
            QTest::keyClick(window.get(), character.toLatin1());
        settle();
    }
    // Null when the top route is a page or there is none, so a null result also serves as the sign
    // that no dialog is open.
    QObject *dialog() const
    {
        const Route *top = navigator->currentRoute();
        return top && top->isDialog() ? top->item() : nullptr;
    }
    // An answer in the dialog returns once the dialog has finished closing:
    // it shrinks and fades out, and a picture taken before then shows it
    // over the page (or over the next dialog).
    void clickInDialog(const QString &name)
    {
        // Taken before the press, because afterwards the top route may be another one and the item
        // may already be deleted; the weak pointer notices that.
        const QPointer<QObject> closing = dialog();
        press(findNamed(dialog(), name), name);
        settle();
        waitUntilClosed(closing);
    }
    void waitUntilClosed(const QPointer<QObject> &closing)
    {
        ASSERT_TRUE(spinUntil([this, &closing] {
            // Three ways to finish: the item is gone, it is still the current dialog because the
            // answer did not close it, or it is no longer visible. The second keeps the wait from
            // running out when there is nothing to wait for.
            return closing.isNull() || closing == dialog() || !closing->property("visible").toBool();
        })) << "the dialog did not finish closing";
    }
    // The first picture is thrown away. Rendering it can set off further updates, which are
    // handled before the second one is taken.
    QImage draw()
    {
        window->grabWindow();
        QCoreApplication::processEvents();
        return window->grabWindow();
    }
    int linkRequests() const
    {
        int count = 0;
        for (const ContractRequest &request : backend.requests())
            count += request.path.startsWith(QLatin1String("/api/v2/patient-link/")) ? 1 : 0;
        return count;
    }
    const ContractRequest &lastLinkRequest() const
    {
        // Looks from the newest request backwards and stops short of index 0, which the fallback
        // below returns. With no chart-connection request at all, that fallback is some other
        // request, and the caller's check of the path fails.
        for (qsizetype i = backend.requests().size() - 1; i > 0; --i) {
            if (backend.requests()[i].path.startsWith(QLatin1String("/api/v2/patient-link/")))
                return backend.requests()[i];
        }
        return backend.requests().first();
    }
    bool waitIdle()
    {
        // False when the model is gone or stays busy until the wait runs out. Settling afterwards
        // lets the texts on the screen catch up with the model.
        const bool idle = spinUntil([this] { return review && !review->busy(); });
        settle();
        return idle;
    }
    // Meant for a freshly opened form: typing appends to the code and ticking flips the boxes, so
    // a second call would clear the attestations again.
    void fillNewCase(const QString &code)
    {
        type(QStringLiteral("patientLinkPairingCodeField"), code);
        tick(QStringLiteral("patientLinkConsentBox"));
        tick(QStringLiteral("patientLinkEligibilityBox"));
        tick(QStringLiteral("patientLinkEvidenceAttestedBox"));
    }
    // A case of patient-1's chart in this state, loaded through the loader.
    void loadCase(PatientLinkContract::Case value)
    {
        // Overrides whatever chart the caller named, because a case is found only through the
        // chart that is open.
        value.patientId = QStringLiteral("patient-1");
        link->putCase(value);
        click(QStringLiteral("patientLinkContinueChip"));
        type(QStringLiteral("patientLinkCaseReferenceField"), value.caseId);
        click(QStringLiteral("patientLinkLoad"));
        ASSERT_TRUE(waitIdle());
    }

    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    std::shared_ptr<PatientLinkContract> link;
    // Declared ahead of the navigator, window and host, and so destroyed after them.
    QQmlEngine engine;
    std::unique_ptr<AppNavigator> navigator;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> host;
    std::optional<QCoro::Task<QVariant>> pushed;
    // Both become null by themselves when the navigator destroys the page, which the last test
    // relies on.
    QPointer<QQuickItem> screen;
    QPointer<ProviderPatientLinkReviewModel> review;
};

TEST_F(PatientLinkScreen, TheCreateButtonWaitsForTheCodeAndEveryAttestation)
{
    ASSERT_NO_FATAL_FAILURE(open(chartPatient()));
    EXPECT_EQ(text(QStringLiteral("patientLinkReviewPatient")), chartPatient().name);
    EXPECT_EQ(text(QStringLiteral("patientLinkChartReference")),
              QStringLiteral("Chart reference: patient-1"));
    EXPECT_TRUE(find(QStringLiteral("patientLinkStartChip"))->property("selected").toBool());
    EXPECT_FALSE(enabled(QStringLiteral("patientLinkCreate")));

    // The blanks stay in the field, so the code typed further down reads "   NP-1". The button has
    // to judge the trimmed text.
    type(QStringLiteral("patientLinkPairingCodeField"), QStringLiteral("   "));
    tick(QStringLiteral("patientLinkConsentBox"));
    tick(QStringLiteral("patientLinkEligibilityBox"));
    tick(QStringLiteral("patientLinkEvidenceAttestedBox"));
    EXPECT_FALSE(enabled(QStringLiteral("patientLinkCreate"))) << "a code of blanks is no code";
    type(QStringLiteral("patientLinkPairingCodeField"), QStringLiteral("NP-1"));
    EXPECT_TRUE(enabled(QStringLiteral("patientLinkCreate")));
    // Taking back one attestation at a time shows that each is required by itself; ticking it
    // again restores the full form for the next round.
    for (const QString &box :
         {QStringLiteral("patientLinkConsentBox"), QStringLiteral("patientLinkEligibilityBox"),
          QStringLiteral("patientLinkEvidenceAttestedBox")}) {
        SCOPED_TRACE(box.toStdString());
        tick(box);
        EXPECT_FALSE(enabled(QStringLiteral("patientLinkCreate")));
        tick(box);
        EXPECT_TRUE(enabled(QStringLiteral("patientLinkCreate")));
    }
    // The reference stops at its limit, and the counter says so.
    review->setEvidenceReference(QString(300, u'r'));
    settle();
    EXPECT_EQ(review->evidenceReference().size(), 256);
    EXPECT_EQ(text(QStringLiteral("patientLinkEvidenceReferenceCounter")), QStringLiteral("256/256"));
    // Filling in the form is purely local: nothing goes to the server before the button is
    // pressed.
    EXPECT_EQ(linkRequests(), 0);
    keepInFourThemes(appearance, QStringLiteral("patient-link-new-case"), [this] { return draw(); });
}

// The whole case on one screen: created from the patient's code, the first
// review, the refused second decision by the same reviewer, another
// reviewer's approval, and activation after the dialog.
TEST_F(PatientLinkScreen, ACaseGoesFromTheCodeThroughBothReviewsToAnActiveConnection)
{
    ASSERT_NO_FATAL_FAILURE(open(chartPatient()));
    fillNewCase(Link::demoCode());
    // Positions in the two choice lists. They come out below as "notarized_or_legal" and
    // "legal_document_review", so reordering either list breaks this test.
    review->setEvidenceTypeIndex(2);
    review->setVerificationMethodIndex(3);
    type(QStringLiteral("patientLinkEvidenceReferenceField"), QStringLiteral(" REF-9 "));
    click(QStringLiteral("patientLinkCreate"));
    ASSERT_TRUE(waitIdle());

    const ContractRequest &created = lastLinkRequest();
    EXPECT_EQ(created.path, QStringLiteral("/api/v2/patient-link/cases"));
    const Json body = created.objectBody().value();
    EXPECT_EQ(body["patientId"], "patient-1");
    EXPECT_EQ(body["pairingCode"], Link::demoCode().toStdString());
    // Index 2, because the consent and eligibility rows come first and the evidence chosen on the
    // screen is the third.
    EXPECT_EQ(body["evidence"][2].dump(),
              R"({"evidenceType":"notarized_or_legal","verificationMethod":"legal_document_review",)"
              R"("outcome":"verified","evidenceReference":"REF-9"})");

    // A successful create moves the screen to the continuing mode with the new case's reference
    // filled in, so the same case can be loaded again later in this test.
    EXPECT_TRUE(find(QStringLiteral("patientLinkContinueChip"))->property("selected").toBool());
    EXPECT_EQ(text(QStringLiteral("patientLinkCaseReferenceField")), QStringLiteral("plc-1"));
    EXPECT_EQ(text(QStringLiteral("patientLinkCaseHeading")), QStringLiteral("Case plc-1"));
    EXPECT_EQ(text(QStringLiteral("patientLinkCaseState")), QStringLiteral("Workflow state: Review ready"));
    EXPECT_EQ(text(QStringLiteral("patientLinkCaseStatus")),
              QStringLiteral("Patient-visible status: Under review"));
    EXPECT_EQ(text(QStringLiteral("patientLinkCaseVersion")), QStringLiteral("Version: 1"));
    EXPECT_EQ(text(QStringLiteral("patientLinkDecisionHeading")), QStringLiteral("First review decision"));
    EXPECT_FALSE(shown(QStringLiteral("patientLinkIndependentReviewer")));
    keepInFourThemes(appearance, QStringLiteral("patient-link-first-review"), [this] { return draw(); });

    // Pressed twice before the answer: one request.
    backend.injectFault("POST", QStringLiteral("/api/v2/patient-link/cases/{caseId}/first-review"),
                        ContractFault::hold().once());
    // The answer is held back, so the second press falls while the first request is still under
    // way. The press helper ignores the disabled state, which leaves it to the model to turn the
    // second one down.
    click(QStringLiteral("patientLinkApprove"));
    click(QStringLiteral("patientLinkApprove"));
    ASSERT_TRUE(backend.waitForHeld(1));
    // While a call is under way the screen offers neither another decision nor a change of mode.
    EXPECT_FALSE(enabled(QStringLiteral("patientLinkApprove")));
    EXPECT_FALSE(enabled(QStringLiteral("patientLinkContinueChip")));
    backend.releaseHeld();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(backend.requests().last().path,
              QStringLiteral("/api/v2/patient-link/cases/plc-1/first-review"));
    EXPECT_EQ(text(QStringLiteral("patientLinkDecisionHeading")),
              QStringLiteral("Independent review decision"));
    EXPECT_TRUE(shown(QStringLiteral("patientLinkIndependentReviewer")));
    keepInFourThemes(appearance, QStringLiteral("patient-link-second-review"), [this] { return draw(); });

    // The same clinician's second decision goes to the second review and is refused there.
    click(QStringLiteral("patientLinkApprove"));
    ASSERT_TRUE(waitIdle());
    // The case's state selects the second review, whoever is signed in; turning down the same
    // reviewer is left to the server.
    EXPECT_EQ(lastLinkRequest().path, QStringLiteral("/api/v2/patient-link/cases/plc-1/second-review"));
    EXPECT_TRUE(shown(QStringLiteral("patientLinkError")));
    EXPECT_TRUE(text(QStringLiteral("patientLinkErrorText")).startsWith(kContext));
    EXPECT_EQ(text(QStringLiteral("patientLinkCaseVersion")), QStringLiteral("Version: 2"))
        << "the case stays";
    keepInFourThemes(appearance, QStringLiteral("patient-link-refused"), [this] { return draw(); });

    // The other reviewer's approval changes the case on the server alone. The screen still holds
    // version 2 until the case is loaded again.
    ASSERT_FALSE(
        link->recordReview(QStringLiteral("plc-1"), Link::secondReviewerId(), QStringLiteral("approved"))
            .has_value());
    click(QStringLiteral("patientLinkLoad"));
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(shown(QStringLiteral("patientLinkError")));
    EXPECT_TRUE(shown(QStringLiteral("patientLinkApprovedText")));
    EXPECT_FALSE(shown(QStringLiteral("patientLinkDecisions")));

    // "Cancel" sends nothing and leaves the screen as it was.
    const int before = linkRequests();
    click(QStringLiteral("patientLinkActivate"));
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(
        findNamed(dialog(), QStringLiteral("patientLinkActivationMessage"))->property("text").toString(),
        QStringLiteral("This will connect the patient account approved in case plc-1 to ")
            + chartPatient().name + QStringLiteral(". The portal remains read-only and provider governed."));
    keepInFourThemes(appearance, QStringLiteral("patient-link-activation-dialog"), [this] { return draw(); });
    clickInDialog(QStringLiteral("patientLinkActivationCancel"));
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(linkRequests(), before);
    EXPECT_FALSE(review->busy());

    click(QStringLiteral("patientLinkActivate"));
    clickInDialog(QStringLiteral("patientLinkActivationConfirm"));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(lastLinkRequest().path, QStringLiteral("/api/v2/patient-link/cases/plc-1/activate"));
    // Version 3 is creation, first review and second review; the refused decision in between did
    // not count.
    EXPECT_EQ(lastLinkRequest().body, QByteArray(R"({"patientId":"patient-1","expectedVersion":3})"));
    EXPECT_TRUE(shown(QStringLiteral("patientLinkActive")));
    EXPECT_EQ(text(QStringLiteral("patientLinkActiveHeading")), QStringLiteral("Chart connection is active"));
    keepInFourThemes(appearance, QStringLiteral("patient-link-active"), [this] { return draw(); });
}

// The first pair is what the server sends, the second what the screen makes of it: underscores
// become blanks and the first letter a capital, as in "connection_on_hold" and "Connection on
// hold". A value without any word in it, such as "_", reads "Unknown".
struct StuckCase {
    const char *name;
    const char *state;
    const char *status;
    const char *shownState;
    const char *shownStatus;
};

class PatientLinkStuckCases : public PatientLinkScreen, public ::testing::WithParamInterface<StuckCase> {};

TEST_P(PatientLinkStuckCases, OfferNoDecision)
{
    const StuckCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(open(chartPatient()));
    PatientLinkContract::Case value;
    value.caseId = QStringLiteral("plc-77");
    value.state = QString::fromLatin1(c.state);
    value.patientSafeStatus = QString::fromLatin1(c.status);
    value.version = 6;
    // The same wording applies to evidence: "photo_id" is shown as "Photo id", and "__", which has
    // no word left, as "Unknown".
    value.missingEvidence = {QStringLiteral("photo_id"), QStringLiteral("__")};
    ASSERT_NO_FATAL_FAILURE(loadCase(value));
    EXPECT_EQ(text(QStringLiteral("patientLinkCaseState")),
              QStringLiteral("Workflow state: ") + QString::fromLatin1(c.shownState));
    EXPECT_EQ(text(QStringLiteral("patientLinkCaseStatus")),
              QStringLiteral("Patient-visible status: ") + QString::fromLatin1(c.shownStatus));
    EXPECT_EQ(text(QStringLiteral("patientLinkCaseMissing")),
              QStringLiteral("Missing evidence: Photo id, Unknown"));
    // The case was given no expiry, so the line is left out instead of showing an empty date.
    EXPECT_FALSE(shown(QStringLiteral("patientLinkCaseExpires")));
    EXPECT_FALSE(shown(QStringLiteral("patientLinkDecisions")));
    EXPECT_FALSE(shown(QStringLiteral("patientLinkActivate")));
    EXPECT_TRUE(shown(QStringLiteral("patientLinkCannotAdvance")));
    EXPECT_EQ(text(QStringLiteral("patientLinkCannotAdvance")),
              QStringLiteral("This case cannot advance from this screen. Follow the practice hold, evidence, "
                             "or remediation workflow."));
}

// The third row has a state the screen has no step for. It is still shown in words, and like a
// hold or a rejection it offers neither a decision nor activation.
INSTANTIATE_TEST_SUITE_P(
    States, PatientLinkStuckCases,
    ::testing::Values(StuckCase{"Hold", "hold", "connection_on_hold", "Hold", "Connection on hold"},
                      StuckCase{"Rejected", "rejected", "connection_declined", "Rejected",
                                "Connection declined"},
                      StuckCase{"Unknown", "escalated_to_privacy", "_", "Escalated to privacy", "Unknown"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PatientLinkScreen, TheLoaderAsksForAReferenceAndAFailureKeepsTheCase)
{
    ASSERT_NO_FATAL_FAILURE(open(chartPatient()));
    click(QStringLiteral("patientLinkContinueChip"));
    click(QStringLiteral("patientLinkLoad"));
    // Checked on the screen itself, hence no leading context and no request.
    EXPECT_EQ(text(QStringLiteral("patientLinkErrorText")), QStringLiteral("Enter the case reference."));
    EXPECT_EQ(linkRequests(), 0);

    PatientLinkContract::Case value;
    value.caseId = QStringLiteral("plc-5");
    value.state = QStringLiteral("review_ready");
    value.patientSafeStatus = QStringLiteral("under_review");
    // The 250 milliseconds make the last digits of the shown time meaningful. The expected text is
    // converted to local time in the same way, so it holds in any zone.
    value.expiresAt = QDateTime(QDate(2026, 1, 10), QTime(9, 0, 0, 250), Qt::UTC);
    ASSERT_NO_FATAL_FAILURE(loadCase(value));
    EXPECT_EQ(text(QStringLiteral("patientLinkCaseExpires")),
              QStringLiteral("Expires: ")
                  + value.expiresAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));

    // A malformed answer leaves the case and says what kind of failure it was.
    backend.injectFault(
        "GET", QStringLiteral("/api/v2/patient-link/cases/{caseId}"),
        ContractFault::answer(ContractReply::json(200, {{"data", {{"caseId", "plc-5"}}}})).once());
    // The planted answer has its "data" object but only an id inside, so it fails while the case
    // is read and is reported as a format problem, not as a network one.
    click(QStringLiteral("patientLinkLoad"));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(text(QStringLiteral("patientLinkErrorText")),
              kContext + QStringLiteral("Invalid data format. Please try again."));
    EXPECT_EQ(text(QStringLiteral("patientLinkCaseHeading")), QStringLiteral("Case plc-5"));

    // Another chart's case does not load here.
    link->putCase({QStringLiteral("plc-9"),
                   QStringLiteral("patient-2"),
                   {},
                   QStringLiteral("review_ready"),
                   QStringLiteral("under_review"),
                   1,
                   {},
                   {},
                   {},
                   {},
                   {}});
    // Set directly because typing would append to the reference already there and give
    // "plc-5plc-9".
    review->setCaseReference(QStringLiteral("plc-9"));
    click(QStringLiteral("patientLinkLoad"));
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(text(QStringLiteral("patientLinkErrorText")).startsWith(kContext));
    EXPECT_EQ(text(QStringLiteral("patientLinkCaseHeading")), QStringLiteral("Case plc-5"));

    // The chip already chosen still drops the case and the banner.
    click(QStringLiteral("patientLinkContinueChip"));
    EXPECT_FALSE(review->hasCase());
    EXPECT_FALSE(shown(QStringLiteral("patientLinkError")));
    EXPECT_FALSE(shown(QStringLiteral("patientLinkCaseCard")));
}

TEST_F(PatientLinkScreen, AnAnswerAfterTheScreenClosedIsDropped)
{
    ASSERT_NO_FATAL_FAILURE(open(chartPatient()));
    // Holding the answer makes sure that the screen closes while its request is still open.
    backend.injectFault("POST", QStringLiteral("/api/v2/patient-link/cases"), ContractFault::hold().once());
    fillNewCase(Link::demoCode());
    click(QStringLiteral("patientLinkCreate"));
    ASSERT_TRUE(backend.waitForHeld(1));
    navigator->pop();
    settle();
    // The popped page is destroyed here and not at some later moment, so the model is certainly
    // gone before the answer is released.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
    EXPECT_TRUE(review.isNull());
    // The answer now arrives for a model that no longer exists. Settling gives the waiting code
    // the chance to run, so a touch of the destroyed model would happen within this test.
    backend.releaseHeld();
    settle();
    EXPECT_TRUE(link->findCase(QStringLiteral("plc-1"))) << "the server made it; nobody is told";
}

} // namespace
} // namespace np::test
