/*
 * Checks when an account is offered a second passkey, what each answer leads to and when it is
 * left alone. showHome() stands in for opening the home page: it pushes a new prompt host and
 * waits until the host's model has finished listing passkeys, so a test can then look at the
 * dialog that did or did not open. The stored reminder date carries over from one showHome() to
 * the next within a test, so the order of answers and time steps matters.
 */
#include "tests/shell/security_screen_fixture.h"

#include "app/account/mfa_passkeys_service.h"
#include "app/shell/second_passkey_prompt_host_model.h"

#include <QTest>

namespace np::test {
namespace {

using namespace std::chrono_literals;

const QString kClinician = QStringLiteral("demo-clinician");
const QString kOffer = QStringLiteral("secondPasskeyDialog");
const QString kEnrollment = QStringLiteral("secondPasskeyEnrollmentDialog");

class SecondPasskeyPrompt : public SecurityScreenTest {
protected:
    // A new host, as a home that is built again brings one; its check done.
    void showHome()
    {
        // pop() takes the top route, so an open dialog has to be answered before showHome() is
        // called again. On the first call there is no host to remove.
        if (hostTask)
            navigator->pop();
        settle();
        hostTask.emplace(navigator->push(
            QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/SecondPasskeyPromptHost.qml")), {},
            QStringLiteral("home-stand-in")));
        // The check waits for the server: until it answered, and a dialog it
        // opens is up.
        const Route *top = navigator->currentRoute();
        auto *model = top != nullptr && top->item() != nullptr
                          ? top->item()->findChild<SecondPasskeyPromptHostModel *>()
                          : nullptr;
        // An ASSERT in a helper returns from the helper only; the calling test goes on and fails
        // at its own checks.
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(spinUntil([model] { return !model->listing(); }));
        settle();
    }

    // Counts over the whole test, so callers compare the number before and after a step.
    int listings() const
    {
        int count = 0;
        for (const auto &received : mfa->received())
            count += received.path == MfaPasskeysService::passkeysPath() ? 1 : 0;
        return count;
    }

    std::optional<QString> remindAfter() const
    {
        return services.preferences->getString(SecondPasskeyPromptHostModel::remindAfterKey);
    }

    std::optional<QCoro::Task<QVariant>> hostTask;
};

TEST_F(SecondPasskeyPrompt, OffersASecondPasskeyToAnAccountWithOneUntilRemindedLater)
{
    signIn();
    showHome();
    ASSERT_EQ(dialogRouteName(), kOffer);
    EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Add another passkey?"));
    EXPECT_FALSE(dialog()->property("dismissible").toBool());
    EXPECT_EQ(
        inDialog(kOffer + QStringLiteral("Message"))->property("text").toString(),
        QStringLiteral("You currently have 1 passkey on this account. Chrome and Google Password Manager "
                       "often sync passkeys across your devices. A second passkey on a phone or another "
                       "browser is still useful as a spare — especially if you sometimes use device-bound "
                       "keys (for example Windows Hello) that do not sync."));
    EXPECT_EQ(inDialog(kOffer + QStringLiteral("DeclineButton"))->property("text").toString(),
              QStringLiteral("Remind me later"));
    EXPECT_EQ(inDialog(kOffer + QStringLiteral("ConfirmButton"))->property("text").toString(),
              QStringLiteral("Add another passkey"));
    keepInFourThemes(appearance, QStringLiteral("second-passkey-offer"), [this] { return draw(); });

    // Escape does not count as an answer.
    window->requestActivate();
    // Key events reach a Qt Quick item through the focus of an active window. Without this wait
    // the Escape could go nowhere, and the check after it would prove nothing.
    ASSERT_TRUE(spinUntil([this] { return window->isActive(); }));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    settle();
    ASSERT_EQ(dialogRouteName(), kOffer);

    answerDialog(kOffer + QStringLiteral("DeclineButton"));
    EXPECT_EQ(dialog(), nullptr);
    const QDateTime after = QDateTime::fromString(remindAfter().value_or(QString()), Qt::ISODateWithMs);
    ASSERT_TRUE(after.isValid()) << remindAfter().value_or(QStringLiteral("<none>")).toStdString();
    // ISO text ending in Z would be parsed as UTC and text with an offset as OffsetFromUTC, so
    // LocalTime shows that neither was written.
    EXPECT_EQ(after.timeSpec(), Qt::LocalTime) << "stored as local time, without an offset";
    // 86400 seconds are one day. The clock is read again here, so this has to come before
    // advance() moves it.
    EXPECT_EQ(after.toSecsSinceEpoch(), m_clock.now().addSecs(86400).toSecsSinceEpoch());

    // Within the day nothing is asked, not even the server (once it has
    // passed, the table below offers it again).
    advance(10min);
    const int before = listings();
    showHome();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(listings(), before);
}

TEST_F(SecondPasskeyPrompt, IsOfferedOnlyForExactlyOnePasskeyAndNeverOnAFailure)
{
    signIn();
    // Only the last two rows expect an offer. A reminder that cannot be parsed counts as none, and
    // one that lies a second in the past no longer holds the offer back.
    const struct {
        const char *name;
        QList<MfaContract::Passkey> passkeys;
        std::optional<ContractFault> fault;
        QString storedReminder;
        bool offered;
    } cases[] = {
        {"two", MfaContract::demoPasskeys(QStringLiteral("demo-administrator")), {}, {}, false},
        {"none", {}, {}, {}, false},
        {"one, listing fails", MfaContract::demoPasskeys(kClinician), ContractFault::status(500), {}, false},
        {"one, reminder unreadable",
         MfaContract::demoPasskeys(kClinician),
         {},
         QStringLiteral("tomorrow"),
         true},
        {"one, reminder passed",
         MfaContract::demoPasskeys(kClinician),
         {},
         m_clock.now().addSecs(-1).toLocalTime().toString(Qt::ISODateWithMs),
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mfa->setPasskeys(kClinician, c.passkeys);
        // once() is set on a copy, as the row is const. The fault must not outlast its row,
        // because the rows after it need a listing that works.
        if (c.fault)
            backend.injectFault("GET", MfaPasskeysService::passkeysPath(), ContractFault(*c.fault).once());
        // Overwrites the reminder from the row before: declining the offer there stored a date one
        // day ahead, which would suppress the next one.
        services.preferences->setString(SecondPasskeyPromptHostModel::remindAfterKey, c.storedReminder);
        showHome();
        EXPECT_EQ(dialogRouteName() == kOffer, c.offered);
        EXPECT_EQ(navigator->snackBarText(), QString()) << "a failed check says nothing";
        // Closes the offer so that the next showHome() pops the host and not the dialog.
        if (dialog() != nullptr)
            answerDialog(kOffer + QStringLiteral("DeclineButton"));
    }
}

TEST_F(SecondPasskeyPrompt, AddAnotherOpensTheHostedPageAndKeepsOfferingIt)
{
    signIn();
    showHome();
    answerDialog(kOffer + QStringLiteral("ConfirmButton"));
    ASSERT_EQ(dialogRouteName(), kEnrollment);
    EXPECT_TRUE(inDialog(kEnrollment + QStringLiteral("Message"))
                    ->property("text")
                    .toString()
                    .startsWith(QStringLiteral("This opens Cognito managed login in your system browser.")));
    answerDialog(kEnrollment + QStringLiteral("ConfirmButton"));
    ASSERT_TRUE(spinUntil([this] { return !browser->opened.isEmpty(); }));
    EXPECT_EQ(browser->opened.first().path(), QStringLiteral("/passkeys/add"));
    EXPECT_FALSE(remindAfter().has_value()) << "no reminder date on this path";

    showHome();
    ASSERT_EQ(dialogRouteName(), kOffer) << "offered again while there is one passkey";
    // The browser now refuses to open the page. Its opened list is already filled from the first
    // round, so the wait below watches the snack bar instead.
    browser->opens = false;
    answerDialog(kOffer + QStringLiteral("ConfirmButton"));
    answerDialog(kEnrollment + QStringLiteral("ConfirmButton"));
    ASSERT_TRUE(spinUntil([this] { return !navigator->snackBarText().isEmpty(); }));
    EXPECT_EQ(navigator->snackBarText(),
              QStringLiteral(
                  "Open your system browser and add a passkey from Settings → Passkeys & authenticator."));
    // Also clears the message for the last round, which expects an empty snack bar.
    advance(4s);
    EXPECT_EQ(navigator->snackBarText(), QString()) << "shown for four seconds";

    // Cancel at the second question ends it without a word.
    showHome();
    answerDialog(kOffer + QStringLiteral("ConfirmButton"));
    answerDialog(kEnrollment + QStringLiteral("DeclineButton"));
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(navigator->snackBarText(), QString());
    EXPECT_FALSE(remindAfter().has_value());
}

} // namespace
} // namespace np::test
