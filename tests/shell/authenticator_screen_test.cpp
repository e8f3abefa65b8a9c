/*
 * Drives the authenticator and passkey settings screen as a user would, then checks what it shows
 * and what the server side received. A test signs in, pushes the screen through the navigator and
 * works on its parts by object name. Replies come from the contract backend, where an injected
 * fault can hold or fail a request, while mfa keeps the server's view of the account. Requests
 * finish asynchronously, so tests wait on the model's flags before reading results. openScreen()
 * has to run before the other helpers, since it sets the screen and model they use.
 */
#include "tests/shell/security_screen_fixture.h"

#include "app/account/manage_authenticator_screen_model.h"
#include "app/account/mfa_passkeys_service.h"
#include "app/ui/route_names.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QUrlQuery>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Key for the server-side state. It has to name the account that signIn() uses, or pendingSecret
// and the passkeys would be looked up under another account.
const QString kClinician = QStringLiteral("demo-clinician");

class AuthenticatorScreen : public SecurityScreenTest {
protected:
    // Signed in, on the screen, its first listing done.
    void open()
    {
        signIn();
        openScreen();
    }

    // Kept apart from open() for tests that must prepare the server's passkeys after signing in
    // but before the screen asks for them. The helpers that assert return void because ASSERT
    // macros leave with a plain return.
    void openScreen()
    {
        auto task = navigator->pushNamed(QString(route::authenticatorSettings));
        ASSERT_EQ(navigator->currentRouteName(), QString(route::authenticatorSettings));
        screen = qobject_cast<QQuickItem *>(navigator->currentRoute()->item());
        ASSERT_NE(screen, nullptr);
        // The model is a QObject somewhere below the page, so the recursive findChild reaches it,
        // unlike list rows, which need findShown().
        model =
            screen->findChild<ManageAuthenticatorScreenModel *>(QStringLiteral("manageAuthenticatorModel"));
        ASSERT_NE(model, nullptr);
        settle();
        // The listing starts with the screen. Without this wait, a test could read the count text
        // before the reply has been applied.
        ASSERT_TRUE(spinUntil([this] { return !model->loadingPasskeys(); }));
    }

    // By object name, among the items shown: a list's rows are items of
    // the page without being its children.
    static QQuickItem *findShown(QQuickItem *item, const QString &name)
    {
        // Depth first, and the first match wins. Visibility is not looked at, so a hidden item is
        // found too; shown() is the check for that.
        if (item->objectName() == name)
            return item;
        for (QQuickItem *child : item->childItems()) {
            if (QQuickItem *found = findShown(child, name))
                return found;
        }
        return nullptr;
    }
    QQuickItem *part(const char *name) const { return findShown(screen, QString::fromLatin1(name)); }
    QString text(const char *name) const
    {
        // A missing item gives a marker such as "<missing pageTitle>" instead of an empty string,
        // so a comparison with QString() fails and names the part. The text of a hidden item is
        // still returned.
        QQuickItem *item = part(name);
        return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    bool shown(const char *name) const
    {
        // isVisible() is the effective state, false as well when a parent is hidden. An absent
        // item also counts as not shown, which suits parts that are created on demand.
        QQuickItem *item = part(name);
        return item != nullptr && item->isVisible();
    }
    bool enabled(const char *name) const
    {
        // Also the effective state: a disabled parent makes its children disabled.
        QQuickItem *item = part(name);
        return item != nullptr && item->isEnabled();
    }
    // `settleAfter` false where the click leaves a request held: settling
    // waits for held requests.
    void click(const char *name, bool settleAfter = true)
    {
        QQuickItem *item = part(name);
        ASSERT_NE(item, nullptr) << name;
        // Checked before the press, so that a hidden or disabled button fails here under its name
        // and not later as a missing result.
        ASSERT_TRUE(item->isVisible() && item->isEnabled()) << name;
        ASSERT_TRUE(pressAccessibly(item)) << name;
        if (settleAfter)
            settle();
    }
    void type(const QString &code)
    {
        QQuickItem *field = part("authenticatorCodeField");
        ASSERT_NE(field, nullptr);
        // Key events reach the field only through the window's focus item, so the window is made
        // active first and the field is focused after that.
        window->requestActivate();
        ASSERT_TRUE(spinUntil([this] { return window->isActive(); }));
        field->forceActiveFocus();
        // One digit too many is typed on purpose. For 123456 the keys are 1234569, and the field
        // has to drop the 9.
        for (const QChar c : code + QStringLiteral("9"))
            QTest::keyClick(window.get(), c.toLatin1());
        // Holds for codes of exactly six characters: with five, the extra 9 would fit in the field
        // and the comparison would fail.
        ASSERT_EQ(model->code(), code) << "six characters at most";
    }

    // What a phone camera, or zbarimg, reads off the QR code as drawn.
    QString scanQrCode()
    {
        // A missing or hidden code gives an empty string, which the caller's check for the otpauth
        // prefix turns into a failure. EXPECT is used below because this function returns a value.
        QQuickItem *code = part("authenticatorQrCode");
        if (code == nullptr || !code->isVisible())
            return {};
        const QImage shot = draw();
        // Mapped after drawing, so that the position matches the picture just taken.
        const QPointF origin = code->mapToScene({0, 0});
        const qreal ratio = window->effectiveDevicePixelRatio();
        // Item geometry is in logical units and the picture in device pixels. At a ratio of 2, a
        // 200 by 200 code at (100, 50) is cut out as 400 by 400 pixels from (200, 100).
        const QImage cropped = shot.copy(QRectF(origin * ratio, code->size() * ratio).toRect());
        const QString file = m_dir.filePath(QStringLiteral("qr.png"));
        EXPECT_TRUE(cropped.save(file));
        QProcess zbar;
        // With --raw the tool prints the content without the symbology prefix, and -q drops its
        // summary line. The trailing newline is trimmed below.
        zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
        EXPECT_TRUE(zbar.waitForFinished(20000));
        return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
    }

    int requests(const QByteArray &method, const QString &path) const
    {
        // Exact matches on method and path, counted over everything mfa has received. Nothing here
        // resets the list, so expected numbers are totals that include the listing made when the
        // screen opened.
        int count = 0;
        for (const auto &received : mfa->received())
            count += received.method == method && received.path == path ? 1 : 0;
        return count;
    }

    // Both pointers are borrowed from the current route's page. Popping the route makes them stale
    // until openScreen() sets them again.
    QQuickItem *screen = nullptr;
    ManageAuthenticatorScreenModel *model = nullptr;
};

TEST_F(AuthenticatorScreen, EnrolsWithTheCodeOfTheScannedQrCodeAndKeepsItsSecretNowhere)
{
    // Checked before signing in, since the test reads the picture with this external tool and can
    // prove nothing about the QR code without it.
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
        GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    QStringList storeWrites;
    // Installed before open(), so writes made while signing in are recorded too. "write " has six
    // characters, so mid(6) leaves the key.
    store->onCall = [&storeWrites](const QString &call) {
        if (call.startsWith(QStringLiteral("write ")))
            storeWrites << call.mid(6);
    };
    open();
    EXPECT_EQ(text("pageTitle"), QStringLiteral("Security factors"));
    EXPECT_FALSE(shown("authenticatorQrCode"));
    EXPECT_FALSE(shown("authenticatorCode"));
    EXPECT_EQ(text("setupAuthenticatorButton"), QStringLiteral("Set up authenticator"));

    click("setupAuthenticatorButton");
    ASSERT_TRUE(spinUntil([this] { return model->hasSetupUri(); }));
    EXPECT_EQ(text("setupAuthenticatorButton"), QStringLiteral("Generate a new QR code"));
    EXPECT_EQ(accessibleName(part("authenticatorQrCode")), QStringLiteral("QR code"));
    EXPECT_TRUE(shown("authenticatorCode"));
    EXPECT_EQ(text("confirmAuthenticatorButton"), QStringLiteral("Confirm authenticator"));

    const QString scanned = scanQrCode();
    ASSERT_TRUE(scanned.startsWith(QStringLiteral("otpauth://totp/"))) << scanned.toStdString();
    // The secret is taken from the scanned picture and not from the model, so the rest of the test
    // depends on the code being readable as drawn.
    const QString secretText = QUrlQuery(QUrl(scanned)).queryItemValue(QStringLiteral("secret"));
    const QByteArray secret = MfaContract::fromBase32(secretText);
    // The address carries the secret as base32 text while the server keeps raw bytes, hence the
    // decoding before the comparison.
    EXPECT_EQ(secret, mfa->state(kClinician).pendingSecret) << "the code shows the secret just issued";

    // A time-based code is valid for a short time step only. It is computed at the fixture's
    // clock, not the wall clock, to keep the result repeatable.
    type(MfaContract::totpCode(secret, m_clock.now()));
    click("confirmAuthenticatorButton");
    ASSERT_TRUE(spinUntil([this] { return !model->confirming(); }));
    // Empty text is required here, not just a hidden item: text() would still return a message
    // left in a hidden label.
    EXPECT_EQ(text("authenticatorErrorText"), QString());
    EXPECT_EQ(text("authenticatorSuccessText"),
              QStringLiteral("Authenticator updated. Sign-ins will use the new authenticator app."));
    EXPECT_TRUE(shown("authenticatorSuccessText"));
    EXPECT_FALSE(shown("authenticatorQrCode"));
    EXPECT_FALSE(shown("authenticatorCode"));
    EXPECT_EQ(model->code(), QString());
    EXPECT_EQ(text("setupAuthenticatorButton"), QStringLiteral("Set up authenticator"));
    // Closes the circle: the secret read off the screen is the one the server now holds as
    // enrolled.
    EXPECT_EQ(mfa->state(kClinician).enrolledSecret, secret);

    // Neither the address nor its secret was left anywhere: the preference
    // file, the credential store, what screen readers read, the log.
    services.preferences->setBool(QStringLiteral("flush_marker"), true);
    QFile preferences(m_dir.filePath(QStringLiteral("prefs.ini")));
    const QByteArray preferenceBytes =
        preferences.open(QIODevice::ReadOnly) ? preferences.readAll() : QByteArray();
    // Three forms of the same secret: its base32 text, the scheme of the address that carried it,
    // and the hex of its bytes. A leak in another encoding would slip past a search for the base32
    // text alone.
    const QStringList forbidden{secretText, QStringLiteral("otpauth"), QString::fromLatin1(secret.toHex())};
    for (const QString &needle : forbidden) {
        SCOPED_TRACE(needle.toStdString());
        EXPECT_FALSE(preferenceBytes.contains(needle.toUtf8()));
        // The keys were recorded as they were written, but the values are read now. A key removed
        // since then counts as empty.
        for (const QString &key : storeWrites)
            EXPECT_FALSE(stored(key).value_or(QString()).contains(needle)) << key.toStdString();
        for (const QString &name : accessibleNames())
            EXPECT_FALSE(name.contains(needle)) << name.toStdString();
        for (const QString &line : printed)
            EXPECT_FALSE(line.contains(needle)) << line.toStdString();
    }

    // A fresh enrolment starts again from the top.
    click("setupAuthenticatorButton");
    ASSERT_TRUE(spinUntil([this] { return model->hasSetupUri(); }));
    // Starting again must clear the earlier success message, or it would stand beside a QR code
    // that is not confirmed yet.
    EXPECT_EQ(text("authenticatorSuccessText"), QString());
    EXPECT_EQ(mfa->state(kClinician).setupsStarted, 2);
}

// Format errors are caught before anything is sent, while a refusal by the server leaves the setup
// open for another try.
TEST_F(AuthenticatorScreen, OnlySixDigitsAreSentAndAFailedConfirmationKeepsTheCode)
{
    open();
    click("setupAuthenticatorButton");
    ASSERT_TRUE(spinUntil([this] { return model->hasSetupUri(); }));
    const QString confirmPath = MfaPasskeysService::authenticatorConfirmPath();
    // Set on the model directly, because the field would cut "1234567" to six characters. "12 456"
    // is six long but has a blank inside, which trimming the ends does not remove.
    for (const char *code : {"12345", "12a456", "", "1234567", "12 456"}) {
        SCOPED_TRACE(code);
        model->setCode(QString::fromLatin1(code));
        click("confirmAuthenticatorButton");
        EXPECT_EQ(text("authenticatorErrorText"), ManageAuthenticatorScreenModel::codeFormatMessage);
        // The count must stay at zero through the whole loop, so a request sent for an earlier
        // code would fail the later rounds as well.
        EXPECT_EQ(requests("POST", confirmPath), 0);
    }
    EXPECT_EQ(part("authenticatorCodeField")->property("maximumLength").toInt(), 6);

    // A held confirmation reads "Confirming…" and cannot be pressed twice.
    backend.injectFault("POST", confirmPath, ContractFault::hold().once());
    // Pasted with blanks around it: they are not sent.
    model->setCode(QStringLiteral(" 000000\t"));
    // Passing false matters: settling would wait for the very request that is being held.
    click("confirmAuthenticatorButton", false);
    ASSERT_TRUE(backend.waitForHeld(1));
    EXPECT_EQ(text("confirmAuthenticatorButton"), QStringLiteral("Confirming…"));
    EXPECT_FALSE(enabled("confirmAuthenticatorButton"));
    // The last code of the loop left the format error on screen, so an empty text here shows that
    // sending cleared it.
    EXPECT_EQ(text("authenticatorErrorText"), QString()) << "cleared as the code goes out";
    backend.releaseHeld(
        ContractReply::error(400, "CODE_MISMATCH", "The code does not match the authenticator"));
    ASSERT_TRUE(spinUntil([this] { return !model->confirming(); }));
    // The six zeros arrive without the leading blank and the trailing tab.
    EXPECT_EQ(Json::parse(backend.requests().last().body.toStdString())["userCode"], "000000");
    EXPECT_EQ(text("authenticatorErrorText"),
              QStringLiteral("Unable to confirm authenticator. The code does not match the authenticator"));
    EXPECT_TRUE(shown("authenticatorQrCode")) << "the user may try the next code";
    EXPECT_TRUE(enabled("confirmAuthenticatorButton"));
    EXPECT_EQ(text("confirmAuthenticatorButton"), QStringLiteral("Confirm authenticator"));
}

TEST_F(AuthenticatorScreen, SetupFailuresShowWithTheirContextAndBusyStatesEnd)
{
    open();
    const QString startPath = MfaPasskeysService::authenticatorStartPath();
    // once() limits the hold to the first start, so the later starts in this test are not caught
    // by it.
    backend.injectFault("POST", startPath, ContractFault::hold().once());
    click("setupAuthenticatorButton", false);
    ASSERT_TRUE(backend.waitForHeld(1));
    EXPECT_EQ(text("setupAuthenticatorButton"), QStringLiteral("Starting…"));
    EXPECT_FALSE(enabled("setupAuthenticatorButton"));
    // A reply of 200 with an address of blanks only. It has to be treated as a failure, or the
    // screen would offer a QR code without content.
    backend.releaseHeld(ContractReply::json(200, {{"otpauthUri", "   "}}));
    ASSERT_TRUE(spinUntil([this] { return !model->startingSetup(); }));
    EXPECT_EQ(text("authenticatorErrorText"),
              QStringLiteral(
                  "Unable to start authenticator setup. An unexpected error occurred. Please try again."));
    EXPECT_FALSE(shown("authenticatorQrCode"));
    EXPECT_TRUE(enabled("setupAuthenticatorButton"));
    EXPECT_EQ(text("setupAuthenticatorButton"), QStringLiteral("Set up authenticator"));

    // Only the leading context sentence is compared after this failure; the wording that follows
    // it is left open.
    backend.injectFault("POST", startPath, ContractFault::status(500).once());
    click("setupAuthenticatorButton");
    ASSERT_TRUE(spinUntil([this] { return !model->startingSetup(); }));
    EXPECT_TRUE(
        text("authenticatorErrorText").startsWith(QStringLiteral("Unable to start authenticator setup. ")))
        << text("authenticatorErrorText").toStdString();

    // A success clears the error; a failed second start keeps the QR code away.
    click("setupAuthenticatorButton");
    // Both faults were for one request each, so this third start gets the contract's normal reply.
    ASSERT_TRUE(spinUntil([this] { return model->hasSetupUri(); }));
    EXPECT_FALSE(shown("authenticatorErrorText"));
}

TEST_F(AuthenticatorScreen, ListingsAreWordedByTheServersCount)
{
    // No open() here: each case sets its listing first and then opens the screen itself.
    signIn();
    // The count sentence follows the server's count, and the rows follow the usable entries. In
    // the first case the count is 2 but one entry has no id, so the text says 2 and one row
    // appears. A blank name becomes "Passkey", and a missing date leaves its text empty.
    const struct {
        const char *name;
        Json document;
        QString countText;
        QStringList titles;
        QStringList added;
    } cases[] = {
        {"count above the entries",
         {{"credentials",
           Json::array({{{"credentialId", "a"}, {"friendlyName", "Laptop"}, {"createdAt", "May 2"}},
                        {{"friendlyName", "no id"}}})},
          {"count", 2}},
         QStringLiteral("2 passkeys on this account."),
         {QStringLiteral("Laptop")},
         {QStringLiteral("Added May 2")}},
        {"one, unnamed and undated",
         {{"credentials", Json::array({{{"credentialId", "a"}, {"friendlyName", "  "}}})}, {"count", 1}},
         QStringLiteral("1 passkey on this account."),
         {QStringLiteral("Passkey")},
         {QString()}},
        {"credentials not a list",
         {{"credentials", "x"}},
         QStringLiteral("No passkeys registered yet."),
         {},
         {}},
        {"not a list, count given",
         {{"credentials", "x"}, {"count", 3}},
         QStringLiteral("3 passkeys on this account."),
         {},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the screen opens, because opening it is what requests the listing.
        mfa->setListOverride(c.document);
        openScreen();
        EXPECT_EQ(text("passkeyCountText"), c.countText);
        QStringList titles;
        QStringList added;
        // Rows are named by index from zero, so the loop ends at the first index without an item.
        // The temporary behind constData() lives until the full expression ends, which covers the
        // call.
        for (int i = 0; part(QStringLiteral("passkeyTitle%1").arg(i).toLatin1().constData()) != nullptr;
             ++i) {
            titles << text(QStringLiteral("passkeyTitle%1").arg(i).toLatin1().constData());
            added << text(QStringLiteral("passkeyAdded%1").arg(i).toLatin1().constData());
        }
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(added, c.added);
        // Each case needs a page of its own, as the listing is loaded on opening.
        navigator->pop();
        settle();
    }

    backend.injectFault("GET", MfaPasskeysService::passkeysPath(), ContractFault::status(500).once());
    openScreen();
    EXPECT_TRUE(text("authenticatorErrorText").startsWith(QStringLiteral("Unable to load passkeys. ")));
    // The last override, with its count of 3, is still set. The text for none therefore shows that
    // a failed listing leaves the count at zero.
    EXPECT_EQ(text("passkeyCountText"), QStringLiteral("No passkeys registered yet."));
}

TEST_F(AuthenticatorScreen, RemovingAPasskeyAsksByItsNameThenListsAgain)
{
    signIn();
    // The first id contains a slash, which has to travel as part of the id and not as a path
    // separator. The second passkey has no name, for the fallback wording.
    mfa->setPasskeys(kClinician,
                     {{QStringLiteral("id/one"), QStringLiteral("Work laptop"), QStringLiteral("2026-03-02")},
                      {QStringLiteral("id-two"), QString(), QStringLiteral("2026-04-01")}});
    openScreen();
    EXPECT_EQ(text("passkeyCountText"), QStringLiteral("2 passkeys on this account."));
    EXPECT_EQ(accessibleName(part("removePasskeyButton0")), QStringLiteral("Remove passkey"));

    // Row 1 is the unnamed passkey, so the question speaks of "this passkey" and has no empty
    // quotes.
    click("removePasskeyButton1");
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Remove passkey?"));
    EXPECT_EQ(inDialog(QStringLiteral("removePasskeyDialogMessage"))->property("text").toString(),
              QStringLiteral("Remove this passkey from this account?"));
    answerDialog(QStringLiteral("removePasskeyDialogDeclineButton"));
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(mfa->state(kClinician).passkeys.size(), 2) << "Cancel removes nothing";

    click("removePasskeyButton0");
    EXPECT_EQ(inDialog(QStringLiteral("removePasskeyDialogMessage"))->property("text").toString(),
              QStringLiteral("Remove “Work laptop” from this account?"));
    answerDialog(QStringLiteral("removePasskeyDialogConfirmButton"));
    // Waits for both conditions, since the message alone does not show that the second listing has
    // arrived.
    ASSERT_TRUE(spinUntil([this] { return !model->successText().isEmpty() && !model->loadingPasskeys(); }));
    settle();
    EXPECT_EQ(text("authenticatorSuccessText"), QStringLiteral("Passkey removed."));
    EXPECT_EQ(text("passkeyCountText"), QStringLiteral("1 passkey on this account."));
    // The unnamed passkey has moved up to row 0, which shows that the right one was removed.
    EXPECT_EQ(text("passkeyTitle0"), QStringLiteral("Passkey"));
    // One listing came from opening the screen, the other from the removal. The cancelled dialog
    // caused none.
    EXPECT_EQ(requests("GET", MfaPasskeysService::passkeysPath()), 2) << "listed again after the removal";

    backend.injectFault("DELETE", MfaPasskeysService::passkeysPath() + QStringLiteral("/{id}"),
                        ContractFault::status(500).once());
    // Row 0 now holds the remaining passkey. The fault is registered for the {id} pattern, so the
    // test need not spell out which id is sent.
    click("removePasskeyButton0");
    answerDialog(QStringLiteral("removePasskeyDialogConfirmButton"));
    ASSERT_TRUE(spinUntil([this] { return shown("authenticatorErrorText"); }));
    EXPECT_TRUE(text("authenticatorErrorText").startsWith(QStringLiteral("Unable to remove passkey. ")));
}

TEST_F(AuthenticatorScreen, AddingAPasskeyAsksThenOpensTheHostedPage)
{
    open();
    click("addPasskeyButton");
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Open passkey enrollment?"));
    EXPECT_TRUE(
        inDialog(QStringLiteral("openPasskeyEnrollmentDialogMessage"))
            ->property("text")
            .toString()
            .endsWith(QStringLiteral("\n\nAfter a successful passkey add, you return to that same page. "
                                     "You can close the browser tab and return here.")));
    // Emptied so that the check after declining sees only what this dialog caused.
    browser->attempts.clear();
    answerDialog(QStringLiteral("openPasskeyEnrollmentDialogDeclineButton"));
    EXPECT_TRUE(browser->attempts.isEmpty());

    click("addPasskeyButton");
    answerDialog(QStringLiteral("openPasskeyEnrollmentDialogConfirmButton"));
    // The address may be recorded before the model has finished, so the busy flag is awaited too;
    // the button's text is compared below.
    ASSERT_TRUE(spinUntil([this] { return !browser->opened.isEmpty() && !model->openingPasskeyPage(); }));
    EXPECT_EQ(browser->opened.first().path(), QStringLiteral("/passkeys/add"));
    EXPECT_FALSE(shown("authenticatorErrorText"));
    EXPECT_EQ(text("addPasskeyButton"), QStringLiteral("Add a passkey in browser"));
    // The single listing is the one from opening the screen.
    EXPECT_EQ(requests("GET", MfaPasskeysService::passkeysPath()), 1) << "not listed again on return";

    browser->opens = false;
    click("addPasskeyButton");
    answerDialog(QStringLiteral("openPasskeyEnrollmentDialogConfirmButton"));
    ASSERT_TRUE(spinUntil([this] { return shown("authenticatorErrorText"); }));
    EXPECT_EQ(text("authenticatorErrorText"),
              QStringLiteral(
                  "Could not open your system browser. Open the passkey page from a desktop browser while "
                  "signed in."));
    EXPECT_TRUE(enabled("addPasskeyButton"));
}

// Each state of the screen in light, dark and both high-contrast themes:
// its texts read at 4.5:1 on the page. With NP_SCREENSHOT_DIR set, each
// picture is kept to be looked at.
TEST_F(AuthenticatorScreen, ReadsInEveryTheme)
{
    open();
    // Run once per state of the screen; the state's name goes into the picture's file name, such
    // as authenticator-listed- followed by the theme.
    const auto check = [this](const QString &state) {
        for (const ThemeVariant &variant : kFourThemes) {
            SCOPED_TRACE(variant.name);
            appearance.set(variant.dark, variant.highContrast);
            // draw() is evaluated whether or not the picture is kept, so a frame in the new theme
            // exists before the colours are read.
            keepScreenshot(draw(),
                           QStringLiteral("authenticator-%1-%2").arg(state, QLatin1String(variant.name)));
            const QColor page = theme->scaffoldBackground();
            for (const char *name : {"passkeysIntro", "passkeyCountText", "authenticatorIntro",
                                     "authenticatorErrorText", "authenticatorSuccessText", "passkeyAdded0"}) {
                QQuickItem *item = part(name);
                // The states differ in which texts they show; the error text, for one, belongs to
                // the "code" state. Parts that are not showing are skipped.
                if (item == nullptr || !item->isVisible())
                    continue;
                EXPECT_GE(contrastRatio(item->property("color").value<QColor>(), page), kMinimumTextContrast)
                    << name;
            }
            // The note has a fill of its own, so its text is measured against that and not against
            // the page.
            EXPECT_GE(contrastRatio(part("passkeyBrowserNoteText")->property("color").value<QColor>(),
                                    part("passkeyBrowserNote")->property("color").value<QColor>()),
                      kMinimumTextContrast);
        }
        // Back to the plain light theme, so that the next steps start from the same appearance.
        appearance.set(false, false);
    };
    check(QStringLiteral("listed"));

    click("setupAuthenticatorButton");
    ASSERT_TRUE(spinUntil([this] { return model->hasSetupUri(); }));
    // Three characters fail the format check, which gives a state with the QR code and an error
    // text together.
    model->setCode(QStringLiteral("12a"));
    click("confirmAuthenticatorButton");
    check(QStringLiteral("code"));

    // Taken from the server's pending secret and not from a scan, so this test runs without
    // zbarimg.
    model->setCode(MfaContract::totpCode(mfa->state(kClinician).pendingSecret, m_clock.now()));
    click("confirmAuthenticatorButton");
    // The setup address goes away once the confirmation has succeeded, so its absence marks the
    // confirmed state.
    ASSERT_TRUE(spinUntil([this] { return !model->hasSetupUri(); }));
    check(QStringLiteral("confirmed"));
}

} // namespace
} // namespace np::test
