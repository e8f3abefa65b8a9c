#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace np::test {

class ContractBackend;
class EncountersContract;
struct ContractReply;
struct ContractRequest;

// The earlier signed notes of the patient of an encounter, as the clinical
// reference panels read them:
//   GET /api/v2/encounters/{encounterId}/note-context?cursor=…
// wants "Authorization: Bearer <token>" (401 otherwise) and answers pages of
// "clinical-note-context-v1", newest first, twelve notes a page, all taken
// at asOf(). A cursor is "after-" and the number of notes before its page;
// any other cursor is refused with 400, an unknown encounter with 404.
//
// The demo encounters are those of the encounters contract: "enc-1" of
// "patient-1" has eighteen earlier notes (two pages), "enc-2" of "patient-2"
// three, "enc-3" of "patient-3" none and "enc-4" of "patient-4" two, all in
// the demo organisation "org-demo". It keeps no state between requests
// beyond what the test hooks put in; ContractBackend::injectFault works on
// the route.
class NoteContextContract : public std::enable_shared_from_this<NoteContextContract> {
public:
    using Json = nlohmann::ordered_json;

    static constexpr int pageSize = 12;

    struct Context {
        QString patientId;
        QString organizationId;
        QList<Json> notes; // newest first, as the server writes them
    };

    static QString path(const QString &encounterId); // "/api/v2/encounters/{encounterId}/note-context"
    static QString asOf();                           // "2026-01-05T08:30:00.000Z"
    static QString cursorAfter(int notesBefore);     // "after-12"

    // One earlier note as the server writes it.
    static Json note(const QString &noteId, const QString &encounterId, const QString &documentedAt,
                     const QString &signedAt, bool mine = false,
                     const QList<std::pair<const char *, const char *>> &history = {});

    NoteContextContract();

    void install(ContractBackend &backend);
    // Lists the earlier notes with the patients' other notes, as the signed
    // notes they are, so the note lists and the context agree.
    void listNotes(EncountersContract &encounters) const;

    // --- Test hooks ---------------------------------------------------------
    void putContext(const QString &encounterId, Context context);
    std::optional<Context> context(const QString &encounterId) const;
    // The page the route answers; none for an unknown encounter or cursor.
    std::optional<Json> page(const QString &encounterId, const std::optional<QString> &cursor = {}) const;

private:
    ContractReply answer(const ContractRequest &request) const;

    QMap<QString, Context> m_contexts;
};

// With `encounters`, its notes routes list the earlier notes too.
std::shared_ptr<NoteContextContract> installNoteContextContract(ContractBackend &backend,
                                                                EncountersContract *encounters = nullptr);

} // namespace np::test
