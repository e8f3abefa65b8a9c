/*
 * Checks when the route arguments of a clinical encounter can be captured, when they stop being
 * current, and what note arguments made from them carry over. The fixture signs a clinician in
 * before each test body, so a capture starts from a matching session, and the tests then vary the
 * input or the session and look at the result. The session is set through static AuthService
 * calls, so the tests share it and each one writes it again on construction.
 */
#include "app/encounters/clinical_encounter_route_args.h"
#include "app/identity/auth_service.h"
#include "app/workspace/workspace_route_args.h"

#include <gtest/gtest.h>

#include <functional>

namespace np::test {
namespace {

const QString kUser = QStringLiteral("clinician-1");
const QString kPatient = QStringLiteral("patient-1");
const QString kEncounter = QStringLiteral("enc-1");

class EncounterRouteArgs : public ::testing::Test {
protected:
    EncounterRouteArgs() { signIn(QStringLiteral("hcp")); }

    static void signIn(const QString &persona)
    {
        AuthService::setTokens(QStringLiteral("access"), QStringLiteral("id"), QStringLiteral("refresh"));
        AuthService::setUserId(kUser);
        AuthService::setSessionBinding(persona, 1, QStringLiteral("session-1"));
    }

    // Declared before the installation that refers to it, so it is built first and destroyed last.
    // Both exist by the time the constructor body signs in.
    IdentityRegistry registry;
    IdentityRegistry::Installation installation{registry};
};

struct CaptureCase {
    const char *name;
    std::optional<QString> encounterId;
    QString patientId;
    QString userId;
    bool captured;
};

class EncounterRouteArgsCapture : public EncounterRouteArgs,
                                  public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(EncounterRouteArgsCapture, NeedsTheBindingsUserAnEncounterAndIdentifiers)
{
    const auto &c = GetParam();
    const auto args = ClinicalEncounterRouteArgs::capture(c.encounterId, c.patientId, c.userId);
    // A mismatch ends the case here. The block below therefore runs only where a capture was
    // expected, and the empty encounter id of "NoEncounter" is not dereferenced.
    ASSERT_EQ(args.has_value(), c.captured);
    if (args) {
        EXPECT_TRUE(args->isCurrent());
        EXPECT_EQ(args->patientId(), c.patientId);
        EXPECT_EQ(args->encounterId(), *c.encounterId);
    }
}

// Each refused row differs from "Current" in one input, so that input is the reason for the
// refusal. The two long ids fix the limit: 100 characters are captured, 101 are not.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncounterRouteArgsCapture,
    ::testing::Values(CaptureCase{"Current", kEncounter, kPatient, kUser, true},
                      CaptureCase{"AnotherUser", kEncounter, kPatient, QStringLiteral("clinician-2"), false},
                      CaptureCase{"NoEncounter", std::nullopt, kPatient, kUser, false},
                      CaptureCase{"EncounterOf100", QString(100, u'e'), kPatient, kUser, true},
                      CaptureCase{"EncounterOf101", QString(101, u'e'), kPatient, kUser, false},
                      CaptureCase{"EncounterWithSlash", QStringLiteral("enc/1"), kPatient, kUser, false},
                      CaptureCase{"EmptyPatient", kEncounter, QString(), kUser, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(EncounterRouteArgs, CaptureNeedsAPublishedClinicalBinding)
{
    // The ids still match the signed-in user, so the refusal comes from the persona alone.
    signIn(QStringLiteral("patient"));
    EXPECT_FALSE(ClinicalEncounterRouteArgs::capture(kEncounter, kPatient, kUser));
    AuthService::clearAuth();
    EXPECT_FALSE(ClinicalEncounterRouteArgs::capture(kEncounter, kPatient, kUser));
}

TEST_F(EncounterRouteArgs, GoStaleWithTheIdentityAndSayNothingOfTheirIds)
{
    const auto args = ClinicalEncounterRouteArgs::capture(kEncounter, kPatient, kUser);
    ASSERT_TRUE(args);
    EXPECT_EQ(args->toString(), QStringLiteral("ClinicalEncounterRouteArgs"));
    // Only the number changes, from 1 to 2; persona and session id stay as captured, and that is
    // enough to make the arguments stale.
    AuthService::setSessionBinding(QStringLiteral("hcp"), 2, QStringLiteral("session-1"));
    EXPECT_FALSE(args->isCurrent());
    EXPECT_FALSE(ClinicalEncounterRouteArgs().isCurrent());
}

TEST_F(EncounterRouteArgs, OneNoteOfTheEncounterKeepsItsIdentityAndChecksNothing)
{
    const auto args = ClinicalEncounterRouteArgs::capture(kEncounter, kPatient, kUser);
    ASSERT_TRUE(args);
    const auto note = CanonicalWorkspaceRouteArgs::forEncounterNote(*args, QStringLiteral("note-1"));
    EXPECT_EQ(note.noteId, QStringLiteral("note-1"));
    EXPECT_EQ(note.patientId, kPatient);
    EXPECT_EQ(note.encounterId, kEncounter);
    EXPECT_FALSE(note.organizationId);
    EXPECT_FALSE(note.initialBinding);
    EXPECT_EQ(note.workspaceBinding, args->workspaceBinding());
    EXPECT_TRUE(note.identityBinding.matches(args->identityBinding()));
    EXPECT_TRUE(note.isCurrent());

    // A bad note id is the workspace's to refuse, when it checks currency.
    EXPECT_FALSE(CanonicalWorkspaceRouteArgs::forEncounterNote(*args, QStringLiteral("note/1")).isCurrent());

    // The note arguments were current a moment ago and are not rebuilt, so currency has to follow
    // the live session rather than a result kept from their creation.
    AuthService::clearAuth();
    EXPECT_FALSE(note.isCurrent());
}

} // namespace
} // namespace np::test
