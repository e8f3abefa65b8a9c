#pragma once

#include "app/identity/clinical_workspace_binding.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace np {

class AmbientProtectedJournalStorage;
namespace detail {
struct AmbientJournalContext;
}

// What an encounter's ambient work needs to find again after the screen is
// gone: the finished recording still to be submitted (kind "capture", id
// "active") and how far each recording's upload came (kind "upload", id the
// upload key). All of it lives in one document of the device's journal
// storage, shared by every encounter and every sign-in of the device; a
// journal reaches only the entries of its own scope (the signed-in identity,
// the patient and the encounter).
//
// Every entry also names its owner, a hash of the writing sign-in's binding
// key. Every launch begins signed out and each sign-in gets a binding key of
// its own, so entries of any other owner than the signed-in one can never be
// reached again: they stop blocking an account-mode switch, and a write that
// finds the journal full drops them before refusing.
//
// Every operation runs as one task on the storage's chain. Failures:
// CanonicalWorkspaceException 422 "AMBIENT_RECOVERY_INVALID" (damaged
// journal or a record that cannot be kept), "AMBIENT_RECOVERY_FULL",
// "AMBIENT_RECOVERY_EXPIRED", 409 "AMBIENT_RECOVERY_CHANGED";
// CanonicalWorkspaceSuperseded when the encounter stopped being current;
// std::invalid_argument for an unsupported kind or record id; the store's own
// errors as they come.
class AmbientRecoveryJournal {
public:
    using StillCurrent = std::function<bool()>;

    static constexpr qsizetype kMaxJournalLength = 1'048'576; // characters of the stored text
    static constexpr qsizetype kMaxEntries = 128;
    static constexpr qsizetype kMaxRecordLength = 32'768; // characters of one record's JSON text
    static constexpr qint64 kMaxEntryAgeDays = 30;

    // Works on the installed device storage. Throws std::invalid_argument
    // "An accepted clinical encounter is required" unless the binding is a
    // clinical one and both ids are non-empty.
    AmbientRecoveryJournal(QString encounterId, StillCurrent stillCurrent,
                           ClinicalWorkspaceBindingPtr binding, QString patientId);
    ~AmbientRecoveryJournal();
    AmbientRecoveryJournal(const AmbientRecoveryJournal &) = default;
    AmbientRecoveryJournal &operator=(const AmbientRecoveryJournal &) = default;

    // A copy of the record's value, or none when there is no such entry.
    // An entry last written more than 30 days ago is refused as expired
    // (and stays).
    QCoro::Task<std::optional<nlohmann::ordered_json>> read(QString kind, QString recordId) const;
    // Creates or replaces the entry; `value` must be an object.
    QCoro::Task<> write(QString kind, QString recordId, nlohmann::ordered_json value) const;
    // Removes this encounter's capture record and the finished upload receipts
    // of `recordingId`. Nothing is written when the capture record is already
    // gone; a capture record of another operation or recording is refused as
    // changed and nothing is removed.
    QCoro::Task<> acknowledgeSubmitted(QString operationId, QString recordingId) const;
    // Removes this encounter's capture record, whatever it holds and however
    // old, and every upload receipt of this encounter: the clinician gave
    // the recording up. Nothing is written when there is nothing to remove.
    QCoro::Task<> discardCapture() const;

    // The scope of this journal's entries (64 lower-case hexadecimal digits).
    const QString &scope() const;

    // Deletes the whole journal, every scope and owner.
    static QCoro::Task<> clearAll();
    // Whether an account-mode switch must wait: true when the journal holds
    // an entry of `signedIn` (null when nobody is signed in) or an entry
    // written before owners were recorded, and true as well when the stored
    // journal cannot be read (a damaged journal could hide such entries, so
    // it must be dealt with, not passed over). The store's own failures are
    // raised.
    static QCoro::Task<bool> hasPending(const ClinicalWorkspaceBinding *signedIn);

    // The owner hash entries written under `binding` carry.
    static QString ownerOf(const ClinicalWorkspaceBinding &binding);

private:
    // Shared with the operations still queued when the journal goes.
    std::shared_ptr<const detail::AmbientJournalContext> m_context;
};

} // namespace np
