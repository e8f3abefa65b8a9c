/*
 * Checks how an encounter's route arguments, the signed-in identity and a later choice of mode
 * decide which page is shown, and what a signed dictation does to the navigation stack. The model
 * tests sign in, set the arguments, attach the model to the container and then read either a page
 * name or a refusal sentence. Once attached, a model holds on to what it captured: a change of
 * argument or session retires it, and a retired model does not come back. The screen tests repeat
 * the main choices through real QML items, where signals from the page carry the choice back to
 * the model.
 */
#include "encounter_pages_fixture.h"

#include "app/ambient/encounter_documentation_mode.h"
#include "app/dictation/dictation_draft_open_binding.h"
#include "app/encounter_workspace/encounter_workspace_model.h"
#include "app/encounters/open_note_drafts.h"
#include "foundation/format_exception.h"

#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// A statically linked QML plugin has to be referenced by name, or its module is not registered and
// pages from it cannot be created. The macro must stay at global scope, outside the namespaces
// below.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_NotesPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_AmbientPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_WorkspacePlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_DictationPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_EncounterWorkspacePlugin)

namespace np::test {
namespace {

// These sentences are compared in full with the model's text, so a change of wording has to be
// made on both sides.
const QString kOpenAgain = QStringLiteral("Open this encounter again from an authorized patient chart.");
const QString kSelectDraftAgain = QStringLiteral("Select this Dictation draft again from patient Notes.");
const QString kSavedNoteOnly = QStringLiteral("Open this saved note from the patient chart. Its "
                                              "documentation mode cannot start a new Ambient recording.");
// Both the model's page names and the names of the pages built on screen are compared with these.
const QString kChooser = QStringLiteral("EncounterDocumentationModeSelectionPage");
const QString kAmbient = QStringLiteral("AmbientEncounterRoute");
const QString kDictation = QStringLiteral("DictationEncounterWorkspace");
const QString kWorkspace = QStringLiteral("CanonicalWorkspaceRoute");

QVariant draftFor(const char *noteId)
{
    // The second argument is the same for every binding made here, so two bindings differ just in
    // their note. The QVariant lets a binding travel in the argument maps.
    return QVariant::fromValue(DictationDraftOpenBinding(QString::fromLatin1(noteId), 2));
}

// The screen's logic without its QML: the route's entries, then start.
class EncounterWorkspace : public EncounterPagesTest {
protected:
    std::unique_ptr<EncounterWorkspaceModel> model(const QVariantMap &more = {})
    {
        // The defaults are set first and the entries of more after them, so an entry replaces a
        // default: an encounterId of QVariant() clears kEncounter. Attaching comes last, when the
        // arguments are complete, because a changed argument on an attached model retires it.
        auto made = std::make_unique<EncounterWorkspaceModel>();
        made->setPatient(QVariant::fromValue(patient()));
        made->setUser(QVariant::fromValue(user()));
        made->setEncounterId(kEncounter);
        // Properties are set by name and the result is not looked at. A misspelt key would merely
        // add a dynamic property, and the test would run with the default arguments.
        for (auto it = more.begin(); it != more.end(); ++it)
            made->setProperty(it.key().toLatin1().constData(), it.value());
        made->attach(*container);
        return made;
    }
    // What the model shows: a page's name, or the sentence of the
    // unavailable page.
    static QString shown(const EncounterWorkspaceModel &model)
    {
        return model.pageName().isEmpty() ? model.unavailableText() : model.pageName();
    }
};

// The name becomes part of the test's name, so it has to be unique and made of letters and digits.
// The expected value is a page name or a refusal sentence, whichever shown() returns.
struct DispatchCase {
    const char *name;
    QVariantMap arguments;
    QString shown;
};

class EncounterWorkspaceDispatch : public EncounterWorkspace,
                                   public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(EncounterWorkspaceDispatch, ShowsTheFirstPageTheArgumentsAllow)
{
    signIn();
    const auto made = model(GetParam().arguments);
    EXPECT_EQ(shown(*made), GetParam().shown);
    // Arguments refused from the start are not a retirement: retired() stays false in the cases
    // that show a sentence too.
    EXPECT_FALSE(made->retired());
}

User anotherUser()
{
    // Fields other than the id keep their defaults.
    User user;
    user.id = QStringLiteral("someone-else");
    return user;
}

Patient anotherPatient()
{
    Patient patient;
    patient.id = QStringLiteral("patient-2");
    return patient;
}

// The mode is trimmed and compared without case, so " Dictation " opens dictation and three blanks
// count as no mode. A note leads to the workspace both without a mode and with ambient. Dictation
// with a note needs a draft of that same note: note-2 with a draft of note-1 is refused, and so is
// a note without a draft or a draft without a note. Dictation with neither starts a new one. An
// unlisted mode such as "transient" is refused instead of falling back to the chooser.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncounterWorkspaceDispatch,
    ::testing::Values(
        DispatchCase{"AnotherUser", {{"user", QVariant::fromValue(anotherUser())}}, kOpenAgain},
        DispatchCase{"NoEncounter", {{"encounterId", QVariant()}}, kOpenAgain},
        DispatchCase{"EncounterNotAnIdentifier", {{"encounterId", "enc/1"}}, kOpenAgain},
        DispatchCase{"DictationWithBlanksAndCase", {{"initialCaptureMode", " Dictation "}}, kDictation},
        DispatchCase{"TransientMode", {{"initialCaptureMode", "transient"}}, kSavedNoteOnly},
        DispatchCase{
            "AmbientWithNote", {{"initialCaptureMode", "ambient"}, {"initialNoteId", "note-1"}}, kWorkspace},
        DispatchCase{"NoteWithoutMode", {{"initialNoteId", "note-1"}}, kWorkspace},
        DispatchCase{"Ambient", {{"initialCaptureMode", "AMBIENT"}}, kAmbient},
        DispatchCase{"DraftOfAnotherNote",
                     {{"initialCaptureMode", "dictation"},
                      {"initialNoteId", "note-2"},
                      {"dictationDraftBinding", draftFor("note-1")}},
                     kSelectDraftAgain},
        DispatchCase{"DictationNoteWithoutDraft",
                     {{"initialCaptureMode", "dictation"}, {"initialNoteId", "note-1"}},
                     kSelectDraftAgain},
        DispatchCase{"DictationDraftWithoutNote",
                     {{"initialCaptureMode", "dictation"}, {"dictationDraftBinding", draftFor("note-1")}},
                     kSelectDraftAgain},
        DispatchCase{"DictationDraftOfTheNote",
                     {{"initialCaptureMode", "dictation"},
                      {"initialNoteId", "note-1"},
                      {"dictationDraftBinding", draftFor("note-1")}},
                     kDictation},
        DispatchCase{"NoModeNoNote", {}, kChooser},
        DispatchCase{"BlankMode", {{"initialCaptureMode", "   "}}, kChooser}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(EncounterWorkspace, NobodySignedInShowsTheSentence)
{
    // There is no signIn() here, so the default arguments have no session to match and no
    // encounter is captured.
    const auto made = model();
    EXPECT_EQ(shown(*made), kOpenAgain);
    EXPECT_FALSE(made->encounterArgs());
}

TEST_F(EncounterWorkspace, TheDictationPageGetsTheCapturedEncounterAndItsDraft)
{
    signIn();
    const auto made = model({{"initialCaptureMode", "dictation"},
                             {"initialNoteId", "note-1"},
                             {"dictationDraftBinding", draftFor("note-1")}});
    const QVariantMap properties = made->pageProperties();
    EXPECT_EQ(properties.value("encounterId").toString(), kEncounter);
    EXPECT_EQ(properties.value("patient").value<Patient>().id, patient().id);
    EXPECT_EQ(properties.value("dictationDraftBinding").value<DictationDraftOpenBinding>().noteId(),
              QStringLiteral("note-1"));

    // A note without a mode goes to the workspace page, which is given the note's id and the
    // captured arguments as one value. That value also answers whether it is still current, which
    // holds here because the session has not changed.
    const auto note = model({{"initialNoteId", "note-7"}});
    EXPECT_EQ(note->pageProperties().value("noteId").toString(), QStringLiteral("note-7"));
    const auto args = note->pageProperties().value("encounterArgs").value<ClinicalEncounterRouteArgs>();
    EXPECT_TRUE(args.isCurrent());
    EXPECT_EQ(args.encounterId(), kEncounter);
}

TEST_F(EncounterWorkspace, OnlyTheFirstPermittedChoiceCountsAndDictationOnlyWhenEnabled)
{
    signIn();
    // The permission is withdrawn before the model is made, so the chooser starts with dictation
    // off. The refused choice leaves the mode open, which is why ambient can still be chosen
    // afterwards.
    setDictationAllowed(false);
    auto made = model();
    ASSERT_EQ(shown(*made), kChooser);
    EXPECT_FALSE(made->pageProperties().value("dictationEnabled").toBool());
    made->selectDocumentationMode(QStringLiteral("dictation"));
    EXPECT_EQ(shown(*made), kChooser) << "dictation is off";
    made->selectDocumentationMode(QStringLiteral("ambient"));
    EXPECT_EQ(shown(*made), kAmbient);
    // Dictation is permitted now, so the refusal that follows can come just from the mode already
    // chosen.
    setDictationAllowed(true);
    made->selectDocumentationMode(QStringLiteral("dictation"));
    EXPECT_EQ(shown(*made), kAmbient) << "a mode once set stays";

    // A new model starts without a mode, and the permission granted above is still in force.
    made = model();
    EXPECT_TRUE(made->dictationEnabled());
    made->selectDocumentationMode(QStringLiteral("dictation"));
    EXPECT_EQ(shown(*made), kDictation);
}

TEST_F(EncounterWorkspace, ARetiredScreenStaysUnavailableWhenTheIdentityReturns)
{
    signIn();
    const auto made = model({{"initialCaptureMode", "ambient"}});
    ASSERT_EQ(shown(*made), kAmbient);
    // The persona is copied before the switch begins, so that the very same one can be handed back
    // below.
    const AccountPersonaState clinical = *authState().state().personaState();

    // Beginning the switch is enough to retire the model; it does not wait to see which persona
    // comes next.
    authState().beginPersonaSwitch();
    settle();
    EXPECT_TRUE(made->retired());
    EXPECT_EQ(shown(*made), kOpenAgain);

    authState().completePersonaSwitch(clinical);
    settle();
    EXPECT_EQ(shown(*made), kOpenAgain);
    // A choice of mode, which would open a page on a fresh model, has no effect on a retired one.
    made->selectDocumentationMode(QStringLiteral("ambient"));
    EXPECT_EQ(shown(*made), kOpenAgain);
}

TEST_F(EncounterWorkspace, SigningOutRetires)
{
    signIn();
    const auto made = model();
    ASSERT_EQ(shown(*made), kChooser);
    authState().logout();
    settle();
    EXPECT_TRUE(made->retired());
    EXPECT_EQ(shown(*made), kOpenAgain);
}

TEST_F(EncounterWorkspace, AnotherEncounterOrModeRetiresTheSameDoesNot)
{
    signIn();
    // Each entry differs in one property from the default arguments, which have no mode, note or
    // draft.
    const std::pair<const char *, QVariant> changes[] = {
        {"encounterId", QStringLiteral("enc-2")},           {"initialCaptureMode", QStringLiteral("ambient")},
        {"initialNoteId", QStringLiteral("note-1")},        {"dictationDraftBinding", draftFor("note-1")},
        {"patient", QVariant::fromValue(anotherPatient())}, {"user", QVariant::fromValue(anotherUser())},
    };
    for (const auto &[name, value] : changes) {
        SCOPED_TRACE(name);
        // Retirement is final, so each change needs a model of its own.
        const auto made = model();
        // Setting an equal value again must not retire the model: what counts is a difference in
        // value, not the call of a setter.
        made->setEncounterId(kEncounter);
        made->setPatient(QVariant::fromValue(patient()));
        EXPECT_FALSE(made->retired()) << "the same arguments again";
        made->setProperty(name, value);
        EXPECT_TRUE(made->retired());
        EXPECT_EQ(shown(*made), kOpenAgain);
        // For the encounterId entry the property now says enc-2, yet the captured arguments still
        // name kEncounter.
        EXPECT_EQ(made->encounterArgs()->encounterId(), kEncounter) << "never captured again";
    }
}

TEST_F(EncounterWorkspace, ASignedDictationNeedsItsNoteThenLeavesOnlyTheClinicianHome)
{
    signIn();
    const auto made = model({{"initialCaptureMode", "dictation"}});
    ASSERT_EQ(shown(*made), kDictation);
    // Home is pushed twice on top of the first route, giving three. With a single home, the test
    // could not tell leaving one home from going back to the nearest one.
    spawn(navigator->pushNamed(QString(route::hcpHome)));
    spawn(navigator->pushNamed(QString(route::hcpHome)));
    settle();
    ASSERT_EQ(navigator->routes().size(), 3u);

    // In turn: no note, a note without an id, a note with an empty id, and a note that is text
    // instead of a map.
    const QVariantMap missing[] = {
        {},
        {{"note", QVariantMap()}},
        {{"note", QVariantMap{{"id", ""}}}},
        {{"note", "note-1"}},
    };
    for (const QVariantMap &result : missing) {
        // The exception is caught by hand because its message is checked as well as its type.
        try {
            made->handleDictationSigned(result);
            ADD_FAILURE() << "accepted a result without a note";
        } catch (const FormatException &error) {
            EXPECT_EQ(error.message(), QStringLiteral("Dictation sign-off response is missing the note"));
        }
    }
    // This entry point returns the failure's text where handleDictationSigned throws it.
    EXPECT_EQ(made->dictationSigned({}), QStringLiteral("Dictation sign-off response is missing the note"));
    EXPECT_EQ(navigator->routes().size(), 3u) << "nothing happens on a malformed result";

    const auto drafts = container->watch(openNoteDraftsProvider);
    const auto before = container->read(openNoteDraftsProvider);
    // A numeric id is accepted, unlike the empty text above.
    made->handleDictationSigned({{"note", QVariantMap{{"id", 42}}}});
    settle();
    EXPECT_NE(container->read(openNoteDraftsProvider), before) << "the open drafts load again";
    // Lets the new load finish before the message and the routes are checked.
    runTask(container->read(openNoteDraftsProvider)->future());
    EXPECT_EQ(navigator->snackBarText(),
              QStringLiteral("Dictation signed. Coding and documents continue in the background."));
    EXPECT_TRUE(navigator->snackBarIsSuccess());
    // The three routes are down to one: the first route and the second home are both gone.
    ASSERT_EQ(navigator->routes().size(), 1u);
    EXPECT_EQ(navigator->currentRouteName(), QString(route::hcpHome));
}

TEST_F(EncounterWorkspace, ASignedDictationAfterSignOutChangesNothing)
{
    signIn();
    const auto made = model({{"initialCaptureMode", "dictation"}});
    spawn(navigator->pushNamed(QString(route::hcpHome)));
    settle();
    authState().logout();
    settle();
    // The result is well formed, so it is the ended session that stops it. The two routes, the
    // first and the pushed home, remain and no message appears.
    made->handleDictationSigned({{"note", QVariantMap{{"id", "note-1"}}}});
    settle();
    EXPECT_EQ(navigator->routes().size(), 2u);
    EXPECT_TRUE(navigator->snackBarText().isEmpty());
}

// The screen builds what the model chooses, by name, and builds it again
// only when the choice changes.
class EncounterWorkspaceScreen : public EncounterPagesTest {};

TEST_F(EncounterWorkspaceScreen, BuildsTheChosenPageAndFollowsTheChoice)
{
    signIn();
    setDictationAllowed(false);
    openScreen();
    ASSERT_EQ(shownPageName(), kChooser);
    // The pointer is kept to tell an updated page from a rebuilt one. It must not be used after
    // ambient is chosen, since another page takes its place.
    QQuickItem *chooser = shownPage();
    EXPECT_EQ(itemText(chooser, "patientName"), QStringLiteral("Alex Rivera"));
    EXPECT_EQ(chooser->width(), screen->width()) << "the page fills the screen";

    setDictationAllowed(true);
    EXPECT_EQ(shownPage(), chooser) << "the switch reaches the chooser without a new page";
    EXPECT_TRUE(chooser->property("dictationEnabled").toBool());
    setDictationAllowed(false);
    EXPECT_FALSE(chooser->property("dictationEnabled").toBool());

    // The page's signal is raised by name, as a tap on the page would do. The ambient call below,
    // raised the same way, shows that the signal does reach the model, so staying on the chooser
    // here is a real refusal.
    QMetaObject::invokeMethod(chooser, "modeSelected", Q_ARG(QString, QStringLiteral("dictation")));
    settle();
    EXPECT_EQ(shownPageName(), kChooser);
    QMetaObject::invokeMethod(chooser, "modeSelected", Q_ARG(QString, QStringLiteral("ambient")));
    settle();
    EXPECT_EQ(shownPageName(), kAmbient);

    authState().logout();
    settle();
    EXPECT_EQ(shownPageName(), QStringLiteral("unavailable"));
    EXPECT_EQ(unavailableText("unavailableText"), kOpenAgain);
    EXPECT_EQ(unavailableText("pageTitle"), QStringLiteral("Clinical encounter"));
}

TEST_F(EncounterWorkspaceScreen, TheNoteWorkspaceAndTheUnavailablePageInFourThemes)
{
    signIn();
    openScreen({{"initialNoteId", "note-9"}});
    ASSERT_EQ(shownPageName(), kWorkspace);
    EXPECT_EQ(shownPage()->property("title").toString(), QStringLiteral("note-9"));
    // The first screen is removed before another is opened, so the checks below cannot look at the
    // old page.
    delete screen.data();

    openScreen({{"initialCaptureMode", "transient"}});
    ASSERT_EQ(shownPageName(), QStringLiteral("unavailable"));
    EXPECT_EQ(unavailableText("unavailableText"), kSavedNoteOnly);
    EXPECT_TRUE(itemShown(screen, "unavailableBack"));
    keepInFourThemes(QStringLiteral("encounter-unavailable"));
}

} // namespace
} // namespace np::test
