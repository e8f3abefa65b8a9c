#include "app/dictation/dictation_encounter_workspace_model.h"
#include "app/dictation/dictation_lifecycle_controller.h"
#include "app/identity/auth_service.h"
#include "app/net/app_config.h"
#include "app/patients/patient.h"
#include "tests/support/dictation_contract.h"
#include "tests/workspace/workspace_gateway_fixture.h"

#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

Q_IMPORT_QML_PLUGIN(NolderParvex_DictationPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_WorkspacePlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_NotesPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)

namespace np::test {
namespace {

// The dictation page of a signed-in clinician against the dictation
// contract on loopback, driven through its model as the page's QML does.
class DictationPageTest : public WorkspaceGatewayTest {
public:
    void SetUp() override
    {
        WorkspaceGatewayTest::SetUp();
        if (IsSkipped())
            return;
        AppConfig::setApiOriginForTesting(backend.origin().toString());
        encounters = installEncountersContract(backend);
        signatures = installSignatureContract(backend);
        dictation = installDictationContract(backend, encounters, signatures);
        signInClinician();
    }

    void TearDown() override
    {
        pages.clear();
        settle();
        AppConfig::setApiOriginForTesting(std::nullopt);
        WorkspaceGatewayTest::TearDown();
    }

    DictationEncounterWorkspaceModel &open(std::optional<DictationDraftOpenBinding> binding)
    {
        pages.push_back(std::make_unique<DictationEncounterWorkspaceModel>());
        DictationEncounterWorkspaceModel &page = *pages.back();
        page.setPatient(
            QVariant::fromValue(Patient{.id = QStringLiteral("patient-3"), .name = QStringLiteral("Ada")}));
        page.setEncounterId(QStringLiteral("enc-3"));
        if (binding)
            page.setDictationDraftBinding(QVariant::fromValue(*binding));
        page.start(*container);
        settleOpening(page);
        return page;
    }

    void settleOpening(const DictationEncounterWorkspaceModel &page)
    {
        EXPECT_TRUE(spinUntil([&] { return !page.loading() || page.unavailable(); }));
        settle();
    }

    int recoveries() const
    {
        int found = 0;
        for (const auto &request : backend.requests())
            found += request.path.endsWith(QStringLiteral("/recover")) ? 1 : 0;
        return found;
    }

    std::shared_ptr<EncountersContract> encounters;
    std::shared_ptr<SignatureContract> signatures;
    std::shared_ptr<DictationContract> dictation;
    std::vector<std::unique_ptr<DictationEncounterWorkspaceModel>> pages;
};

TEST_F(DictationPageTest, ARefusedRecoveryShowsTheInitializationErrorAndTryAgainPreparesAgain)
{
    DictationEncounterWorkspaceModel &page = open(DictationDraftOpenBinding(QStringLiteral("dict-gone"), 4));
    EXPECT_TRUE(page.failed());
    EXPECT_FALSE(page.loading());
    EXPECT_EQ(page.controller(), nullptr) << "the failed attempt's runtime is released";
    const int first = recoveries();

    page.retry();
    EXPECT_TRUE(spinUntil([&] { return page.loading(); }) || page.failed());
    settleOpening(page);
    EXPECT_TRUE(page.failed());
    EXPECT_EQ(page.controller(), nullptr);
    EXPECT_EQ(recoveries(), 2 * first) << "the same bound draft is asked for again";
}

TEST_F(DictationPageTest, LosingTheClinicalContextMakesThePageUnavailableForGood)
{
    const struct {
        const char *name;
        std::function<void()> change;
    } cases[] = {
        {"sign-out", [] { AuthService::clearAuth(); }},
        {"persona switch",
         [] { AuthService::setSessionBinding(QStringLiteral("patient"), 9, QStringLiteral("s-other")); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        signInClinician();
        DictationEncounterWorkspaceModel &page = open(std::nullopt);
        ASSERT_FALSE(page.unavailable());
        c.change();
        EXPECT_TRUE(page.unavailable());
        EXPECT_FALSE(page.isCurrent());
        settle();
        EXPECT_EQ(page.controller(), nullptr);
        // Signing in again does not bring the page back.
        signInClinician();
        EXPECT_TRUE(page.unavailable());
        page.retry();
        settle();
        EXPECT_EQ(page.controller(), nullptr);
    }
}

TEST_F(DictationPageTest, LeavingWaitsForPreparationThenSavesAndCloses)
{
    pages.push_back(std::make_unique<DictationEncounterWorkspaceModel>());
    DictationEncounterWorkspaceModel &page = *pages.back();
    page.setPatient(
        QVariant::fromValue(Patient{.id = QStringLiteral("patient-3"), .name = QStringLiteral("Ada")}));
    page.setEncounterId(QStringLiteral("enc-3"));
    page.start(*container);
    ASSERT_TRUE(page.loading());
    runTask(page.leaveNow());
    EXPECT_EQ(page.leaveMessage(), DictationEncounterWorkspaceModel::leaveRefused);
    EXPECT_FALSE(page.canPop());

    settleOpening(page);
    runTask(page.leaveNow());
    EXPECT_TRUE(page.canPop()) << "nothing unsaved: the page closes";
    EXPECT_EQ(page.leaveMessage(), QString());
    EXPECT_FALSE(page.leaving());
}

TEST_F(DictationPageTest, ASignOffNamingAnotherNoteKeepsThePage)
{
    DictationEncounterWorkspaceModel &page = open(DictationDraftOpenBinding(QStringLiteral("dict-0001"), 1));
    int handed = 0;
    page.setSignedHandler([&](QVariantMap) -> QCoro::Task<void> {
        ++handed;
        co_return;
    });
    const QVariantMap cases[] = {
        {{QStringLiteral("note"), QVariantMap{{QStringLiteral("id"), QStringLiteral("another-note")}}}},
        {{QStringLiteral("note"), QStringLiteral("dict-0001")}},
        {{QStringLiteral("note"), QVariantMap{{QStringLiteral("id"), 1}}}},
        {},
    };
    for (const QVariantMap &result : cases) {
        try {
            runTask(page.signedNow(result));
            ADD_FAILURE() << "accepted";
        } catch (const std::logic_error &error) {
            EXPECT_STREQ(error.what(), "Dictation sign-off context changed");
        }
    }
    EXPECT_EQ(handed, 0);
    EXPECT_FALSE(page.canPop());
    EXPECT_FALSE(page.unavailable());
}

} // namespace
} // namespace np::test
