#pragma once

#include "app/net/canonical_workspace_exception.h"
#include "app/net/canonical_workspace_superseded.h"
#include "app/patient_notes/patient_notes_workspace_gateway.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace np::test {

// A notes workspace gateway that answers from the entries and legacy draft
// views a test wrote down, as the real one answers once it has decoded them:
// what the draft lookups read without a server. An unknown note is a 404.
// `duringRead` runs while each read waits, as if the world changed under
// it; a gateway that is no longer current then fails as stale, like the real
// one. Every read is noted in `reads` ("entry note-1@org/patient",
// "legacy note-1 v3").
class ScriptedNotesGateway final : public PatientNotesWorkspaceGateway {
public:
    QMap<QString, PatientNotesWorkspaceEntry> entries;
    QMap<QString, PatientLegacyDraftView> views;
    std::function<void()> duringRead;
    std::function<bool()> ownerIsCurrent = [] { return true; };
    QStringList reads;
    bool closed = false;

    QCoro::Task<PatientNotesWorkspaceEntry> readEntry(QString noteId, QString organizationId,
                                                      QString patientId) override
    {
        reads << QStringLiteral("entry %1@%2/%3").arg(noteId, organizationId, patientId);
        read();
        const auto found = entries.constFind(noteId);
        if (found == entries.constEnd())
            throw CanonicalWorkspaceException(404);
        co_return *found;
    }

    QCoro::Task<PatientLegacyDraftView> readLegacyDraft(PatientLegacyDraftRoute route) override
    {
        reads << QStringLiteral("legacy %1 v%2").arg(route.noteId).arg(route.noteVersion);
        read();
        const auto found = views.constFind(route.noteId);
        if (found == views.constEnd())
            throw CanonicalWorkspaceException(404);
        co_return *found;
    }

    bool isCurrent() const override { return !closed && ownerIsCurrent(); }
    void close() override { closed = true; }

    // The draft lookups read nothing else.
    QCoro::Task<PatientNotesWorkspacePage> readPage(std::optional<QString>, QString, QString) override
    {
        unused();
    }
    QCoro::Task<PatientSignedNoteSnapshot> readSigned(QString, QString, QString) override { unused(); }
    QCoro::Task<PatientSignedNoteExport> exportSigned(PatientSignedNoteExportFormat, bool, QString,
                                                      PatientSignedNoteSnapshot) override
    {
        unused();
    }
    QCoro::Task<SignedNoteExchangeStatus> readSignedExchange(SignedNoteExchangeSnapshot,
                                                             CanonicalExportCancellation) override
    {
        unused();
    }
    QCoro::Task<SignedNoteExchangeRetryReceipt> prepareSignedExchange(SignedNoteExchangeSnapshot,
                                                                      SignedNoteExchangeFormat,
                                                                      std::optional<QString>,
                                                                      CanonicalExportCancellation) override
    {
        unused();
    }
    QCoro::Task<SignedNoteExchangeExport> exportSignedExchange(SignedNoteExchangeSnapshot,
                                                               SignedNoteExchangeFormat,
                                                               SignedNoteExchangeArtifact,
                                                               CanonicalExportCancellation) override
    {
        unused();
    }

private:
    void read()
    {
        if (!isCurrent())
            throw CanonicalWorkspaceSuperseded();
        if (duringRead)
            duringRead();
        if (!isCurrent())
            throw CanonicalWorkspaceSuperseded();
    }
    [[noreturn]] static void unused() { throw std::logic_error("not scripted"); }
};

} // namespace np::test
