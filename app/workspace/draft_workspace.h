#pragma once

#include "app/workspace/addendum.h"
#include "app/workspace/billing_mdm_workspace.h"
#include "app/workspace/billing_time_workspace.h"
#include "app/workspace/note_profile.h"
#include "app/workspace/signed_signature_appearance.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// One editable field of the note: where it sits in the master note, how the
// editor shows it, its current text and the clinical facts behind it.
struct CanonicalClinicalField {
    QString path; // "sections.<key>" or "modules.<module>.<item>"
    QString label;
    QString group;
    QString text; // may be empty
    bool initiallyVisible = false;
    bool edited = false; // the revision lists the path among the clinician's edits
    QStringList factRefs;
};

// One passage kept from a converted note that the clinician still has to place.
struct CanonicalImportBlock {
    QString id;
    QString title; // its sign-off section's title, or "Retained draft"
    QString text;
    QStringList fieldPaths;
};

// The passages of a converted note that wait for placement.
class CanonicalImportReview {
public:
    // Reads "presentation"."importReview" against the workspace's field paths
    // and its sign-off section titles; throws FormatException with the draft
    // reader's messages.
    static CanonicalImportReview fromJson(const nlohmann::ordered_json &json, const QSet<QString> &fieldPaths,
                                          const QHash<QString, QString> &sectionTitles);

    const QString &retainedText() const { return m_retainedText; }
    const QString &retainedTextSha256() const { return m_retainedTextSha256; }
    const QList<CanonicalImportBlock> &blocks() const { return m_blocks; }

    QString toString() const;

private:
    CanonicalImportReview() = default;

    QString m_retainedText;
    QString m_retainedTextSha256;
    QList<CanonicalImportBlock> m_blocks;
};

// The server-held state of one clinical note ("canonical-draft-workspace-v1"):
// its identity, the current master-note revision as the editor presents it,
// its completeness for sign-off, passages still to place, its addendum
// relationship, the two billing statements and, once signed, the signature.
class CanonicalDraftWorkspace {
public:
    // Trusts nothing: every cross-reference is checked and the first rule that
    // fails throws FormatException with that rule's fixed message. Keys it
    // does not name are ignored.
    static CanonicalDraftWorkspace fromJson(const nlohmann::ordered_json &json);

    const QString &noteId() const { return m_noteId; }
    const QString &encounterId() const { return m_encounterId; }
    const QString &patientId() const { return m_patientId; }
    const QString &organizationId() const { return m_organizationId; }
    qint64 noteVersion() const { return m_noteVersion; }
    const QString &revisionId() const { return m_revisionId; }
    const QString &revisionSchemaVersion() const { return m_revisionSchemaVersion; }
    const std::optional<QString> &parentRevisionId() const { return m_parentRevisionId; }
    const QString &contentFingerprint() const { return m_contentFingerprint; }
    const QString &status() const { return m_status; }
    const QString &captureMode() const { return m_captureMode; }
    const QString &placeholder() const { return m_placeholder; }
    const CanonicalNoteProfile &profile() const { return m_profile; }
    const std::optional<CanonicalNoteProfile> &upgradeProfile() const { return m_upgradeProfile; }
    const QList<CanonicalNoteProfile> &availableProfiles() const { return m_availableProfiles; }
    const QList<CanonicalClinicalField> &fields() const { return m_fields; }
    const QStringList &missingSignOffItems() const { return m_missingSignOffItems; }
    const QStringList &warningCodes() const { return m_warningCodes; }
    bool completeForSignOff() const { return m_completeForSignOff; }
    const std::optional<CanonicalImportReview> &importReview() const { return m_importReview; }
    const std::optional<CanonicalAddendum> &addendum() const { return m_addendum; }
    const std::optional<BillingTimeWorkspace> &billingTime() const { return m_billingTime; }
    const std::optional<BillingMdmWorkspace> &billingMdm() const { return m_billingMdm; }
    const std::optional<SignedSignatureAppearance> &signatureAppearance() const
    {
        return m_signatureAppearance;
    }

    // "draft", "in-progress" or "preliminary".
    bool isEditable() const;
    // "final" or "amended".
    bool isSigned() const;
    bool hasHistoryConflictWarning() const;

    // This revision is the very next one after `previous` and differs from it
    // only by the billing statement just written (the billing parts are not
    // compared; the caller compares the statement itself).
    bool isMdmOnlySuccessorOf(const CanonicalDraftWorkspace &previous) const;
    bool isTimeOnlySuccessorOf(const CanonicalDraftWorkspace &previous) const;

    QString toString() const;

private:
    CanonicalDraftWorkspace() = default;
    bool isBillingOnlySuccessorOf(const CanonicalDraftWorkspace &previous) const;

    friend class DraftWorkspaceReader;

    QString m_noteId;
    QString m_encounterId;
    QString m_patientId;
    QString m_organizationId;
    qint64 m_noteVersion = 0;
    QString m_revisionId;
    QString m_revisionSchemaVersion;
    std::optional<QString> m_parentRevisionId;
    QString m_contentFingerprint;
    QString m_status;
    QString m_captureMode;
    QString m_placeholder;
    CanonicalNoteProfile m_profile{{}, {}, {}, {}};
    std::optional<CanonicalNoteProfile> m_upgradeProfile;
    QList<CanonicalNoteProfile> m_availableProfiles;
    QList<CanonicalClinicalField> m_fields;
    QStringList m_missingSignOffItems;
    QStringList m_warningCodes;
    bool m_completeForSignOff = false;
    std::optional<CanonicalImportReview> m_importReview;
    std::optional<CanonicalAddendum> m_addendum;
    std::optional<BillingTimeWorkspace> m_billingTime;
    std::optional<BillingMdmWorkspace> m_billingMdm;
    std::optional<SignedSignatureAppearance> m_signatureAppearance;
};

} // namespace np
