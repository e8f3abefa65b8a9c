#pragma once

#include "app/encounters/clinical_note_context_controller.h"
#include "app/encounters/session_clinical_note_context_gateway.h"
#include "app/identity/identity_registry.h"
#include "tests/account/account_fixture.h"
#include "tests/support/note_context_contract.h"

#include <QString>

#include <memory>
#include <optional>

namespace np::test {

// A clinician signed in in clinical mode, the real session guard, and the
// note context contract on loopback; the asking screen stays current until
// the test says otherwise.
class NoteContextFixture : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        notes = installNoteContextContract(backend);
    }

    void signInAs(const QString &subject, AccountPersona persona = AccountPersona::hcp)
    {
        signIn(subject, personaState(persona));
        settle();
    }

    IdentityRegistry &identity() { return *container().read(identityRegistryProvider); }
    ClinicalWorkspaceBindingPtr published() { return identity().clinicalWorkspaceBinding(); }

    std::function<bool()> screen()
    {
        return [this] { return screenIsCurrent; };
    }

    std::shared_ptr<SessionClinicalNoteContextGateway>
    gateway(const QString &encounterId = QStringLiteral("enc-1"),
            std::optional<QString> organizationId = QStringLiteral("org-demo"))
    {
        const QString patientId = notes->context(encounterId)->patientId;
        return SessionClinicalNoteContextGateway::create(container(), backend.origin(), patientId,
                                                         encounterId, screen(), published(),
                                                         std::move(organizationId));
    }

    // Made the way the workspace route makes it.
    std::shared_ptr<ClinicalNoteContextController>
    controller(const QString &encounterId = QStringLiteral("enc-1"))
    {
        const auto factory = container().read(clinicalNoteContextFactoryProvider);
        return (*factory)(backend.origin(), encounterId, screen(), QStringLiteral("org-demo"), published(),
                          notes->context(encounterId)->patientId);
    }

    QString path(const QString &encounterId = QStringLiteral("enc-1")) const
    {
        return NoteContextContract::path(encounterId);
    }

    // The cursor each request to the encounter's context asked with (empty: none).
    QStringList cursorsSent(const QString &encounterId = QStringLiteral("enc-1")) const
    {
        QStringList cursors;
        for (const auto &request : backend.requests()) {
            if (request.path == path(encounterId))
                cursors << request.query.queryItemValue(QStringLiteral("cursor"));
        }
        return cursors;
    }

    // The route's answer, its page changed on the way out.
    static ContractFault rewritePage(std::function<void(nlohmann::ordered_json &)> change)
    {
        return ContractFault::rewritten([change](ContractReply &reply) {
            nlohmann::ordered_json document = nlohmann::ordered_json::parse(reply.body.toStdString());
            change(document);
            reply.body = QByteArray::fromStdString(document.dump());
        });
    }

    std::shared_ptr<NoteContextContract> notes;
    bool screenIsCurrent = true;
};

} // namespace np::test
