/*
 * Checks what the account mode looks like and permits: the strip above the pages, the switch
 * dialog and the guard around each tested route. The fixture loads Main.qml over the navigator and
 * lets tests move the auth notifier by hand, through sign-in, begin, fail, complete and logout, so
 * a switch can be held in its middle for as long as a test needs. Each change is followed by a
 * drain before the items are read by object name. Colours are checked in four themes through a
 * manual system appearance, which the theme points to and which must be withdrawn before the
 * fixture's members go.
 */
#include "navigator_fixture.h"

#include "app/identity/account_persona_display.h"
#include "app/identity/auth_state_notifier.h"
#include "app/shell/account_persona_switch_dialog_view_model.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route.h"
#include "app/ui/theme.h"
#include "tests/support/accessible_actions.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(NolderParvex_ShellPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_SignInPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_RosterPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_CareTeamPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_PatientNotesPlugin)

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

const QString kSwitchDialogRoute = QStringLiteral("account-persona-switch-dialog");

// Goes through the API parser, so a test's state is built as one from a server's answer would be.
// Version and session id are fixed, so two states from here differ only in their personas.
AccountPersonaState personaState(const char *active, const std::vector<const char *> &available)
{
    // Made an array explicitly: a default Json is null, and the pending case, which has no
    // personas, would then send null instead of an empty list.
    Json list = Json::array();
    for (const char *persona : available)
        list.push_back(persona);
    return AccountPersonaState::fromApiJson(Json{{"activePersona", active},
                                                 {"availablePersonas", list},
                                                 {"personaVersion", 3},
                                                 {"npSessionId", "np-session-1"}});
}

// The root window as the application builds it, over the real navigator
// and route table, with the signed-in state of its own container driven by
// hand.
class PersonaScreen : public NavigatorFixture {
protected:
    // ASSERT macros return from the function and so cannot be used in a constructor. A failure is
    // recorded with ADD_FAILURE and root stays null, which is why the tests begin with
    // ASSERT_TRUE(root).
    PersonaScreen()
    {
        setQmlProviderContainer(engine, &container);
        setAppNavigatorKey(navigator.get());
        // The theme belongs to the engine as a QML singleton, and the pointer here only borrows
        // it. It may be null, so tests that compare colours assert it first.
        theme = engine.singletonInstance<Theme *>(qmlTypeId("NolderParvex.Ui", 1, 0, "Theme"));
        if (theme != nullptr)
            theme->setSystemAppearance(&appearance);
        window.resize(800, 600);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/Main.qml")));
        if (!component.isReady()) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        root.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
            {{QStringLiteral("navigator"), QVariant::fromValue(navigator.get())}})));
        if (!root) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        root->setParentItem(window.contentItem());
        // The pictures show the strip's colour, not a step of its change.
        item("AccountPersonaBanner")->setProperty("colourChangeDuration", 0);
        window.show();
        // Waits for the window to be on show, since the pictures and the keyboard tests need a
        // real, exposed window.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    ~PersonaScreen() override
    {
        // Delivers what the test left queued while the root and its items still exist.
        drain();
        // The window goes first: the navigator's last changes have nobody to show them.
        QObject::disconnect(navigator.get(), nullptr, nullptr, nullptr);
        root.reset();
        // The appearance is a member of this class and is destroyed before the base fixture's
        // engine, which holds the theme. Without this reset the theme would be left pointing at a
        // destroyed object.
        if (theme != nullptr)
            theme->setSystemAppearance(nullptr);
        setAppNavigatorKey(nullptr);
        setQmlProviderContainer(engine, nullptr);
    }

    AuthStateNotifier &auth() { return *container.read(authStateProvider); }

    // Signs in without a server. The user's role is hcp whatever the persona, so a strip in
    // patient or administrative mode proves that the mode comes from the persona state and not
    // from the role. Passing nullopt gives a signed-in user without a persona state.
    void signIn(std::optional<AccountPersonaState> persona)
    {
        auth().loginSuccess(
            User::fromJson(Json{{"id", "u1"}, {"email", "ada@example.test"}, {"role", "hcp"}}),
            QStringLiteral("access-token"), std::nullopt, std::move(persona));
        drain();
    }

    // Searches the root's QObject children by object name and needs a root that was created. What
    // is in the dialog is looked up through inDialog() instead.
    QQuickItem *item(const char *name) const
    {
        return root->findChild<QQuickItem *>(QString::fromLatin1(name));
    }

    // A missing item yields a marker with its name, so a failed comparison tells an absent item
    // from one with an empty text.
    QString text(const char *name) const
    {
        QQuickItem *found = item(name);
        return found ? found->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }

    // isVisible() also takes the ancestors into account, so an item inside a hidden parent counts
    // as not shown.
    bool shown(const char *name) const
    {
        QQuickItem *found = item(name);
        return found != nullptr && found->isVisible();
    }

    // The open switch dialog, or null.
    QObject *dialog() const
    {
        // Any route on top of the dialog makes this null, as does closing it. Tests therefore use
        // null as the sign that the dialog has gone.
        const Route *top = navigator->currentRoute();
        if (top == nullptr || !top->isDialog() || top->name() != kSwitchDialogRoute)
            return nullptr;
        return top->item();
    }

    // The dialog comes as a plain QObject, while the walk in collectChoices() goes over visual
    // children. The content item is where that walk can start.
    QQuickItem *dialogItem() const
    {
        QObject *open = dialog();
        return open ? open->property("contentItem").value<QQuickItem *>() : nullptr;
    }

    QQuickItem *inDialog(const QString &name) const
    {
        return qobject_cast<QQuickItem *>(findNamed(dialog(), name));
    }
    QQuickItem *inDialog(const char *name) const { return inDialog(QString::fromLatin1(name)); }

    bool shownInDialog(const char *name) const
    {
        QQuickItem *found = inDialog(name);
        return found != nullptr && found->isVisible();
    }

    bool enabledInDialog(const char *name) const
    {
        QQuickItem *found = inDialog(name);
        return found != nullptr && found->isEnabled();
    }

    QQuickItem *choice(const char *persona) const
    {
        return inDialog(QStringLiteral("accountPersonaChoice-") + QLatin1String(persona));
    }

    // What the entries say to screen readers, top to bottom.
    QStringList choiceNames() const
    {
        // Child order need not be the order on the screen, so the entries are sorted by their
        // vertical position in the scene before their names are compared.
        QList<QQuickItem *> entries;
        collectChoices(dialogItem(), entries);
        std::sort(entries.begin(), entries.end(),
                  [](QQuickItem *a, QQuickItem *b) { return a->mapToScene({}).y() < b->mapToScene({}).y(); });
        QStringList names;
        for (QQuickItem *entry : entries)
            names << accessible(entry, "name").toString();
        return names;
    }

    // Walks the visual tree depth first and appends to the caller's list. A null start adds
    // nothing, so a closed dialog gives an empty list of choices.
    static void collectChoices(QQuickItem *within, QList<QQuickItem *> &entries)
    {
        if (within == nullptr)
            return;
        // The entries themselves, not their parts (named after them).
        if (within->objectName().startsWith(QStringLiteral("accountPersonaChoice-")) && within->isVisible()
            && within->inherits("QQuickAbstractButton"))
            entries << within;
        for (QQuickItem *child : within->childItems())
            collectChoices(child, entries);
    }

    // What screen readers are told about an item.
    static QVariant accessible(QQuickItem *item, const char *property)
    {
        // An invalid QVariant is returned for a null item or one without accessibility properties;
        // it reads as false, zero or an empty string.
        if (item == nullptr)
            return {};
        // Qt keeps the attached Accessible object as a child of its item. Its class is private, so
        // it is recognised by class name. The values are those set in the QML, whereas
        // Told::about() asks the accessibility interface itself.
        for (QObject *child : item->children()) {
            if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
                return child->property(property);
        }
        return {};
    }

    // Emits the signal without a mouse event. A disabled button would emit it just the same, so
    // the state the user needs is asserted first.
    static void click(QQuickItem *button)
    {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        ASSERT_TRUE(button->isEnabled());
        ASSERT_TRUE(QMetaObject::invokeMethod(button, "clicked"));
        drain();
    }

    void openDialog()
    {
        click(item("accountPersonaSwitchButton"));
        ASSERT_NE(dialog(), nullptr) << routeNames().join(QLatin1Char(',')).toStdString();
    }

    // Layouts settle when a frame is drawn.
    QImage draw()
    {
        // The first picture is thrown away. Grabbing it forces a frame, the events that frame
        // caused are then handled, and the second grab shows the settled layout.
        window.grabWindow();
        QCoreApplication::processEvents();
        return window.grabWindow();
    }

    // Tests change dark and high contrast here, and the theme follows. It must stay alive for as
    // long as the theme points to it.
    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
};

// --- The banner ---------------------------------------------------------------------

struct BannerCase {
    const char *what;
    // Without a value the user is signed in but the server session has no known mode, which is the
    // case the strip shows as an error.
    std::optional<AccountPersonaState> persona;
    const char *text;
    const char *icon;
    const char *announcement;
    bool switchOffered;
    QRgb strip; // 0: the theme's error container
    // Used only when strip is not 0; otherwise the expected text colour is the theme's colour for
    // its error container.
    QRgb content;
};

void PrintTo(const BannerCase &c, std::ostream *os)
{
    *os << c.what;
}

class BannerStates : public PersonaScreen, public ::testing::WithParamInterface<BannerCase> {};

// Signs in with the case's persona and checks the strip twice over: first its texts, icon,
// accessible role and switch button, then its colours in each of the four themes.
TEST_P(BannerStates, NamesTheModeWithItsIconColoursAndSwitch)
{
    const BannerCase &c = GetParam();
    ASSERT_TRUE(root);
    signIn(c.persona);

    QQuickItem *strip = item("accountPersonaStrip");
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(strip->isVisible());
    EXPECT_GE(strip->height(), 44);
    EXPECT_EQ(text("accountPersonaModeText"), QString::fromUtf8(c.text));
    EXPECT_EQ(item("accountPersonaIcon")->property("name").toString(), QLatin1String(c.icon));
    EXPECT_EQ(accessible(strip, "role").toInt(), int(QAccessible::Notification));
    EXPECT_EQ(accessible(strip, "name").toString(), QString::fromUtf8(c.announcement));
    EXPECT_EQ(shown("accountPersonaSwitchButton"), c.switchOffered);
    EXPECT_FALSE(shown("accountPersonaProgress"));
    EXPECT_FALSE(shown("accountPersonaChanging"));

    ASSERT_NE(theme, nullptr);
    // The modes keep one colour in all four themes: clinical mode expects 0xFF303F9F in each. Only
    // the strip without a persona state changes with the theme.
    for (const ThemeVariant &variant : kFourThemes) {
        SCOPED_TRACE(variant.name);
        appearance.set(variant.dark, variant.highContrast);
        draw();
        // Read after the appearance was set and a frame drawn, so for a strip of 0 the expected
        // colour is that of the theme now in force, not of the one before.
        const QColor expectedStrip = c.strip != 0 ? QColor::fromRgba(c.strip) : theme->errorContainer();
        const QColor expectedContent = c.strip != 0 ? QColor::fromRgba(c.content) : theme->onErrorContainer();
        const QColor stripColor = strip->property("color").value<QColor>();
        EXPECT_EQ(stripColor, expectedStrip);
        const QColor textColor = item("accountPersonaModeText")->property("color").value<QColor>();
        EXPECT_EQ(textColor, expectedContent);
        EXPECT_EQ(item("accountPersonaIcon")->property("color").value<QColor>(), expectedContent);
        EXPECT_GE(contrastRatio(textColor, expectedStrip), kMinimumTextContrast);
        // The focus ring is only of interest where the button is offered. It is no text, so it has
        // to reach a contrast of 3.0 against the strip instead of kMinimumTextContrast.
        if (c.switchOffered) {
            QQuickItem *button = item("accountPersonaSwitchButton");
            EXPECT_EQ(button->property("contentColor").value<QColor>(), expectedContent);
            // The keyboard's ring around it, drawn on the strip.
            EXPECT_GE(contrastRatio(button->property("focusRingColor").value<QColor>(), expectedStrip), 3.0);
        }
    }
    appearance.set(false, false);
}

// QRgb is laid out as 0xAARRGGBB, so this is opaque white. A real strip colour here has FF in its
// top byte, which leaves 0 free to mean the theme's colour.
const QRgb kWhite = 0xFFFFFFFF;

// The switch is offered when there is another mode to go to: hcp alone gives false, hcp with
// patient gives true with the same text and colour. Pending has no modes and the missing state has
// none known, so both expect no button.
INSTANTIATE_TEST_SUITE_P(
    Personas, BannerStates,
    ::testing::Values(BannerCase{"clinicalAlone", personaState("hcp", {"hcp"}), "Clinical mode",
                                 "medical_services", "Current account mode: Clinical mode", false, 0xFF303F9F,
                                 kWhite},
                      BannerCase{"clinicalOfTwo", personaState("hcp", {"hcp", "patient"}), "Clinical mode",
                                 "medical_services", "Current account mode: Clinical mode", true, 0xFF303F9F,
                                 kWhite},
                      BannerCase{"patient", personaState("patient", {"patient", "hcp"}), "Patient mode",
                                 "person", "Current account mode: Patient mode", true, 0xFF00796B, kWhite},
                      BannerCase{"administrative", personaState("admin", {"admin", "hcp", "patient"}),
                                 "Administrative mode", "admin_panel_settings",
                                 "Current account mode: Administrative mode", true, 0xFF512DA8, kWhite},
                      BannerCase{"pending", personaState("pending", {}), "Account setup", "hourglass_empty",
                                 "Current account mode: Account setup", false, 0xFFFFE082, 0xFF3E2723},
                      BannerCase{"noPersonaState", std::nullopt, "Account mode unavailable — sign in again",
                                 "error_outline", "Account mode unavailable", false, 0, 0}),
    [](const auto &info) { return std::string(info.param.what); });

// Signed out, the strip must take no room as well as be hidden: the content starts at 0 and fills
// the window's height. Signing in moves it down by the strip's height, and signing out moves it
// back.
TEST_F(PersonaScreen, SignedOutTheBannerAddsNothing)
{
    ASSERT_TRUE(root);
    QQuickItem *strip = item("accountPersonaStrip");
    ASSERT_NE(strip, nullptr);
    EXPECT_FALSE(strip->isVisible());
    QQuickItem *content = item("accountPersonaContent");
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->y(), 0);
    EXPECT_EQ(content->height(), window.height());

    signIn(personaState("hcp", {"hcp"}));
    EXPECT_TRUE(strip->isVisible());
    EXPECT_EQ(content->y(), strip->height()) << "the pages start below the strip";

    auth().logout();
    drain();
    EXPECT_FALSE(strip->isVisible());
    EXPECT_EQ(content->y(), 0);
}

TEST_F(PersonaScreen, WhileSwitchingTheStripShowsProgressAndThePagesTakeNoInput)
{
    ASSERT_TRUE(root);
    signIn(personaState("hcp", {"hcp", "patient"}));
    QQuickItem *content = item("accountPersonaContent");
    // Establishes that the pages take input before the switch, so that the later check shows a
    // change.
    ASSERT_TRUE(content->isEnabled());

    // Only the notifier is told of a switch; no request runs. The state therefore stays in the
    // middle until the test fails or completes it.
    auth().beginPersonaSwitch();
    drain();
    EXPECT_TRUE(shown("accountPersonaProgress"));
    EXPECT_EQ(item("accountPersonaProgress")->width(), 18);
    EXPECT_TRUE(shown("accountPersonaChanging"));
    EXPECT_EQ(text("accountPersonaChanging"), QStringLiteral("Changing mode…"));
    EXPECT_FALSE(shown("accountPersonaSwitchButton"));
    EXPECT_FALSE(content->isEnabled());
    // The old mode stays on the strip during the switch, since the new one holds only once the
    // switch is completed.
    EXPECT_EQ(text("accountPersonaModeText"), QStringLiteral("Clinical mode"));

    // A failure must undo all that beginning did: progress gone, the button back and the pages
    // enabled, still in the old mode.
    auth().failPersonaSwitch(QStringLiteral("Account mode is temporarily unavailable."));
    drain();
    EXPECT_FALSE(shown("accountPersonaProgress"));
    EXPECT_FALSE(shown("accountPersonaChanging"));
    EXPECT_TRUE(shown("accountPersonaSwitchButton"));
    EXPECT_TRUE(content->isEnabled());

    // Begin and complete follow each other with no drain between them, so the strip has to end on
    // the final state even when it had no chance to show the one in between.
    auth().beginPersonaSwitch();
    auth().completePersonaSwitch(personaState("patient", {"hcp", "patient"}));
    drain();
    EXPECT_EQ(text("accountPersonaModeText"), QStringLiteral("Patient mode")) << "the strip follows at once";
    EXPECT_TRUE(content->isEnabled());
}

// Kept for a person to look at: each mode, switching, and no persona state.
TEST_F(PersonaScreen, BannerPicturesInEveryTheme)
{
    ASSERT_TRUE(root);
    signIn(personaState("admin", {"admin", "hcp"}));
    keepInFourThemes(appearance, QStringLiteral("persona-banner-admin"), [this] { return draw(); });
    auth().beginPersonaSwitch();
    drain();
    keepInFourThemes(appearance, QStringLiteral("persona-banner-switching"), [this] { return draw(); });
    // The switch begun above was not finished. Logging out first lets the next picture start from
    // a fresh sign-in.
    auth().logout();
    signIn(std::nullopt);
    keepInFourThemes(appearance, QStringLiteral("persona-banner-unavailable"), [this] { return draw(); });
    auth().logout();
    signIn(personaState("pending", {}));
    keepInFourThemes(appearance, QStringLiteral("persona-banner-pending"), [this] { return draw(); });
    // The pictures are for looking at, so nothing is compared and the test passes once they have
    // been made.
    SUCCEED();
}

// --- The switch dialog ------------------------------------------------------------

TEST_F(PersonaScreen, WithOneOtherModeTheDialogPreselectsItAndWarnsBeforeThePatientPortal)
{
    ASSERT_TRUE(root);
    // Of hcp and patient, hcp is active and is left out of the choices. One choice remains, so it
    // is checked and the switch button is enabled without a click.
    signIn(personaState("hcp", {"hcp", "patient"}));
    openDialog();

    EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Switch account mode"));
    EXPECT_EQ(
        inDialog("accountPersonaCurrentMode")->property("text").toString(),
        QStringLiteral("You are currently in Clinical mode. Choose one mode for the new server session."));
    EXPECT_EQ(choiceNames(), QStringList{QStringLiteral("Patient mode")});
    EXPECT_EQ(accessible(choice("patient"), "description").toString(),
              QStringLiteral("View health information available to you as a patient."));
    EXPECT_TRUE(accessible(choice("patient"), "checked").toBool());
    EXPECT_TRUE(shownInDialog("accountPersonaClinicalWarning"));
    EXPECT_EQ(
        inDialog("accountPersonaClinicalWarning")->property("text").toString(),
        QStringLiteral("Finish and save clinical work first. Switching clears local clinical caches and "
                       "opens the read-only patient portal; it does not alter your physician role or "
                       "practitioner record."));
    EXPECT_FALSE(shownInDialog("accountPersonaSwitchError"));
    EXPECT_TRUE(enabledInDialog("accountPersonaCancelButton"));
    EXPECT_TRUE(enabledInDialog("accountPersonaSwitchModeButton"));
    // The Close button belongs to the dialog without a persona state; here Cancel and Switch take
    // its place.
    EXPECT_FALSE(shownInDialog("accountPersonaCloseButton"));

    // A switch clears the device's clinical caches: the keyboard starts on
    // Cancel, with its ring, and Return there switches nothing.
    window.requestActivate();
    // Keys reach an item only in the active window, so the test cannot go on without it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const QString mode = text("accountPersonaModeText");
    QQuickItem *cancel = inDialog("accountPersonaCancelButton");
    // Focus may arrive a few events after the dialog opens, so this is waited for. The property
    // visualFocus is true only when focus came by the keyboard, and the ring goes with it.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window.activeFocusItem() == cancel && cancel->property("visualFocus").toBool(); }));
    QTest::keyClick(&window, Qt::Key_Return);
    drain();
    // Return must have pressed Cancel: the dialog is gone, no progress is shown and the mode is
    // the one noted before.
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_FALSE(shown("accountPersonaProgress")) << "a switch started";
    EXPECT_EQ(text("accountPersonaModeText"), mode);
    openDialog();

    // A click outside leaves it open; Cancel closes it.
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, QPoint(5, window.height() - 5));
    // In the window of 800 by 600 the click falls on (5, 595), in the lower left corner and clear
    // of the dialog in the middle.
    drain();
    ASSERT_NE(dialog(), nullptr) << "dismissed by a click outside";
    click(inDialog("accountPersonaCancelButton"));
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_FALSE(routeNames().contains(kSwitchDialogRoute));
}

TEST_F(PersonaScreen, WithSeveralModesNothingIsPreselectedUntilOneIsChosen)
{
    ASSERT_TRUE(root);
    // Three modes with hcp active leave two choices. Neither may be taken for the user, so the
    // switch button stays disabled until one is clicked.
    signIn(personaState("hcp", {"hcp", "patient", "admin"}));
    openDialog();

    // The list stands in parentheses because the macro would otherwise split it at the comma
    // between the braces.
    EXPECT_EQ(choiceNames(),
              (QStringList{QStringLiteral("Patient mode"), QStringLiteral("Administrative mode")}));
    EXPECT_FALSE(accessible(choice("patient"), "checked").toBool());
    EXPECT_FALSE(accessible(choice("admin"), "checked").toBool());
    EXPECT_FALSE(enabledInDialog("accountPersonaSwitchModeButton"));
    EXPECT_TRUE(enabledInDialog("accountPersonaCancelButton"));
    EXPECT_FALSE(shownInDialog("accountPersonaClinicalWarning"));

    click(choice("admin"));
    EXPECT_TRUE(accessible(choice("admin"), "checked").toBool());
    EXPECT_TRUE(enabledInDialog("accountPersonaSwitchModeButton"));
    EXPECT_FALSE(shownInDialog("accountPersonaClinicalWarning")) << "administration keeps clinical data";

    // Choosing a second entry must release the first, and the warning about clinical data must
    // appear with patient mode.
    click(choice("patient"));
    EXPECT_TRUE(accessible(choice("patient"), "checked").toBool());
    EXPECT_FALSE(accessible(choice("admin"), "checked").toBool());
    EXPECT_TRUE(shownInDialog("accountPersonaClinicalWarning"));
    keepInFourThemes(appearance, QStringLiteral("persona-switch-dialog"), [this] { return draw(); });
}

// What the accessibility interface of a control tells a screen reader.
struct Told {
    QAccessible::Role role;
    QString name;
    QString description;
    bool checkable;
    bool checked;
    // Compares all five fields, so a single EXPECT_EQ covers role, texts and states together.
    bool operator==(const Told &) const = default;

    // Asks the interface that assistive technology would use. If a control has none, the result
    // carries NoRole, so the comparison fails with a readable value instead of the test crashing
    // on a null pointer.
    static Told about(QObject *control)
    {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(control);
        if (face == nullptr)
            return Told{QAccessible::NoRole, {}, {}, false, false};
        const QAccessible::State state = face->state();
        // The states are bit-fields of an integer type, and a braced initialiser does not narrow
        // them to bool by itself, hence the casts.
        return Told{face->role(), face->text(QAccessible::Name), face->text(QAccessible::Description),
                    bool(state.checkable), bool(state.checked)};
    }
};

void PrintTo(const Told &t, std::ostream *os)
{
    *os << "role " << int(t.role) << ", " << t.name.toStdString() << " (" << t.description.toStdString()
        << "), checkable " << t.checkable << ", checked " << t.checked;
}

// What a screen reader is told about each choice (not what the QML says it
// should be told), and the keys of a group of radio buttons: Space chooses
// the one with the keyboard, the arrow keys move to the next or previous one
// (round the ends) and choose it, and the keyboard stays on the choice made.
TEST_F(PersonaScreen, TheChoicesAreRadioButtonsToScreenReadersAndTheKeyboard)
{
    ASSERT_TRUE(root);
    signIn(personaState("hcp", {"hcp", "patient", "admin"}));
    openDialog();
    window.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    const auto told = [this](const char *persona) { return Told::about(choice(persona)); };
    const QString patientText = QStringLiteral("View health information available to you as a patient.");
    const QString adminText = AccountPersonaDisplay::description(AccountPersona::admin);
    const Told patientUnchosen{QAccessible::RadioButton, QStringLiteral("Patient mode"), patientText, true,
                               false};
    const Told adminUnchosen{QAccessible::RadioButton, QStringLiteral("Administrative mode"), adminText, true,
                             false};
    EXPECT_EQ(told("patient"), patientUnchosen);
    EXPECT_EQ(told("admin"), adminUnchosen);

    // Drains first, then looks the entry up afresh. A choice counts as made only if the entry is
    // reported as checked and also holds the keyboard focus.
    const auto chosen = [&](const char *persona) {
        drain();
        QQuickItem *entry = choice(persona);
        return entry != nullptr && told(persona).checked && window.activeFocusItem() == entry;
    };
    // Gives the focus as the Tab key would, so that Space acts on the patient entry.
    choice("patient")->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&window, Qt::Key_Space);
    EXPECT_TRUE(chosen("patient"));
    EXPECT_FALSE(told("admin").checked);
    EXPECT_TRUE(shownInDialog("accountPersonaClinicalWarning"));

    // Each move starts where the last one ended. From patient, Down goes to admin; Down again
    // passes the end and comes round to patient; Up passes the start to admin; Right comes round
    // to patient and Left back to admin. The list thus covers both directions and both ends.
    const struct {
        Qt::Key key;
        const char *to;
    } moves[] = {{Qt::Key_Down, "admin"},
                 {Qt::Key_Down, "patient"},
                 {Qt::Key_Up, "admin"},
                 {Qt::Key_Right, "patient"},
                 {Qt::Key_Left, "admin"}};
    for (const auto &move : moves) {
        SCOPED_TRACE(move.to);
        QTest::keyClick(&window, move.key);
        EXPECT_TRUE(chosen(move.to));
        // One side is made a std::string so that the characters are compared and not the pointers.
        // The entry just left must no longer be checked.
        EXPECT_EQ(told(move.to == std::string("admin") ? "patient" : "admin").checked, false);
    }
    EXPECT_FALSE(shownInDialog("accountPersonaClinicalWarning")) << "administration keeps clinical data";
    EXPECT_TRUE(enabledInDialog("accountPersonaSwitchModeButton"));

    // The screen reader's own action chooses too.
    ASSERT_TRUE(pressAccessibly(choice("patient")));
    drain();
    EXPECT_TRUE(told("patient").checked);
    EXPECT_FALSE(told("admin").checked);
}

TEST_F(PersonaScreen, WhileTheSwitchRunsNothingInTheDialogCanBeChanged)
{
    ASSERT_TRUE(root);
    signIn(personaState("admin", {"admin", "hcp", "patient"}));
    openDialog();
    // Makes the choice before the switch begins, so that there is something which the attempts
    // below could wrongly change.
    click(choice("hcp"));

    // Started on the notifier and not with the dialog's button, so the switch cannot finish until
    // the test ends it.
    auth().beginPersonaSwitch();
    drain();
    for (const char *name : {"accountPersonaChoice-hcp", "accountPersonaChoice-patient",
                             "accountPersonaCancelButton", "accountPersonaSwitchModeButton"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(enabledInDialog(name));
    }
    EXPECT_TRUE(shownInDialog("accountPersonaSwitchProgress"));
    EXPECT_EQ(inDialog("accountPersonaSwitchProgress")->width(), 18);
    keepInFourThemes(appearance, QStringLiteral("persona-switch-dialog-switching"),
                     [this] { return draw(); });

    // Escape and choosing do nothing meanwhile.
    QObject *viewModel =
        dialog()->findChild<QObject *>(QStringLiteral("accountPersonaSwitchDialogViewModel"));
    // The disabled entries cannot be clicked, so the view model is called directly. It has to
    // refuse the new choice itself, without relying on the buttons being disabled.
    QMetaObject::invokeMethod(viewModel, "choose", Q_ARG(QString, QStringLiteral("patient")));
    QTest::keyClick(&window, Qt::Key_Escape);
    drain();
    ASSERT_NE(dialog(), nullptr);
    // The choice from before the switch is still hcp, which shows that the call with patient had
    // no effect.
    EXPECT_TRUE(accessible(choice("hcp"), "checked").toBool());

    // Once the switch has failed, the dialog must be usable again, for another try as well as for
    // leaving.
    auth().failPersonaSwitch(QStringLiteral("Account mode is temporarily unavailable."));
    drain();
    EXPECT_TRUE(enabledInDialog("accountPersonaSwitchModeButton"));
    EXPECT_TRUE(enabledInDialog("accountPersonaCancelButton"));
    EXPECT_FALSE(shownInDialog("accountPersonaSwitchProgress"));
}

TEST_F(PersonaScreen, WithoutAPersonaStateTheDialogOnlyClosesAgain)
{
    ASSERT_TRUE(root);
    // The dialog can only be opened from a state that offers the switch. It is opened first, and
    // the persona state is taken away beneath it by a new sign-in, which the open dialog has to
    // follow.
    signIn(personaState("hcp", {"hcp", "patient"}));
    openDialog();
    auth().logout();
    signIn(std::nullopt);

    EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Account mode unavailable"));
    EXPECT_TRUE(shownInDialog("accountPersonaSignInAgain"));
    EXPECT_EQ(inDialog("accountPersonaSignInAgain")->property("text").toString(),
              QStringLiteral("Close this window and sign in again."));
    // With no known mode there is nothing to choose or cancel, so the only way on is the Close
    // button.
    EXPECT_TRUE(choiceNames().isEmpty());
    EXPECT_FALSE(shownInDialog("accountPersonaCancelButton"));
    EXPECT_FALSE(shownInDialog("accountPersonaSwitchModeButton"));
    click(inDialog("accountPersonaCloseButton"));
    EXPECT_EQ(dialog(), nullptr);
}

// This container has no sign-in service behind it, so the switch fails in a
// way that is neither a refusal nor the server's answer: the dialog says so
// in its own words until the user chooses again.
TEST_F(PersonaScreen, AnUnexpectedFailureKeepsTheDialogOpenWithItsOwnText)
{
    ASSERT_TRUE(root);
    signIn(personaState("hcp", {"hcp", "patient", "admin"}));
    openDialog();
    // Two modes are on offer, so the switch button is disabled until this choice.
    click(choice("admin"));
    click(inDialog("accountPersonaSwitchModeButton"));
    drain();

    ASSERT_NE(dialog(), nullptr);
    EXPECT_TRUE(shownInDialog("accountPersonaSwitchError"));
    EXPECT_EQ(inDialog("accountPersonaSwitchError")->property("text").toString(),
              QStringLiteral("Account mode is temporarily unavailable. Please try again."));
    EXPECT_TRUE(enabledInDialog("accountPersonaSwitchModeButton"));
    ASSERT_NE(theme, nullptr);
    // The error text takes the theme's error colour, so its contrast with the surface has to be
    // measured anew in each theme.
    for (const ThemeVariant &variant : kFourThemes) {
        SCOPED_TRACE(variant.name);
        appearance.set(variant.dark, variant.highContrast);
        keepScreenshot(draw(), QStringLiteral("persona-switch-dialog-error-") + QLatin1String(variant.name));
        const QColor error = inDialog("accountPersonaSwitchError")->property("color").value<QColor>();
        EXPECT_EQ(error, theme->error());
        EXPECT_GE(contrastRatio(error, theme->surface()), kMinimumTextContrast);
    }
    appearance.set(false, false);

    // The message is about the last attempt, so a new choice removes it before any new switch is
    // tried.
    click(choice("patient"));
    EXPECT_FALSE(shownInDialog("accountPersonaSwitchError"));
}

// --- The guard ------------------------------------------------------------------------

struct GuardCase {
    const char *what;
    // When false, no sign-in takes place and persona is not used.
    bool signedIn;
    std::optional<AccountPersonaState> persona;
    const char *route;
    const char *title; // empty: the page itself
    const char *message;
    const char *button;
    // The one route that must be left after the button is pressed; not used by the cases that show
    // the page.
    const char *leadsTo;
};

void PrintTo(const GuardCase &c, std::ostream *os)
{
    *os << c.what;
}

class GuardStates : public PersonaScreen, public ::testing::WithParamInterface<GuardCase> {};

// Opens the route and expects the guard on top, holding the page as its content. Either the page
// is visible and enabled, or it is both hidden and disabled while PersonaUnavailable explains why
// and offers one button.
TEST_P(GuardStates, ShowsThePageOrWhyNotWithTheWayOn)
{
    const GuardCase &c = GetParam();
    ASSERT_TRUE(root);
    if (c.signedIn)
        signIn(c.persona);
    auto open = navigator->pushNamed(QString::fromLatin1(c.route));
    drain();
    QQuickItem *guard = topItem();
    ASSERT_EQ(guard->objectName(), QStringLiteral("AccountPersonaGuard"));
    auto *content = guard->property("content").value<QQuickItem *>();
    ASSERT_NE(content, nullptr);
    auto *unavailable = guard->findChild<QQuickItem *>(QStringLiteral("PersonaUnavailable"));
    // Some pages have no such token, so null is accepted on both paths. Where there is one, it
    // must be active only while the page can be used, because open clinical work blocks a mode
    // switch.
    auto *token = content->findChild<QObject *>(QStringLiteral("clinicalWorkActivityToken"));

    if (*c.title == 0) {
        EXPECT_TRUE(content->isVisible());
        EXPECT_TRUE(content->isEnabled());
        EXPECT_FALSE(unavailable->isVisible());
        EXPECT_TRUE(token == nullptr || token->property("active").toBool());
        return;
    }
    // The page exists even when it is refused, so hiding it is not enough: it must be disabled
    // too, to take no input.
    EXPECT_FALSE(content->isVisible());
    EXPECT_FALSE(content->isEnabled());
    EXPECT_TRUE(token == nullptr || !token->property("active").toBool())
        << "a page nobody may see is no clinical work";
    ASSERT_NE(unavailable, nullptr);
    EXPECT_TRUE(unavailable->isVisible());
    auto inPage = [unavailable](const char *name) {
        return unavailable->findChild<QQuickItem *>(QString::fromLatin1(name));
    };
    EXPECT_EQ(inPage("personaUnavailableTitle")->property("text").toString(), QString::fromUtf8(c.title));
    EXPECT_EQ(inPage("personaUnavailableMessage")->property("text").toString(), QString::fromUtf8(c.message));
    EXPECT_EQ(inPage("personaUnavailableIcon")->property("name").toString(), QStringLiteral("shield"));
    QQuickItem *button = inPage("personaUnavailableButton");
    EXPECT_EQ(button->property("text").toString(), QString::fromUtf8(c.button));

    // A page below that sends nothing: the signed-in state here has no
    // session a page's requests could use (the settings page follows the
    // profile, which would be loaded).
    auto below = navigator->pushNamed(QStringLiteral("/settings/ehr-integrations"));
    auto again = navigator->pushNamed(QString::fromLatin1(c.route));
    drain();
    // The second push of the route made a guard of its own. The button is looked up again there,
    // as the first one lies in a page that is now covered.
    button = topItem()->findChild<QQuickItem *>(QStringLiteral("personaUnavailableButton"));
    click(button);
    // Several routes were pushed by now, so a single name shows that the button replaced the stack
    // and did not merely add a route to it.
    EXPECT_EQ(routeNames(), QStringList{QString::fromUtf8(c.leadsTo)}) << "the whole stack replaced";
}

// The active mode decides, not the modes the account could take: with hcp and admin available, the
// remediation page opens in administrative mode and is refused in clinical mode. Without a sign-in
// or a persona state the button leads to /login, and in the wrong mode to /home, with the current
// mode named in the message.
INSTANTIATE_TEST_SUITE_P(
    Conditions, GuardStates,
    ::testing::Values(
        GuardCase{"signedOut", false, std::nullopt, "/patients", "Sign-in required",
                  "Sign in again to continue.", "Sign in", "/login"},
        GuardCase{"noPersonaState", true, std::nullopt, "/patient-home", "Account mode unavailable",
                  "The current server session could not be verified.", "Sign in", "/login"},
        GuardCase{"allowed", true, personaState("hcp", {"hcp"}), "/transient-notes/editor", "", "", "", ""},
        GuardCase{"administrativeRouteInClinicalMode", true, personaState("hcp", {"hcp", "admin"}),
                  "/admin/feedback", "Different account mode required",
                  "This page is not available in Clinical mode. Return home or use the mode switcher.",
                  "Go home", "/home"},
        GuardCase{"remediationInAdministrativeMode", true, personaState("admin", {"hcp", "admin"}),
                  "/admin/patient-access-remediation", "", "", "", ""},
        GuardCase{"remediationInClinicalMode", true, personaState("hcp", {"hcp", "admin"}),
                  "/admin/patient-access-remediation", "Different account mode required",
                  "This page is not available in Clinical mode. Return home or use the mode switcher.",
                  "Go home", "/home"},
        GuardCase{"clinicalWorkInPatientMode", true, personaState("patient", {"patient", "hcp"}),
                  "/transient-notes/editor", "Different account mode required",
                  "This page is not available in Patient mode. Return home or use the mode switcher.",
                  "Go home", "/home"}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(PersonaScreen, AGuardedPageFollowsTheModeBothWays)
{
    ASSERT_TRUE(root);
    signIn(personaState("hcp", {"hcp", "admin"}));
    // A clinical page that loads nothing of its own: the signed-in state here
    // is set by hand, without a session a page's requests could use.
    auto open = navigator->pushNamed(QStringLiteral("/settings/ehr-integrations"));
    drain();
    QQuickItem *guard = topItem();
    // If the page could not be built, the collected toolkit errors are printed with the failure,
    // since the object name alone would not say why.
    ASSERT_EQ(guard->objectName(), QStringLiteral("AccountPersonaGuard"))
        << toolkitErrorTexts.join(QLatin1Char('\n')).toStdString();
    auto *content = guard->property("content").value<QQuickItem *>();
    ASSERT_NE(content, nullptr);
    EXPECT_TRUE(content->isVisible());

    // Completes a switch to admin with the page still open; nothing is pushed or popped in
    // between.
    auth().beginPersonaSwitch();
    auth().completePersonaSwitch(personaState("admin", {"hcp", "admin"}));
    drain();
    // The content found before the switch is read again here and at the end. It is the same object
    // throughout, so the guard hides the page and does not destroy it.
    EXPECT_FALSE(content->isVisible());
    auto *unavailable = guard->findChild<QQuickItem *>(QStringLiteral("PersonaUnavailable"));
    ASSERT_NE(unavailable, nullptr);
    EXPECT_EQ(unavailable->findChild<QQuickItem *>(QStringLiteral("personaUnavailableMessage"))
                  ->property("text")
                  .toString(),
              QStringLiteral("This page is not available in Administrative mode. Return home or use the mode "
                             "switcher."));
    keepInFourThemes(appearance, QStringLiteral("persona-unavailable"), [this] { return draw(); });

    // Going back to clinical mode must bring the page into view again without opening the route
    // anew.
    auth().beginPersonaSwitch();
    auth().completePersonaSwitch(personaState("hcp", {"hcp", "admin"}));
    drain();
    EXPECT_TRUE(content->isVisible());
    EXPECT_FALSE(unavailable->isVisible());
}

} // namespace
} // namespace np::test
