// The exchange controller of an older signed note through the session's own
// gateway against the notes workspace contract, on the manual clock, saving
// through the real export service into the test's folder.

#include "app/exports/export_service.h"
#include "app/patient_notes/patient_notes_live_flag.h"
#include "app/patient_notes/signed_note_exchange_controller.h"
#include "platform/file_opener.h"
#include "platform/save_file_dialog.h"
#include "platform/standard_application_support_directory.h"
#include "tests/patient_notes/patient_notes_fixture.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace np::test {
namespace {

using Controller = PatientSignedNoteExchangeController;
using Format = SignedNoteExchangeFormat;
using State = SignedNoteExchangeState;

const QString kPatient = QStringLiteral("patient-1");
const QString kOrg = QStringLiteral("org-demo");

// Runs the controller against the workspace contract instead of scripted replies. SetUp reads an
// older signed note through the session's gateway and builds the controller from that snapshot.
// The test then drives it by calling operations directly and moves time with poll(), while the
// helpers read channel states from the controller and count requests at the backend.
class SignedExchangeOverContract : public PatientNotesFixture {
protected:
    void SetUp() override
    {
        // The base fixture comes first because signing in, the gateway and the search for a note
        // all work on what it sets up. The base TearDown comes last for the same reason.
        PatientNotesFixture::SetUp();
        signInAs(QStringLiteral("demo-clinician"));
        gateway = PatientNotesFixture::gateway();
        noteId = olderSignedNote();
        ASSERT_FALSE(noteId.isEmpty()) << "the encounters contract lists an older signed note";
        const PatientSignedNoteSnapshot snapshot = runTask(gateway->readSigned(noteId, kOrg, kPatient));
        // The flag has to be up before the controller is built. A controller that finds it down
        // starts invalidated and stays so, and its refresh() would then send no request.
        live.set(true);
        ExportService::Platform platform = ExportService::desktopPlatform(opener, unusedDialog, support);
        // Only the choice of the path is replaced, so the rest of the save runs through the
        // desktop platform. The name takes its extension from the request: a FHIR save asking for
        // "json" lands in saved.json, the file the test opens at the end.
        platform.pickSavePath = [this](SaveFileRequest request) -> QCoro::Task<std::optional<QString>> {
            const QString chosen = dir.filePath(QStringLiteral("saved.") + request.extension);
            co_return chosen;
        };
        exportService = std::make_shared<ExportService>(ExportService::prepared(platform));
        controller = std::make_unique<Controller>(exportService, gateway,
                                                  SignedNoteExchangeSnapshot(kOrg, snapshot), &live);
    }
    void TearDown() override
    {
        // A fatal assertion in SetUp, such as finding no older note, returns before the controller
        // exists, yet googletest still runs TearDown.
        if (controller)
            controller->dispose();
        PatientNotesFixture::TearDown();
    }

    // A signed note of the clinician's that has no canonical revision.
    QString olderSignedNote() const
    {
        // The first entry that meets every condition wins: kind and status both "signed", written
        // by this clinician, and no draft in the workspace under its id. With no match the id is
        // empty, which SetUp turns into a failure.
        for (const auto &entry : notes->entries(kPatient)) {
            const QString id = QString::fromStdString(entry.at("listItem").at("noteId").get<std::string>());
            if (entry.at("kind") == "signed" && entry.at("listItem").at("status") == "signed"
                && entry.at("listItem").at("mine") == true && !workspace->draft(id))
                return id;
        }
        return {};
    }

    // Gives nothing until a check has brought a status, so a test that compares a state before
    // that sees a mismatch rather than a dereferenced empty optional.
    std::optional<SignedNoteExchangeChannel> channel(Format format) const
    {
        const auto status = controller->status();
        return status ? std::optional(status->channel(format)) : std::nullopt;
    }
    std::optional<State> stateOf(Format format) const
    {
        const auto found = channel(format);
        return found ? std::optional(found->state) : std::nullopt;
    }
    // The next automatic check, run to its answer.
    void poll()
    {
        // An assertion that fails in this helper returns from the helper alone. The caller goes on
        // to its own state assertions, which then report what was left behind.
        ASSERT_TRUE(controller->isPollScheduled());
        // Counted before the clock moves, so the wait below recognises the new request. The
        // request is recorded before its answer has been handled, which is why the wait also needs
        // busy() to be false.
        const int checks = requestsEndingWith(QStringLiteral("/signed/exchange"));
        clock.advance(Controller::pollInterval);
        ASSERT_TRUE(spinUntil([this, checks] {
            return requestsEndingWith(QStringLiteral("/signed/exchange")) > checks && !controller->busy();
        }));
    }
    int requestsEndingWith(const QString &suffix) const
    {
        // Matching the end of the path keeps the counts apart: "/signed/exchange" does not match a
        // path ending in "/signed/exchange/retry" or "/signed/exchange/exports".
        int found = 0;
        for (const auto &request : backend.requests())
            found += request.path.endsWith(suffix) ? 1 : 0;
        return found;
    }

    std::shared_ptr<SessionPatientNotesWorkspaceGateway> gateway;
    QString noteId;
    // Declared before the controller, which holds a pointer to it. Members are destroyed in
    // reverse order, so the flag outlives the controller.
    PatientNotesLiveFlag live;
    StandardApplicationSupportDirectory support{dir.filePath(QStringLiteral("exchange-support"))};
    DesktopFileOpener opener;
    // Fills the dialog argument of desktopPlatform(). SetUp puts its own pickSavePath in place,
    // and this one would answer like a cancelled dialog.
    class Unused final : public SaveFileDialog {
        QCoro::Task<std::optional<QString>> pickSavePath(SaveFileRequest) override { co_return std::nullopt; }
    } unusedDialog;
    std::shared_ptr<ExportService> exportService;
    std::unique_ptr<Controller> controller;
};

// Its FHIR document is being made when first asked for and that job fails;
// a preparation asked for again is polled until ready, previewed and saved
// as a fresh copy. Its C-CDA document cannot be made at all.
TEST_F(SignedExchangeOverContract, PreparesPollsPreviewsAndSavesTheFhirDocument)
{
    // Armed before the first refresh because that check is what starts the job. The failure shows
    // up at the next poll.
    ASSERT_TRUE(notes->failNextExchange(noteId, QStringLiteral("fhir")));
    runTask(controller->refresh());
    EXPECT_TRUE(controller->isCurrent());
    EXPECT_EQ(stateOf(Format::fhir), State::preparing);
    // Fatal, because the next lines dereference the channel and would have nothing to read without
    // a status.
    ASSERT_EQ(stateOf(Format::ccda), State::unavailable);
    EXPECT_EQ(channel(Format::ccda)->reasonCode,
              QStringLiteral("CANONICAL_CCDA_REQUIRED_DETAILS_UNAVAILABLE"));
    EXPECT_TRUE(channel(Format::ccda)->reason().has_value()) << "a reason the clinician is told";

    poll();
    ASSERT_EQ(stateOf(Format::fhir), State::retryAvailable) << "the first job failed";
    // Copied out before prepare(), whose follow-up check replaces the status. The copy is what the
    // retry body is compared with.
    const std::optional<QString> job = channel(Format::fhir)->expectedJobId;
    ASSERT_TRUE(job.has_value());
    EXPECT_FALSE(controller->isPollScheduled()) << "nothing is being made";

    // One call does two things: it posts the retry with the failed job's id and then checks the
    // status again. That check leaves the channel preparing, so a poll is scheduled once more for
    // the next step.
    runTask(controller->prepare(Format::fhir));
    const auto retry = lastRequestTo(
        PatientNotesContract::notePath(kPatient, noteId, QStringLiteral("/signed/exchange/retry")));
    ASSERT_TRUE(retry.has_value());
    const auto retryBody = nlohmann::ordered_json::parse(retry->body.constBegin(), retry->body.constEnd());
    EXPECT_EQ(retryBody.at("expectedJobId"), job->toStdString()) << "the job it replaces";
    EXPECT_EQ(retryBody.at("kind"), "fhir");
    EXPECT_EQ(stateOf(Format::fhir), State::preparing) << "checked again after asking";

    poll();
    ASSERT_EQ(stateOf(Format::fhir), State::ready);
    EXPECT_FALSE(controller->isPollScheduled());
    EXPECT_FALSE(controller->message().has_value());

    runTask(controller->preview(Format::fhir));
    ASSERT_EQ(controller->previewFormat(), Format::fhir);
    const QString preview = controller->previewText().value_or(QString());
    const QJsonObject bundle = QJsonDocument::fromJson(preview.toUtf8()).object();
    EXPECT_EQ(bundle.value(QStringLiteral("resourceType")).toString(), QStringLiteral("Bundle"));

    runTask(controller->download());
    EXPECT_EQ(controller->message(), QStringLiteral("File saved."));
    QFile saved(dir.filePath(QStringLiteral("saved.json")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << "saved as FHIR JSON";
    EXPECT_EQ(saved.readAll(), preview.toUtf8());
    // One export request came from the preview and one from the download, so the saved bytes come
    // from a second answer and not from the text already shown.
    EXPECT_EQ(requestsEndingWith(QStringLiteral("/signed/exchange/exports")), 2)
        << "the download asks for a fresh copy";
    EXPECT_EQ(controller->previewFormat(), Format::fhir) << "the preview stays";
    expectLetGo(*gateway);
}

} // namespace
} // namespace np::test
