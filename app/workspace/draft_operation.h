#pragma once

#include "app/workspace/import_disposition.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

namespace np {

class CanonicalDraftWorkspace;
class CanonicalImportReview;
class CanonicalNoteProfile;

// One field's new text, exactly as typed (never trimmed).
struct CanonicalFieldEdit {
    QString path;
    QString text;
};

// One change to a server-held draft: the body of the workspace PATCH, made
// once against the note version and revision it was built on, so the server
// applies it with optimistic concurrency and recognises a repeated send. A
// retry sends the same operation, hence the same id and the same bytes.
class CanonicalDraftOperation {
public:
    // `action` must be an object whose "type" is one of the draft actions;
    // `operationId` a client operation id (24 secure-random bytes, unpadded
    // base64url). Otherwise std::invalid_argument.
    CanonicalDraftOperation(const CanonicalDraftWorkspace &workspace, const nlohmann::ordered_json &action,
                            const QString &operationId);
    // The same with a fresh operation id.
    CanonicalDraftOperation(const CanonicalDraftWorkspace &workspace, const nlohmann::ordered_json &action);

    // {"operationId", "expectedNoteVersion", "expectedRevisionId", "action"}
    // as compact UTF-8 JSON.
    const QByteArray &body() const { return m_body; }
    const QString &type() const { return m_type; }
    const QString &operationId() const { return m_operationId; }

    QString toString() const;

    // The actions, in the form the server expects.
    // {"type": "edit", "edits": [{"path", "text"}...]} in the order given.
    static nlohmann::ordered_json editAction(const QList<CanonicalFieldEdit> &edits);
    // {"type": "undo", "revisionId": the parent revision}; a workspace
    // without a parent revision has nothing to undo (std::invalid_argument).
    static nlohmann::ordered_json undoAction(const CanonicalDraftWorkspace &workspace);
    static nlohmann::ordered_json profileAction(const CanonicalNoteProfile &profile);
    static nlohmann::ordered_json profileUpgradeAction();
    static nlohmann::ordered_json resolveImportAction(const CanonicalImportReview &review,
                                                      const QList<CanonicalImportDisposition> &dispositions,
                                                      const QList<CanonicalFieldEdit> &edits);
    // {"type": "mdm_attestation" / "time_attestation", "attestation": input}.
    static nlohmann::ordered_json mdmAttestationAction(const nlohmann::ordered_json &input);
    static nlohmann::ordered_json timeAttestationAction(const nlohmann::ordered_json &input);

private:
    QByteArray m_body;
    QString m_type;
    QString m_operationId;
};

} // namespace np
