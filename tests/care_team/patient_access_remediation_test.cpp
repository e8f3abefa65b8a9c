/*
 * Tests patient-access remediation in three layers, from the JSON of an answer up to the drawn
 * screen. The first tests parse documents without any network. The next call the service and
 * compare the paths, bodies and audit headers that reached the loopback contract. The last drive
 * the QML screen and its view model, and compare messages, cards and requests. Faults put into the
 * backend before a call play the refused, malformed or slow answers. Screen tests load a patient
 * first, because the cards they click or compare come from that list.
 */
#include "app/net/api_exception.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/session/session_expired_exception.h"
#include "app/ui/date_formats.h"
#include "tests/care_team/patient_access_fixture.h"

#include <QtQml/qqmlextensionplugin.h>

// The QML modules are static plugins: without these references the linker may drop them, and the
// screen's imports would not resolve.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_CareTeamPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_PatientNotesPlugin)

namespace np::test {
namespace {

using Assignment = AdminPatientAccessAssignment;

const QString kTicket = QStringLiteral("SUP-1042");

// Looks into a caught failure by rethrowing it. No failure at all, or one that is not an
// ApiException, gives -1, so a comparison with a real status fails without throwing.
int statusOf(const std::exception_ptr &failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const ApiException &error) {
        return error.statusCode();
    } catch (...) {
    }
    return -1;
}

// --- Reading the answers ------------------------------------------------------------

struct ReadCase {
    // Becomes the end of the test's name, so it must be unique in its suite and made of letters
    // and digits.
    const char *name;
    Json document;
    Assignment expected;
};

// Starts from an untouched record, so an expectation names only what differs and the remaining
// fields are checked against their defaults.
Assignment assignmentWith(std::function<void(Assignment &)> change)
{
    Assignment assignment;
    change(assignment);
    return assignment;
}

class AssignmentReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(AssignmentReads, EachMemberLenientlyWithItsDefault)
{
    EXPECT_EQ(Assignment::fromJson(GetParam().document), GetParam().expected);
}

// An expectation of a plain Assignment{} also shows what the defaults are:
// BlankNamesAreTheClinician sends the mode "full" and two blank names and still equals an
// untouched record, so "full" is the default mode and blank names give the default name.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssignmentReads,
    ::testing::Values(
        ReadCase{"Empty", Json::object(), Assignment{}},
        ReadCase{
            "Whole",
            {{"id", "a-1"},
             {"patientId", "patient-1"},
             {"practitionerRoleId", "role-1"},
             {"practitioner", {{"givenName", " Robin "}, {"familyName", "Hale  "}, {"nuccDisplay", "NP"}}},
             {"accessMode", "historical-only"},
             {"accessCutoffAt", "2025-11-30T12:00:00.000Z"},
             {"restrictionReason", "CARE_TEAM_CHANGE"},
             {"assignedAt", "2025-06-02T14:30:00.000Z"},
             {"restrictedAt", "2025-11-30T12:05:00.000Z"}},
            assignmentWith([](Assignment &a) {
                // patientId and restrictedAt are in the document too but have no counterpart here:
                // the reader passes over them.
                a.id = QStringLiteral("a-1");
                a.practitionerRoleId = QStringLiteral("role-1");
                // Each part is trimmed before the two are joined by one blank: " Robin " and "Hale
                // " give "Robin Hale".
                a.practitionerName = QStringLiteral("Robin Hale");
                a.nuccDisplay = QStringLiteral("NP");
                a.accessMode = QStringLiteral("historical-only");
                a.accessCutoffAt = QStringLiteral("2025-11-30T12:00:00.000Z");
                a.restrictionReason = QStringLiteral("CARE_TEAM_CHANGE");
                a.assignedAt = QStringLiteral("2025-06-02T14:30:00.000Z");
            })},
        // Numbers and flags as their text; null as absent.
        ReadCase{"OtherTypesAsText",
                 {{"id", 42}, {"practitionerRoleId", 1.5}, {"accessMode", nullptr}, {"assignedAt", true}},
                 assignmentWith([](Assignment &a) {
                     a.id = QStringLiteral("42");
                     a.practitionerRoleId = QStringLiteral("1.5");
                     a.assignedAt = QStringLiteral("true");
                 })},
        ReadCase{"OneNamePartAlone",
                 {{"practitioner", {{"familyName", " Osei "}}}},
                 assignmentWith([](Assignment &a) { a.practitionerName = QStringLiteral("Osei"); })},
        ReadCase{"BlankNamesAreTheClinician",
                 {{"practitioner", {{"givenName", "  "}, {"familyName", ""}}}, {"accessMode", "full"}},
                 Assignment{}},
        ReadCase{"PractitionerNull", {{"practitioner", nullptr}}, Assignment{}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AssignmentAnswers, AnAnswerOfAnotherShapeIsAnUnexpectedErrorNotAnEmptyList)
{
    // A missing list reads as an empty one; only a list of the wrong type is an error.
    EXPECT_TRUE(AdminPatientAccessService::readAssignments(Json::object()).isEmpty());
    const auto mixed = AdminPatientAccessService::readAssignments(
        {{"assignments", Json::array({"text", 7, Json::object({{"id", "a-1"}}), nullptr})}});
    // Of the four entries, the text, the number and the null are skipped, and the one object is
    // read.
    ASSERT_EQ(mixed.size(), 1);
    EXPECT_EQ(mixed.first().id, QStringLiteral("a-1"));
    EXPECT_EQ(AdminPatientAccessService::readAssignment(Json::object()), Assignment{})
        << "no assignment in the answer matches none listed";

    // An object in place of the list, a text in place of the list, and an entry whose practitioner
    // is a text. The last one shows the limit of the leniency: an entry that is no object is
    // skipped, but an object with a malformed inside fails the whole answer.
    for (const Json &answer : {Json{{"assignments", Json::object()}}, Json{{"assignments", "a-1"}},
                               Json{{"assignments", Json::array({{{"practitioner", "Robin"}}})}}}) {
        SCOPED_TRACE(answer.dump());
        try {
            AdminPatientAccessService::readAssignments(answer);
            // Reached only if nothing was thrown.
            ADD_FAILURE() << "read";
        } catch (...) {
            // Compared as the sentence the user would read, so it also proves that the parser's
            // own error text is not shown.
            EXPECT_EQ(sanitizeErrorForDisplay(std::current_exception(),
                                              QStringLiteral("Failed to load assignments")),
                      QStringLiteral(
                          "Failed to load assignments. An unexpected error occurred. Please try again."));
        }
    }
    for (const Json &answer :
         {Json{{"assignment", Json::array()}}, Json{{"assignment", {{"practitioner", 1}}}}})
        EXPECT_ANY_THROW(AdminPatientAccessService::readAssignment(answer)) << answer.dump();
}

// --- The service on the wire ----------------------------------------------------------

using PatientAccessService = PatientAccessFixture;

TEST_F(PatientAccessService, EveryRequestCarriesTheAuditContextAndIdsAsOneSegment)
{
    // Traced to the wire: the four characters of the double line break become one blank, the tab
    // becomes one, and the last line break becomes one beside the blank typed after it. That is
    // why two blanks stand before "request" in the expected header.
    const QString reason = QStringLiteral("Moved to another clinic\r\n\r\nper the\tpatient's\n request");
    // An identifier with a slash and a question mark stays one segment.
    const auto unknown =
        failureOf(service()->fetchAssignments(reason, kTicket, QStringLiteral("NP/0001?x=1")));
    // The contract knows no such patient. The encoded path in the list of requests below shows
    // that the slash, question mark and equals sign arrived as part of the identifier.
    EXPECT_EQ(statusOf(unknown), 404);
    const auto listed =
        runTask(service()->fetchAssignments(reason, QStringLiteral(" SUP-7\n"), QStringLiteral("np-0001")));
    // The record number is found in lower case too. The size is asserted because the next line
    // reads the second entry.
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[1].practitionerName, QStringLiteral("Robin Hale"));

    runTask(service()->unrestrictAssignment(QStringLiteral("assign-1-robin"), reason, kTicket));
    // An action without parameters still sends a JSON object, not an empty body.
    EXPECT_EQ(lastAdminBody(), QByteArray("{}"));
    runTask(service()->restrictAssignment(QStringLiteral("assign-1-robin"), true, reason, kTicket,
                                          QStringLiteral(" 2026-01-15T09:30:00.000Z "),
                                          QStringLiteral(" CODE ")));
    // Compared byte for byte, so spacing and the order of the keys count as well. The cutoff and
    // the code were passed with blanks around them and arrive trimmed.
    EXPECT_EQ(
        lastAdminBody(),
        QByteArray(
            R"({"allowAdminBackdate":true,"cutoffAt":"2026-01-15T09:30:00.000Z","reasonCode":"CODE"})"));
    runTask(service()->reassignFromAssignment(QStringLiteral("assign-1-robin"), reason, kTicket,
                                              QStringLiteral("role-tariq-osei"), QString()));
    // A null relationship code is sent as an empty text, unlike a blank reason code, which is left
    // out of a restriction.
    EXPECT_EQ(lastAdminBody(),
              QByteArray(R"({"practitionerRoleId":"role-tariq-osei","relationshipCode":""})"));

    // The complete list, so a repeated or additional administrative request would fail here.
    EXPECT_EQ(adminRequests(),
              (QStringList{
                  QStringLiteral("GET /api/v2/admin/patient-access/patients/NP%2F0001%3Fx%3D1/assignments"),
                  QStringLiteral("GET /api/v2/admin/patient-access/patients/np-0001/assignments"),
                  QStringLiteral("POST /api/v2/admin/patient-access/assignments/assign-1-robin/unrestrict"),
                  QStringLiteral("POST /api/v2/admin/patient-access/assignments/assign-1-robin/restrict"),
                  QStringLiteral("POST /api/v2/admin/patient-access/assignments/assign-1-robin/reassign")}));
    const auto audit = access->auditReceived();
    // One entry for each request, the one answered with 404 included. The indexes below follow the
    // order of sending.
    ASSERT_EQ(audit.size(), 5);
    for (const auto &received : audit) {
        SCOPED_TRACE(received.path.toStdString());
        // Each run of line breaks and other controls one blank, the rest as typed.
        EXPECT_EQ(received.reason, QByteArray("Moved to another clinic per the patient's  request"));
    }
    // The ticket was passed as " SUP-7" with a line break at its end; both are gone.
    EXPECT_EQ(audit[1].ticket, QByteArray("SUP-7"));
    EXPECT_EQ(audit[0].ticket, kTicket.toUtf8());
}

TEST_F(PatientAccessService, ARestrictionSendsTheCutoffAsTypedEvenWithoutBackdating)
{
    runTask(service()->restrictAssignment(QStringLiteral("assign-2"), false, goodReason(), kTicket,
                                          QStringLiteral("2026-01-15T09:30:00.000Z"), QStringLiteral("  ")));
    // The blank reason code leaves no key behind, while the cutoff is sent although backdating is
    // off.
    EXPECT_EQ(lastAdminBody(),
              QByteArray(R"({"allowAdminBackdate":false,"cutoffAt":"2026-01-15T09:30:00.000Z"})"));
    // Back to full access first, so that the mode checked at the end can only come from the second
    // restriction.
    runTask(service()->unrestrictAssignment(QStringLiteral("assign-2"), goodReason(), kTicket));
    runTask(service()->restrictAssignment(QStringLiteral("assign-2"), false, goodReason(), kTicket, QString(),
                                          QString()));
    // A null cutoff leaves its key out too; only the flag is always part of these bodies.
    EXPECT_EQ(lastAdminBody(), QByteArray(R"({"allowAdminBackdate":false})"));
    // The roster of the clinician follows what support did.
    for (const auto &held : patients->assignments()) {
        if (held.assignmentId == QLatin1String("assign-2")) {
            EXPECT_EQ(held.accessMode, QStringLiteral("historical-only"));
        }
    }
}

TEST_F(PatientAccessService, ARefusedTokenIsRefreshedOnceAndTheSameRequestSentAgain)
{
    // Refuses only the first request, so its repeat after the refresh gets the real answer.
    backend.injectFault("GET", listPattern(), ContractFault::status(401).once());
    const auto listed =
        runTask(service()->fetchAssignments(goodReason(), kTicket, QStringLiteral("patient-1")));
    EXPECT_EQ(listed.size(), 2);
    EXPECT_EQ(refreshRequests(), 1);
    // The refused request and its repeat, headers and all.
    QList<ContractRequest> sent;
    // Collected as whole requests, since adminRequests() gives only method and path and the
    // headers are needed here.
    for (const ContractRequest &request : backend.requests()) {
        if (request.path.startsWith(PatientAccessContract::basePath()))
            sent << request;
    }
    ASSERT_EQ(sent.size(), 2);
    for (const char *header : {"x-audit-reason", "x-audit-ticket"})
        EXPECT_EQ(sent[0].header(header), sent[1].header(header)) << header;
    // The audit headers must be equal in both requests, but the repeat has to carry the new token,
    // or it would be refused again.
    EXPECT_NE(sent[0].header("authorization"), sent[1].header("authorization")) << "the refreshed token";

    // Refused again after the refresh: the session is over.
    backend.injectFault("POST", actionPattern("unrestrict"), ContractFault::status(401));
    // The fault set for this call has no once(), so the repeat is refused as well.
    const auto failure =
        failureOf(service()->unrestrictAssignment(QStringLiteral("assign-1-robin"), goodReason(), kTicket));
    EXPECT_TRUE(failedWith<SessionExpiredException>(failure));
    // Counted from the start of the test: one refresh for the list above and one for this action.
    EXPECT_EQ(refreshRequests(), 2);
    // The request and a single repeat. A second refusal ends the attempts instead of starting
    // another refresh.
    EXPECT_EQ(adminRequests().filter(QStringLiteral("/unrestrict")).size(), 2);
}

// --- The screen -------------------------------------------------------------------------

class RemediationScreen : public PatientAccessFixture {
protected:
    void SetUp() override
    {
        PatientAccessFixture::SetUp();
        if (IsSkipped())
            return;
        openScreen();
        // openScreen() returns without a model when the page did not load. A fatal failure during
        // set-up keeps the test body from running on a null pointer.
        ASSERT_NE(model, nullptr);
    }

    // A marker stands for no message, so that it differs from a message with an empty text and can
    // be named in a table of cases.
    QString message() const { return model->hasMessage() ? model->message() : QStringLiteral("<none>"); }
    QStringList cardNames() const
    {
        // Read from the view model in list order, so position 1 here is the card named
        // assignmentCard-1.
        QStringList names;
        for (const auto &assignment : model->assignmentModel()->assignments())
            names << assignment.practitionerName;
        return names;
    }
};

struct ValidationCase {
    const char *name;
    const char *patient;
    QString reason;
    const char *ticket;
    const char *message; // nullptr: the form passes and the list is asked for
};

// RemediationScreen is already a test class, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class RemediationValidation : public RemediationScreen,
                              public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(RemediationValidation, TheFirstProblemWinsAndNothingIsSent)
{
    const ValidationCase &c = GetParam();
    // A good load comes first, so that there are two cards to keep and a number of requests to
    // compare with.
    loadPatient(QStringLiteral("patient-1"));
    const qsizetype before = adminRequests().size();
    fill(QString::fromUtf8(c.patient), c.reason, QString::fromUtf8(c.ticket));
    runTask(model->loadAssignments());
    if (c.message == nullptr) {
        // Exactly one more request, the list itself.
        EXPECT_EQ(adminRequests().size(), before + 1);
        EXPECT_FALSE(model->hasMessage());
        return;
    }
    EXPECT_EQ(message(), QString::fromUtf8(c.message));
    // Checked in the view model and again in the text on the screen.
    EXPECT_EQ(text(QStringLiteral("remediationMessage")), QString::fromUtf8(c.message));
    EXPECT_EQ(adminRequests().size(), before);
    EXPECT_EQ(cardNames().size(), 2) << "the list stays";
    // A refused form must not leave the loading state on, since that hides the load button.
    EXPECT_FALSE(model->loading());
}

// BlankPatient breaks all three rules and reports only the first. The lengths are those after
// clean-up: LineBreaksDoNotCount is 21 characters as typed but 9 + 1 + 8 = 18 as sent, and is
// refused; TwoLinesOfTwenty is also 21 as typed, but 10 + 1 + 9 = 20 as sent, and passes.
// BlankTicket needs a reason of exactly 20 so that the check gets as far as the ticket.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemediationValidation,
    ::testing::Values(
        // The identifier is looked at before the reason.
        ValidationCase{"BlankPatient", "  ", QStringLiteral("short"), "", "Patient ID is required."},
        ValidationCase{"NineteenAfterTrimming", "patient-1", QStringLiteral("   1234567890123456789 \n"), "T",
                       "Audit reason must be at least 20 characters."},
        ValidationCase{"TwentyAfterTrimming", "patient-1", QStringLiteral("  12345678901234567890  "), "T",
                       nullptr},
        // Counted as it goes on the wire: line breaks make one blank, not four characters.
        ValidationCase{"LineBreaksDoNotCount", "patient-1", QStringLiteral("123456789\r\n\r\n12345678"), "T",
                       "Audit reason must be at least 20 characters."},
        ValidationCase{"TwoLinesOfTwenty", "patient-1", QStringLiteral("1234567890\r\n123456789"), "T",
                       nullptr},
        ValidationCase{"BlankTicket", "patient-1", QStringLiteral("12345678901234567890"), " \t",
                       "Audit ticket is required."}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RemediationScreen, ListsTheAssignmentsOfAPatientFoundByIdOrMrn)
{
    // The record number goes in with blanks around it; the path checked below has it trimmed.
    loadPatient(QStringLiteral(" NP-0001 "));
    EXPECT_EQ(cardNames(), (QStringList{QStringLiteral("Casey Morgan"), QStringLiteral("Robin Hale")}));
    EXPECT_FALSE(model->hasMessage());
    EXPECT_FALSE(shown(QStringLiteral("remediationMessage")));
    EXPECT_EQ(adminRequests().last(),
              QStringLiteral("GET /api/v2/admin/patient-access/patients/NP-0001/assignments"));

    EXPECT_EQ(text(QStringLiteral("assignmentCard-1-name")), QStringLiteral("Robin Hale"));
    EXPECT_EQ(text(QStringLiteral("assignmentCard-1-nucc")), QStringLiteral("Internal Medicine Physician"));
    EXPECT_EQ(text(QStringLiteral("assignmentCard-1-id")), QStringLiteral("Assignment ID: assign-1-robin"));
    EXPECT_EQ(text(QStringLiteral("assignmentCard-1-role")), QStringLiteral("Role ID: role-robin-hale"));
    EXPECT_EQ(text(QStringLiteral("assignmentCard-1-mode")), QStringLiteral("Access mode: historical-only"));
    // The expected date comes from the same function, because the text depends on the machine's
    // time zone. The format itself is checked in DatesInLocalTimeAndOtherTextsAsTheyCame.
    EXPECT_EQ(text(QStringLiteral("assignmentCard-1-cutoff")),
              QStringLiteral("Cutoff: ")
                  + PatientAccessAssignmentListModel::formatDate(QStringLiteral("2025-11-30T12:00:00.000Z")));
    EXPECT_EQ(text(QStringLiteral("assignmentCard-1-reason")), QStringLiteral("Reason: CARE_TEAM_CHANGE"));
    // A card offers only the action that changes its mode: the restricted one can be unrestricted,
    // the one with full access restricted. The latter has no cutoff or reason to show.
    EXPECT_TRUE(shown(QStringLiteral("assignmentCard-1-unrestrict")));
    EXPECT_FALSE(shown(QStringLiteral("assignmentCard-1-restrict")));
    EXPECT_TRUE(shown(QStringLiteral("assignmentCard-0-restrict")));
    EXPECT_FALSE(shown(QStringLiteral("assignmentCard-0-cutoff")));
    EXPECT_FALSE(shown(QStringLiteral("assignmentCard-0-reason")));

    keepInFourThemes(appearance, QStringLiteral("patient-access-remediation"), [this] { return draw(); });
    window->resize(360, 700);
    // The page does not follow the window by itself, so its size is set again, and settle() lets
    // the layout finish before the picture.
    screen->setSize(window->size());
    settle();
    keepScreenshot(draw(), QStringLiteral("patient-access-remediation-narrow"));
}

// The form's controls top to bottom, each wholly below the one before it:
// a control drawn over another cannot be read or reached with the mouse.
::testing::AssertionResult stackedInOrder(QQuickItem *screen, const QStringList &names)
{
    QString previous;
    qreal bottom = 0;
    for (const QString &name : names) {
        const auto *item = qobject_cast<QQuickItem *>(findNamed(screen, name));
        // A missing control and a hidden one fail alike, with the name in the message.
        if (item == nullptr || !item->isVisible())
            return ::testing::AssertionFailure() << name.toStdString() << " is not shown";
        // Scene coordinates, because the controls may have different parents and their own
        // positions could not be compared.
        const QRectF placed = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        // The first control has nothing above it to compare with. Touching edges are allowed:
        // after a control ending at 120, one starting at 120 passes and one at 119 fails.
        if (!previous.isEmpty() && placed.top() < bottom)
            return ::testing::AssertionFailure()
                   << name.toStdString() << " starts at " << placed.top() << ", over "
                   << previous.toStdString() << " ending at " << bottom;
        previous = name;
        bottom = placed.bottom();
    }
    return ::testing::AssertionSuccess();
}

TEST_F(RemediationScreen, TheFormsControlsStayInOrderAsTheReasonGrows)
{
    const QStringList form{QStringLiteral("patientIdentifierLabel"), QStringLiteral("patientIdentifierField"),
                           QStringLiteral("auditReasonField"),       QStringLiteral("auditTicketLabel"),
                           QStringLiteral("auditTicketField"),       QStringLiteral("loadAssignmentsButton")};
    // Each step is measured separately, since an overlap may appear only after the layout has
    // changed once.
    EXPECT_TRUE(stackedInOrder(screen, form)) << "as the screen first shows";
    loadPatient(QStringLiteral("patient-1"));
    EXPECT_TRUE(stackedInOrder(screen, form)) << "filled in, with the list below";
    // Five lines, the fourth of them empty, make the reason field grow and push the ticket and the
    // button down.
    model->setAuditReason(
        QStringLiteral("Clinician left the practice\nin March\nper the clinic manager\n\nSUP"));
    // Positions are final only after the layout has run, so nothing is measured before this.
    settle();
    EXPECT_TRUE(stackedInOrder(screen, form)) << "a reason of five lines";
    // The opposite direction: the field shrinks again, and the controls below it move up.
    model->setAuditReason(QString());
    settle();
    EXPECT_TRUE(stackedInOrder(screen, form)) << "the reason emptied again";
}

TEST_F(RemediationScreen, DatesInLocalTimeAndOtherTextsAsTheyCame)
{
    // Built from the UTC instant and converted here, so the expectation holds in whatever time
    // zone the test runs.
    const QDateTime instant =
        QDateTime::fromString(QStringLiteral("2026-01-15T09:30:00.000Z"), Qt::ISODateWithMs);
    const QString expected =
        DateFormats::pattern(instant.toLocalTime(), QStringLiteral("MMM d, yyyy h:mm a"));
    EXPECT_EQ(PatientAccessAssignmentListModel::formatDate(QStringLiteral("2026-01-15T09:30:00.000Z")),
              expected);
    // Had the instant failed to parse, both sides above might agree on a useless text. The year
    // proves a real date, and mid-January is too far from New Year for a time zone to change it.
    EXPECT_TRUE(expected.contains(QStringLiteral("2026"))) << expected.toStdString();
    // Text that is not a date is passed through unchanged, not replaced by a blank or an error.
    EXPECT_EQ(PatientAccessAssignmentListModel::formatDate(QStringLiteral("end of January")),
              QStringLiteral("end of January"));

    // A copy of the stored record is altered and put back under the same id. This has to happen
    // before loadPatient(), since the cards show what the list answer contained.
    Json odd = *access->assignment(QStringLiteral("assign-1-robin"));
    odd["accessCutoffAt"] = "end of January";
    odd.erase("practitioner");
    odd.erase("accessMode");
    access->putAssignment(odd);
    loadPatient(QStringLiteral("patient-1"));
    EXPECT_EQ(text(QStringLiteral("assignmentCard-1-cutoff")), QStringLiteral("Cutoff: end of January"));
    // Without practitioner and accessMode, the card falls back to a general name, a general
    // speciality and full access.
    EXPECT_EQ(text(QStringLiteral("assignmentCard-1-name")), QStringLiteral("Clinician"));
    EXPECT_EQ(text(QStringLiteral("assignmentCard-1-nucc")), QStringLiteral("Care Team"));
    EXPECT_EQ(text(QStringLiteral("assignmentCard-1-mode")), QStringLiteral("Access mode: full"));
    // The missing mode counts as full for the buttons too, so this card now offers the
    // restriction.
    EXPECT_TRUE(shown(QStringLiteral("assignmentCard-1-restrict")));
}

struct LoadFailureCase {
    const char *name;
    // A function, not a finished fault, so each test builds its own when it runs and can move it
    // into the backend.
    std::function<ContractFault()> fault;
    const char *message;
};

class RemediationLoadAnswers : public RemediationScreen,
                               public ::testing::WithParamInterface<LoadFailureCase> {};

TEST_P(RemediationLoadAnswers, ShowOneMessageAndKeepTheList)
{
    // Puts two cards on the screen, so that a failed load has something to keep.
    loadPatient(QStringLiteral("patient-1"));
    ContractFault fault = GetParam().fault();
    // A negative count means no limit. One refusal is enough for these cases; a fault with a count
    // of its own, as in SessionOver, keeps it.
    if (fault.times < 0)
        fault.times = 1;
    backend.injectFault("GET", listPattern(), std::move(fault));
    runTask(model->loadAssignments());
    EXPECT_EQ(message(), QString::fromUtf8(GetParam().message));
    EXPECT_FALSE(model->loading());
    EXPECT_TRUE(shown(QStringLiteral("loadAssignmentsButton")));
    // Two cases are valid answers and replace the list. After the others the two cards loaded
    // before must still be there.
    if (QString::fromUtf8(GetParam().name) == QLatin1String("EmptyList"))
        EXPECT_TRUE(cardNames().isEmpty());
    else if (QString::fromUtf8(GetParam().name) == QLatin1String("OneObjectAmongOthers"))
        EXPECT_EQ(cardNames(), QStringList{QStringLiteral("Clinician")});
    else
        EXPECT_EQ(cardNames().size(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemediationLoadAnswers,
    ::testing::Values(
        LoadFailureCase{
            "EmptyList",
            [] {
                // A valid answer without entries is a success: the list is emptied, and the
                // message only says so.
                return ContractFault::answer(ContractReply::json(200, {{"assignments", Json::array()}}));
            },
            "No assignments found for this patient."},
        LoadFailureCase{"OneObjectAmongOthers",
                        [] {
                            // The bare text is skipped. The object has nothing but an id, so its
                            // card gets the default name, and no message is shown.
                            return ContractFault::answer(ContractReply::json(
                                200, {{"assignments", Json::array({"a-9", Json{{"id", "a-9"}}})}}));
                        },
                        "<none>"},
        LoadFailureCase{
            "NotAList",
            [] {
                // Readable JSON of the wrong shape is an unexpected error, whereas the body in the
                // next case cannot be read at all and is reported as a network error.
                return ContractFault::answer(ContractReply::json(200, {{"assignments", {{"id", "x"}}}}));
            },
            "Failed to load assignments. An unexpected error occurred. Please try again."},
        LoadFailureCase{
            "BodyNoJsonObject", [] { return ContractFault::malformedBody(); },
            "Failed to load assignments. Network error. Please check your connection and try again."},
        LoadFailureCase{"Forbidden",
                        [] { return ContractFault::answer(ContractReply::error(403, "FORBIDDEN", "no")); },
                        "Failed to load assignments. You do not have permission to perform this action."},
        LoadFailureCase{"SessionOver",
                        [] {
                            // Two refusals, one for the request and one for its repeat after the
                            // refresh. With only one, the load would succeed. The resulting
                            // message stands alone, without the "Failed to load assignments" that
                            // begins the other failures.
                            ContractFault f = ContractFault::status(401);
                            f.times = 2;
                            return f;
                        },
                        "Session expired. Please sign in again."}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RemediationScreen, RestrictAsksFirstAndSendsWhatTheDialogHeld)
{
    loadPatient(QStringLiteral("patient-1"));
    const qsizetype before = adminRequests().size();

    // "Cancel", then Escape: nothing is sent.
    click(QStringLiteral("assignmentCard-0-restrict"));
    // Fatal, because the lines after it use the dialog without another check.
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Restrict assignment"));
    // The cutoff stays hidden until the box is ticked.
    EXPECT_FALSE(qobject_cast<QQuickItem *>(inDialog(QStringLiteral("cutoff")))->isVisible());
    clickInDialog(QStringLiteral("restrictCancelButton"));
    EXPECT_EQ(dialog(), nullptr);
    click(QStringLiteral("assignmentCard-0-restrict"));
    // This way out does not go through clickInDialog(), so the test keeps the closing dialog
    // itself and waits for it to fade out.
    const QPointer<QObject> escaped = dialog();
    ASSERT_TRUE(QMetaObject::invokeMethod(dialog(), "cancelRequested"));
    settle();
    EXPECT_EQ(dialog(), nullptr);
    waitUntilClosed(escaped);
    // Two dialogs opened and dismissed, and not one request more than before.
    EXPECT_EQ(adminRequests().size(), before);

    // Ticked, typed, unticked again: the cutoff is hidden but still sent.
    click(QStringLiteral("assignmentCard-0-restrict"));
    QObject *box = inDialog(QStringLiteral("useBackdatedCutoff"));
    box->setProperty("checked", true);
    // Changing checked from code is not a user's action, so the signal is emitted by hand, as
    // typeInDialog() does for a text.
    QMetaObject::invokeMethod(box, "toggled");
    settle();
    EXPECT_TRUE(qobject_cast<QQuickItem *>(inDialog(QStringLiteral("cutoff")))->isVisible());
    typeInDialog(QStringLiteral("cutoff"), QStringLiteral(" 2026-01-15T09:30:00.000Z "));
    typeInDialog(QStringLiteral("reasonCode"), QStringLiteral("LEFT_PRACTICE"));
    keepInFourThemes(appearance, QStringLiteral("patient-access-restrict-dialog"), [this] { return draw(); });
    // Unticking hides the field but does not clear it; the body checked below still has its text.
    box->setProperty("checked", false);
    QMetaObject::invokeMethod(box, "toggled");
    settle();
    EXPECT_FALSE(qobject_cast<QQuickItem *>(inDialog(QStringLiteral("cutoff")))->isVisible());
    clickInDialog(QStringLiteral("restrictApplyButton"));
    // The button only starts the request. There was no message before, so the first one to appear
    // marks the end of the action.
    ASSERT_TRUE(spinUntil([this] { return model->hasMessage(); }));
    settle();

    EXPECT_EQ(adminRequests().last(),
              QStringLiteral("POST /api/v2/admin/patient-access/assignments/assign-1/restrict"));
    // The flag follows the box as it stood at the end, while the cutoff is sent as typed, trimmed
    // of its blanks.
    EXPECT_EQ(
        lastAdminBody(),
        QByteArray(
            R"({"allowAdminBackdate":false,"cutoffAt":"2026-01-15T09:30:00.000Z","reasonCode":"LEFT_PRACTICE"})"));
    EXPECT_EQ(message(), QStringLiteral("Restriction applied successfully."));
    // The last request was the POST and no list was read after it, so these texts come from the
    // record in its answer.
    EXPECT_EQ(text(QStringLiteral("assignmentCard-0-mode")), QStringLiteral("Access mode: historical-only"));
    EXPECT_EQ(text(QStringLiteral("assignmentCard-0-reason")), QStringLiteral("Reason: LEFT_PRACTICE"));
    EXPECT_TRUE(shown(QStringLiteral("assignmentCard-0-unrestrict")));
    EXPECT_FALSE(model->busyAssignmentId().size());

    // And back: the returned record takes the card's place.
    click(QStringLiteral("assignmentCard-0-unrestrict"));
    // Waits for this particular text, because the message about the restriction may still be
    // standing and hasMessage() would be true at once.
    ASSERT_TRUE(
        spinUntil([this] { return message() == QLatin1String("Full access restored successfully."); }));
    settle();
    EXPECT_EQ(lastAdminBody(), QByteArray("{}"));
    EXPECT_EQ(message(), QStringLiteral("Full access restored successfully."));
    EXPECT_EQ(text(QStringLiteral("assignmentCard-0-mode")), QStringLiteral("Access mode: full"));
    EXPECT_TRUE(shown(QStringLiteral("assignmentCard-0-restrict")));
    // Returning to full access also takes the reason off the card.
    EXPECT_FALSE(shown(QStringLiteral("assignmentCard-0-reason")));
}

TEST_F(RemediationScreen, ActionsSendTheFormAsItStandsAndLeaveTheChecksToTheServer)
{
    loadPatient(QStringLiteral("patient-1"));
    // A reason too short for a list request still goes with an action; the
    // server refuses it, and the refusal is the message.
    model->setAuditReason(QStringLiteral("too short\r\nreason"));
    model->setAuditTicket(QString());
    // Unlike loadAssignments(), an action does not check the form first, so this request goes out
    // with a short reason and no ticket.
    runTask(model->unrestrictAssignment(QStringLiteral("assign-1-robin")));
    // The line break became one blank, which makes 16 characters, fewer than the 20 required.
    EXPECT_EQ(access->auditReceived().last().reason, QByteArray("too short reason"));
    EXPECT_EQ(access->auditReceived().last().ticket, QByteArray(""));
    // The second sentence is the server's own explanation, placed after the screen's description
    // of what failed.
    EXPECT_EQ(message(),
              QStringLiteral(
                  "Failed to unrestrict assignment. An audit reason of at least 20 characters is required"));
    // A refused action leaves the card as it was.
    EXPECT_EQ(text(QStringLiteral("assignmentCard-1-mode")), QStringLiteral("Access mode: historical-only"));
}

TEST_F(RemediationScreen, AReturnedAssignmentReplacesOnlyItsOwnCard)
{
    loadPatient(QStringLiteral("patient-1"));
    // The list as it was, for comparison after each answer.
    const auto before = model->assignmentModel()->assignments();
    // Prepares the answer to the next unrestrict request only, so each call below must be followed
    // by exactly one action.
    const auto answerWith = [this](Json body) {
        backend.injectFault("POST", actionPattern("unrestrict"),
                            ContractFault::answer(ContractReply::json(200, std::move(body))).once());
    };
    // Another id, or no assignment at all: nothing listed changes, and it succeeded.
    answerWith({{"assignment", {{"id", "assign-elsewhere"}, {"accessMode", "full"}}}});
    runTask(model->unrestrictAssignment(QStringLiteral("assign-1-robin")));
    // Records are matched by id. An answer about another assignment neither changes a card nor
    // adds one, and the action still counts as done.
    EXPECT_EQ(model->assignmentModel()->assignments(), before);
    EXPECT_EQ(message(), QStringLiteral("Full access restored successfully."));
    answerWith(Json::object());
    runTask(model->unrestrictAssignment(QStringLiteral("assign-1-robin")));
    // An answer without an assignment reads as a record of defaults, whose id matches no card.
    EXPECT_EQ(model->assignmentModel()->assignments(), before);

    // A card whose keyboard focus is on it stays the same item.
    QObject *card = find(QStringLiteral("assignmentCard-1"));
    answerWith({{"assignment", {{"id", "assign-1-robin"}, {"accessMode", "full"}}}});
    runTask(model->unrestrictAssignment(QStringLiteral("assign-1-robin")));
    settle();
    // The same object as before, so the row was updated in place. Had it been removed and inserted
    // again, the card would have been created anew and lost the focus.
    EXPECT_EQ(find(QStringLiteral("assignmentCard-1")), card);
    // The neighbouring card keeps every field.
    EXPECT_EQ(model->assignmentModel()->assignments()[0], before[0]);
    // The answer had no practitioner, and the name is now the default instead of Robin Hale: the
    // record is replaced as a whole, not merged with the old one.
    EXPECT_EQ(model->assignmentModel()->assignments()[1].practitionerName, QStringLiteral("Clinician"));
}

TEST_F(RemediationScreen, OnlyTheBusyCardWaitsAndEveryActionsEndClearsTheMark)
{
    loadPatient(QStringLiteral("patient-1"));
    // Keeps the answer back until releaseHeld(), so the state in between can be examined.
    backend.injectFault("POST", actionPattern("unrestrict"), ContractFault::hold().once());
    // A click rather than runTask(), which would wait for the answer that is being held.
    click(QStringLiteral("assignmentCard-1-unrestrict"));
    // Until the request has arrived at the backend there is no waiting state to look at.
    ASSERT_TRUE(backend.waitForHeld(1));
    settle();
    EXPECT_EQ(model->busyAssignmentId(), QStringLiteral("assign-1-robin"));
    // Both actions of the busy card are blocked, so a second one cannot start on the same
    // assignment.
    EXPECT_FALSE(enabled(QStringLiteral("assignmentCard-1-unrestrict")));
    EXPECT_FALSE(enabled(QStringLiteral("assignmentCard-1-reassign")));
    EXPECT_TRUE(shown(QStringLiteral("assignmentCard-1-unrestrictProgress")));
    // The other card stays usable, since the mark is the id of one assignment and not a state of
    // the whole screen.
    EXPECT_TRUE(enabled(QStringLiteral("assignmentCard-0-restrict")));
    EXPECT_TRUE(enabled(QStringLiteral("assignmentCard-0-reassign")));
    keepInFourThemes(appearance, QStringLiteral("patient-access-busy"), [this] { return draw(); });
    backend.releaseHeld();
    settle();
    // The mark is cleared only once the answer has been handled, which may be some time after the
    // release.
    EXPECT_TRUE(spinUntil([this] { return model->busyAssignmentId().isEmpty(); }));
    // The released request was carried out: the card now has full access and offers the
    // restriction.
    EXPECT_TRUE(enabled(QStringLiteral("assignmentCard-1-restrict")));

    // A load in flight shows the ring in the button's place.
    backend.injectFault("GET", listPattern(), ContractFault::hold().once());
    // The same approach for the list: hold its answer, look at the screen, then let it go.
    click(QStringLiteral("loadAssignmentsButton"));
    ASSERT_TRUE(backend.waitForHeld(1));
    settle();
    EXPECT_TRUE(model->loading());
    EXPECT_FALSE(shown(QStringLiteral("loadAssignmentsButton")));
    EXPECT_TRUE(shown(QStringLiteral("loadingIndicator")));
    // Only the button gives way to the ring; the form can still be edited during a load.
    EXPECT_TRUE(find(QStringLiteral("patientIdentifierField"))->property("enabled").toBool());
    backend.releaseHeld();
    EXPECT_TRUE(spinUntil([this] { return !model->loading(); }));
    settle();
    EXPECT_TRUE(shown(QStringLiteral("loadAssignmentsButton")));
}

TEST_F(RemediationScreen, ReassignCreatesTheAssignmentAndReadsTheListAgain)
{
    loadPatient(QStringLiteral("patient-1"));
    const qsizetype before = adminRequests().size();
    click(QStringLiteral("assignmentCard-1-reassign"));
    ASSERT_NE(dialog(), nullptr);
    // The relationship code comes filled in, while the target role has to be typed.
    EXPECT_EQ(inDialog(QStringLiteral("relationshipCodeField"))->property("text").toString(),
              QStringLiteral("primary-care"));
    EXPECT_EQ(inDialog(QStringLiteral("targetRoleIdField"))->property("text").toString(), QString());
    clickInDialog(QStringLiteral("reassignCancelButton"));
    // Cancelling sends nothing, so this number still stands for the first load alone.
    EXPECT_EQ(adminRequests().size(), before);

    // A role the server does not know: its refusal, and the list as it was.
    click(QStringLiteral("assignmentCard-1-reassign"));
    typeInDialog(QStringLiteral("targetRoleId"), QStringLiteral("role-nobody"));
    clickInDialog(QStringLiteral("reassignCreateButton"));
    ASSERT_TRUE(spinUntil([this] { return model->hasMessage(); }));
    EXPECT_EQ(message(), QStringLiteral("Failed to reassign access. The requested resource was not found."));
    // Only the refused POST was added: the list is read again after a success, not after a
    // failure.
    EXPECT_EQ(adminRequests().size(), before + 1);

    click(QStringLiteral("assignmentCard-1-reassign"));
    EXPECT_EQ(inDialog(QStringLiteral("targetRoleIdField"))->property("text").toString(), QString())
        << "each dialog starts from its own fresh inputs";
    // Both values are typed with blanks around them; the body checked below has them trimmed.
    typeInDialog(QStringLiteral("targetRoleId"), QStringLiteral(" role-tariq-osei "));
    typeInDialog(QStringLiteral("relationshipCode"), QStringLiteral(" covering "));
    keepInFourThemes(appearance, QStringLiteral("patient-access-reassign-dialog"), [this] { return draw(); });
    clickInDialog(QStringLiteral("reassignCreateButton"));
    // Waits for the exact text, since the refusal of the attempt before may still be the current
    // message.
    EXPECT_TRUE(
        spinUntil([this] { return message() == QLatin1String("Reassignment submitted successfully."); }));
    settle();
    // Leaves out what came earlier: with one load before, entry 0 is that load and entry 1 the
    // refused POST, so this starts at entry 2.
    const QStringList sent = adminRequests().mid(before + 1);
    EXPECT_EQ(
        sent,
        (QStringList{QStringLiteral("POST /api/v2/admin/patient-access/assignments/assign-1-robin/reassign"),
                     QStringLiteral("GET /api/v2/admin/patient-access/patients/patient-1/assignments")}));
    EXPECT_EQ(access->actionBodies().last(),
              Json({{"practitionerRoleId", "role-tariq-osei"}, {"relationshipCode", "covering"}}));
    // The new clinician stands in Robin Hale's place; the names come from the list that was read
    // again.
    EXPECT_EQ(cardNames(), (QStringList{QStringLiteral("Casey Morgan"), QStringLiteral("Tariq Osei")}));
    // Checked once more after settling, because the reload that follows the action must not clear
    // or replace the message.
    EXPECT_EQ(message(), QStringLiteral("Reassignment submitted successfully."));
}

TEST_F(RemediationScreen, ASuccessfulReassignmentsMessageReplacesWhatItsReloadSaid)
{
    loadPatient(QStringLiteral("patient-1"));
    click(QStringLiteral("assignmentCard-1-reassign"));
    typeInDialog(QStringLiteral("targetRoleId"), QStringLiteral("role-tariq-osei"));
    // The form changed meanwhile: the reload refuses it, the message is the reassignment's.
    model->setPatientIdentifier(QString());
    // The POST needs only the assignment's id, so it succeeds without a patient. The reload checks
    // the form and stops at the blank identifier, but its complaint must not be what the user is
    // left with.
    clickInDialog(QStringLiteral("reassignCreateButton"));
    EXPECT_TRUE(spinUntil([this] { return model->hasMessage(); }));
    EXPECT_EQ(message(), QStringLiteral("Reassignment submitted successfully."));
    // The single GET is the one from loadPatient() at the start.
    EXPECT_EQ(adminRequests().filter(QStringLiteral("GET ")).size(), 1) << "no reload was sent";
}

} // namespace
} // namespace np::test
