// What the note screen asks before exporting or sharing, and the share of a
// secure link through the desktop's share sheet (the application's own
// dialog), against the notes contract on loopback.

#include "app/notes/export_options.h"
#include "app/notes/note_export_handler.h"
#include "app/ui/share_link_dialog_model.h"
#include "platform/share_sheet.h"
#include "platform/url_launcher.h"
#include "tests/notes/note_dialogs_fixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <optional>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// The failure cases compare the whole message with "Share failed: " plus this sentence, so a
// change of its wording has to be made here too.
const QString kFixedSentence = QStringLiteral("An unexpected error occurred. Please try again.");
// Faults are injected on this path and requests counted by it, so its note id must match the
// "note-1" given to the handler.
const QString kSharePath = QStringLiteral("/api/v2/notes/note-1/export/share");

// Runs the dialog's coroutine in the background while the test clicks its controls. The result
// lands in answer, and finished tells when it may be read.
class ExportOptionsDialog : public NoteDialogsFixture {
protected:
    // Returns with the dialog open and unanswered. The previous one must have ended first, because
    // the new task replaces it and any dialog already on top would be taken for the new one.
    void show(const char *format, bool share)
    {
        // Without this reset, a second round in the same test would see the flag of the first and
        // read an old answer.
        finished = false;
        // The lambda captures nothing on purpose: a coroutine copies its parameters into its
        // frame, while captures would die with the lambda when show returns.
        auto run = [](ExportOptionsDialog *self, QString format, bool share) -> QCoro::Task<void> {
            self->answer = co_await showExportOptionsDialog(format, share);
            self->finished = true;
        };
        pending.emplace(run(this, QString::fromLatin1(format), share));
        ASSERT_TRUE(spinUntil([this] { return dialog() != nullptr; }));
        settle();
    }
    // Every text the dialog shows.
    QStringList shownTexts() const
    {
        QStringList texts;
        // An item without a text property gives an empty string and drops out. isVisible is also
        // false for an item inside a hidden parent.
        for (QQuickItem *item : dialog()->findChildren<QQuickItem *>()) {
            const QString text = item->property("text").toString();
            if (item->isVisible() && !text.isEmpty())
                texts << text;
        }
        return texts;
    }

    std::optional<QCoro::Task<void>> pending;
    // Empty both before the dialog ends and after a cancel, so wait for finished before reading a
    // meaning into it.
    std::optional<ExportOptions> answer;
    bool finished = false;
};

TEST_F(ExportOptionsDialog, ExportAsksForBothChoicesAndCancelGivesNothing)
{
    show("fhir", false);
    EXPECT_EQ(text("exportOptionsHeading"), QStringLiteral("Export as FHIR"));
    EXPECT_EQ(text("exportOptionsConfirm"), QStringLiteral("Export"));
    click("exportOptionsCancel");
    ASSERT_TRUE(spinUntil([this] { return finished; }));
    EXPECT_EQ(answer, std::nullopt);

    show("pdf", false);
    EXPECT_EQ(text("exportOptionsIdentifiersText"),
              QStringLiteral("Identifiers are removed for HIPAA-safe exports."));
    // The checkboxes are driven through their userToggle signal, not the default clicked.
    click("export_options_include_clinical_checkbox", "userToggle");
    click("export_options_include_identifiers_checkbox", "userToggle");
    EXPECT_EQ(text("exportOptionsIdentifiersText"),
              QStringLiteral("Identifiers will appear in the exported file."));
    click("exportOptionsConfirm");
    ASSERT_TRUE(spinUntil([this] { return finished; }));
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->includeClinical);
    EXPECT_TRUE(answer->includeIdentifiers);

    // Ticking one box only shows that the two choices are not swapped, and that the clinical
    // choice of the pdf round is not carried over.
    show("txt", false);
    click("export_options_include_identifiers_checkbox", "userToggle");
    click("exportOptionsConfirm");
    ASSERT_TRUE(spinUntil([this] { return finished; }));
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->includeClinical);
    EXPECT_TRUE(answer->includeIdentifiers);
}

TEST_F(ExportOptionsDialog, ShareOffersNoChoiceAndSaysNothingAboutIdentifiers)
{
    show("pdf", true);
    EXPECT_EQ(text("exportOptionsHeading"), QStringLiteral("Share as PDF"));
    EXPECT_EQ(text("exportOptionsConfirm"), QStringLiteral("Share"));
    EXPECT_FALSE(shown("export_options_include_clinical_checkbox"));
    EXPECT_FALSE(shown("export_options_include_identifiers_checkbox"));
    // The missing first letter lets the search match both "Identifiers" and "identifiers".
    for (const QString &shownText : shownTexts())
        EXPECT_FALSE(shownText.contains(QStringLiteral("dentifier"))) << shownText.toStdString();
    click("exportOptionsConfirm");
    ASSERT_TRUE(spinUntil([this] { return finished; }));
    ASSERT_TRUE(answer.has_value());
    // Confirming a share still gives an answer, with both choices false, which keeps it distinct
    // from a cancel.
    EXPECT_FALSE(answer->includeClinical);
    EXPECT_FALSE(answer->includeIdentifiers);
}

// Both modes in every theme, the identifiers line in its warning and its
// reassuring colour; the pictures are kept with NP_SCREENSHOT_DIR set.
TEST_F(ExportOptionsDialog, ReadsInEveryTheme)
{
    window.show();
    show("pdf", false);
    keepInFourThemes(appearance, QStringLiteral("export-options"), [this] {
        settle();
        EXPECT_GE(contrastRatio(theme->positive(), theme->surface()), kMinimumTextContrast);
        EXPECT_GE(contrastRatio(theme->error(), theme->surface()), kMinimumTextContrast);
        return window.grabWindow();
    });
    // The first dialog has to end before show starts the next one.
    click("exportOptionsCancel");
    ASSERT_TRUE(spinUntil([this] { return finished; }));
    // This dialog is left open at the end of the test; the fixture's TearDown pops it.
    show("pdf", true);
    keepInFourThemes(appearance, QStringLiteral("export-options-share"), [this] {
        settle();
        return window.grabWindow();
    });
}

// A launcher that records what it was asked to open: no mail program runs
// in a test.
class RecordingLauncher final : public UrlLauncher {
public:
    bool canOpen(const QUrl &) override { return true; }
    bool open(const QUrl &url, LaunchMode) override
    {
        opened << url;
        return true;
    }
    QList<QUrl> opened;
};

class ShareLink : public NoteDialogsFixture {
protected:
    ShareLink()
    {
        // The presenter keeps working with a pointer to the launcher, so both live as members of
        // the fixture.
        sheet.setPresenter(ShareLinkDialogModel::presenter(&launcher));
        // The export service is null because these tests only share. The client is made when the
        // handler asks for it, not while the fixture is constructed.
        handler = std::make_unique<NoteExportHandler>(
            nullptr,
            [this]() -> QCoro::Task<NolderApi> {
                ++clientsMade;
                co_return api();
            },
            QStringLiteral("note-1"), screen.get(), &sheet);
    }

    void share(const char *format)
    {
        finished = false;
        // Cleared so that a share that ends silently cannot pass with the notice of the one
        // before.
        notice.reset();
        auto run = [](ShareLink *self, QString format) -> QCoro::Task<void> {
            self->notice = co_await self->handler->share(format);
            self->finished = true;
        };
        pending.emplace(run(this, QString::fromLatin1(format)));
    }
    // Call this before share. The answer serves one request; the next one gets the contract's own
    // reply.
    void answerShare(Json data)
    {
        backend.injectFault(
            "POST", kSharePath,
            ContractFault::answer(ContractReply::json(200, {{"success", true}, {"data", data}})).once());
    }

    // Members are destroyed in reverse order, so the pending task and the handler go before the
    // screen, sheet and launcher they were given.
    RecordingLauncher launcher;
    PresentedShareSheet sheet;
    std::unique_ptr<QObject> screen = std::make_unique<QObject>();
    std::unique_ptr<NoteExportHandler> handler;
    int clientsMade = 0;
    std::optional<QCoro::Task<void>> pending;
    bool finished = false;
    // What the share has to tell the clinician once it ended.
    std::optional<NoteActionNotice> notice;
};

TEST_F(ShareLink, TheLinkIsCopiedOrMailedAndTheShareEndsWhenTheSheetCloses)
{
    // The ampersand, plus, hash and blank would each change the meaning of a mailto query if they
    // were not encoded.
    const QString link = QStringLiteral("https://share.example.test/s/1?a=1&b=2+3#x y");
    answerShare({{"shareUrl", link.toStdString()}});
    // The format goes in as capitals; the request body and the notice are both expected to carry
    // "pdf".
    share("PDF");
    ASSERT_TRUE(spinUntil([this] { return dialog() != nullptr; }));
    settle();
    EXPECT_EQ(backend.requests().last().body, QByteArray(R"({"format":"pdf"})")) << "only the format goes";
    EXPECT_EQ(text("shareLinkText"), link);
    EXPECT_EQ(text("shareLinkTitle"), QStringLiteral("Secure note share link"));

    click("shareLinkCopyButton");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), link);

    click("shareLinkMailButton");
    ASSERT_EQ(launcher.opened.size(), 1);
    const QUrl mail = launcher.opened.first();
    EXPECT_EQ(mail.scheme(), QStringLiteral("mailto"));
    // An empty path means that no recipient is filled in.
    EXPECT_EQ(mail.path(), QString());
    const QUrlQuery query(mail);
    // With a bare ampersand in the body, "b=2+3" would become a field of its own and the count
    // would be 3.
    EXPECT_EQ(query.queryItems(QUrl::FullyDecoded).size(), 2) << "nothing in the link adds a field";
    EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
              QStringLiteral("Secure note share link"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), link);
    EXPECT_FALSE(mail.toString(QUrl::FullyEncoded).contains(QLatin1Char('+')))
        << "a plus could read as a blank";

    EXPECT_FALSE(finished) << "the share lasts while the sheet is open";
    window.show();
    keepInFourThemes(appearance, QStringLiteral("share-link"), [this] {
        settle();
        return window.grabWindow();
    });
    EXPECT_EQ(notice, std::nullopt);
    click("shareLinkCloseButton");
    ASSERT_TRUE(spinUntil([this] { return finished; }));
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(notice, (NoteActionNotice{QStringLiteral("Secure share link ready for pdf"), true}));

    // Escape closes it too.
    share("html");
    ASSERT_TRUE(spinUntil([this] { return dialog() != nullptr; }));
    // The injected answer was used up by the first share, so this link is the contract's own.
    EXPECT_EQ(text("shareLinkText"), QStringLiteral("https://share.nolderparvex.test/s/1"));
    // Invokes the dialog's cancel signal directly instead of sending a key press.
    ASSERT_TRUE(QMetaObject::invokeMethod(dialog(), "cancelRequested"));
    ASSERT_TRUE(spinUntil([this] { return finished; }));
    EXPECT_EQ(notice, (NoteActionNotice{QStringLiteral("Secure share link ready for html"), true}));
    // Two shares have run by now, so the handler must have kept the client from the first.
    EXPECT_EQ(clientsMade, 1) << "the client is obtained once";
}

TEST_F(ShareLink, FailuresBecomeASnackBar)
{
    struct Case {
        const char *name;
        const char *format;
        // With neither data nor refusal set, no fault is injected. That matters for the cases that
        // send no request: an unused fault would be left for the next case.
        std::optional<Json> data; // the answer's data; none: the contract's own
        std::optional<ContractReply> refusal;
        int requests; // share requests sent
        bool fixedSentence;
    };
    const Case cases[] = {
        {"a format without links", "txt", std::nullopt, std::nullopt, 0, true},
        {"docx neither", "docx", std::nullopt, std::nullopt, 0, true},
        {"an empty link", "pdf", Json{{"shareUrl", ""}}, std::nullopt, 1, true},
        {"no link", "xml", Json{{"url", "https://x.test"}}, std::nullopt, 1, true},
        {"a refusal", "pdf", std::nullopt, ContractReply::error(403, "FORBIDDEN", "Not yours"), 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The backend's request list grows across the cases, so each one counts only the
        // difference, such as 1 for the empty link and 0 for docx.
        const int before = requestsTo("POST", kSharePath);
        if (c.data)
            answerShare(*c.data);
        if (c.refusal)
            backend.injectFault("POST", kSharePath, ContractFault::answer(*c.refusal).once());
        share(c.format);
        ASSERT_TRUE(spinUntil([this] { return finished; }));
        EXPECT_EQ(dialog(), nullptr) << "no sheet";
        EXPECT_EQ(requestsTo("POST", kSharePath) - before, c.requests);
        ASSERT_TRUE(notice);
        EXPECT_FALSE(notice->success);
        const QString shown = notice->message;
        EXPECT_TRUE(shown.startsWith(QStringLiteral("Share failed: "))) << shown.toStdString();
        // Checks both directions: true demands exactly the fixed sentence, false demands that the
        // refusal shows some other text.
        EXPECT_EQ(shown == QStringLiteral("Share failed: ") + kFixedSentence, c.fixedSentence)
            << shown.toStdString();
    }
}

TEST_F(ShareLink, NothingIsSaidOnceTheScreenHasGone)
{
    // Holding the reply keeps the share suspended in its request, so the screen can be deleted at
    // a known point.
    backend.injectFault("POST", kSharePath, ContractFault::hold());
    share("pdf");
    ASSERT_TRUE(spinUntil([this] { return backend.heldCount() == 1; }));
    screen.reset();
    backend.releaseHeld();
    // The coroutine must still run to its end after the screen is gone, only without a sheet or a
    // notice.
    ASSERT_TRUE(spinUntil([this] { return finished; }));
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(notice, std::nullopt);
}

} // namespace
} // namespace np::test
