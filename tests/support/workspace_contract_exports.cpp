// Exports of each canonical note (PDF, text, preview, and the FHIR and
// C-CDA documents of a signed note) and the exchange jobs that generate the
// latter.

#include "tests/support/contract_backend.h"
#include "tests/support/export_documents.h"
#include "tests/support/patients_contract.h"
#include "tests/support/workspace_contract.h"
#include "tests/support/workspace_contract_detail.h"

namespace np::test {

using namespace workspace_detail;

namespace {

// The loops that start, fail, change or list the exchange walk this array. isKind and the reply of
// readExchange spell the same two names out by hand, so a new kind has to be added there as well.
const char *const kKinds[] = {"fhir", "ccda"};

// Takes the raw JSON value, so a number or null is simply not a kind. retryExchange relies on
// that: it passes null for a missing "kind" and gets its refusal here.
bool isKind(const Json &value)
{
    return value == "fhir" || value == "ccda";
}

// Inherits textOf's rule: a missing key or a value that is not a string reads as empty text, never
// as an error.
QString textIn(const Json &object, const char *key)
{
    return QString::fromStdString(textOf(object, key));
}

// One printed section, with the placeholder already filled in, so each export format writes the
// same text for a blank field.
struct Field {
    QString label;
    QString text;
};

// The note's fields in the order the editor shows them, blank ones as the
// placeholder.
QList<Field> fieldsOf(const Json &document)
{
    // at() throws on a missing key, so the document must hold a presentation with fields and a
    // revision with a master note. Only the texts inside them may be absent.
    const Json &presentation = document.at("presentation");
    const Json &masterNote = document.at("revision").at("masterNote");
    const QString placeholder = textIn(presentation, "placeholder");
    QList<Field> fields;
    for (const Json &field : presentation.at("fields")) {
        // Walks the dotted path down from the master note, one object per segment: "a.b" looks up
        // "a", then "b" inside it.
        const Json *at = &masterNote;
        for (const QString &segment : textIn(field, "path").split(QLatin1Char('.')))
            at = at->is_object() && at->contains(segment.toStdString()) ? &at->at(segment.toStdString())
                                                                        : nullptr;
        // A value at the path that is not a string counts as empty. Text of spaces alone also
        // gives way to the placeholder, while other text keeps its outer spaces, because trimmed()
        // serves only the test.
        QString text =
            at != nullptr && at->is_string() ? QString::fromStdString(at->get<std::string>()) : QString();
        fields.append({textIn(field, "label"), text.trimmed().isEmpty() ? placeholder : text});
    }
    return fields;
}

QString titleOf(const Json &document)
{
    return textIn(document.at("presentation").at("profile"), "display");
}

// Empty when the note carries no signature appearance object, which tells exportNote to leave the
// line out. Credentials follow the name after a comma only when they are non-empty text.
QString signatureLine(const Json &document)
{
    const Json &appearance = document.value("signatureAppearance", Json());
    if (!appearance.is_object())
        return {};
    QString line = QStringLiteral("Electronically signed by ") + textIn(appearance, "displayName");
    if (isText(appearance, "credentials"))
        line += QStringLiteral(", ") + textIn(appearance, "credentials");
    return line;
}

// Looks at UTF-16 units: "é" (0xe9) passes, a long dash (0x2014) does not. A character beyond the
// first 65,536 is stored as two surrogates, both above 0xff, so it is refused too.
bool fitsLatin1(const QStringList &lines)
{
    for (const QString &line : lines) {
        for (const QChar character : line) {
            if (character.unicode() > 0xff)
                return false;
        }
    }
    return true;
}

// toHtmlEscaped replaces <, >, & and the double quote, which covers element text and attributes in
// double quotes. An attribute written in single quotes would need more.
std::string xmlEscaped(const QString &text)
{
    return utf8(text.toHtmlEscaped());
}

} // namespace

// The identity of the note as a client last saw it. refuseWorkspace demands exactly these ten
// members back, so a member added here becomes required in each export, status and retry request.
// Status is among them, so signing a draft makes its earlier snapshot stale even when the text is
// unchanged.
WorkspaceContract::Json WorkspaceContract::snapshotOf(const Note &note) const
{
    const Json &document = note.document;
    const Json &profile = document.at("presentation").at("profile");
    return {{"noteId", document.at("noteId")},
            {"patientId", document.at("patientId")},
            {"encounterId", document.at("encounterId")},
            {"organizationId", document.at("organizationId")},
            {"noteVersion", document.at("noteVersion")},
            {"revisionId", document.at("revision").at("revisionId")},
            {"contentFingerprint", document.at("revision").at("contentFingerprint")},
            {"status", document.at("status")},
            {"profileId", profile.at("noteTypeKey")},
            {"profileVersion", profile.at("profileVersion")}};
}

// Puts both channels to work, creating them on first use. The higher generation gives the
// documents a new generationId, so an artifact from an earlier run no longer matches. The failing
// flag is left alone on purpose: a failure armed on a draft must survive until the job started
// here.
void WorkspaceContract::startExchange(Note &note)
{
    for (const char *kind : kKinds) {
        Channel &channel = note.channels[QString::fromLatin1(kind)];
        channel.state = QStringLiteral("preparing");
        channel.readsLeft = kExchangeReads;
        ++channel.generation;
    }
}

// Arms one failure for the given kind, or for both when none is given; false means only that the
// note is unknown. On a draft the flag just waits for startExchange. A job already preparing keeps
// its countdown and generation and fails when it settles.
bool WorkspaceContract::failNextExchange(const QString &noteId, const std::optional<QString> &kind)
{
    auto found = m_notes.find(noteId);
    if (found == m_notes.end())
        return false;
    const bool signedNote = found->document.at("status") != "draft";
    for (const char *name : kKinds) {
        if (kind && *kind != QLatin1String(name))
            continue;
        Channel &channel = found->channels[QString::fromLatin1(name)];
        // Stays set until readExchange settles the job and clears it, so each arming yields a
        // single failure.
        channel.failing = true;
        // A signed note's documents are generated again, and that job fails.
        if (signedNote && channel.state != QLatin1String("preparing")) {
            channel.state = QStringLiteral("preparing");
            channel.readsLeft = kExchangeReads;
            ++channel.generation;
        }
    }
    return true;
}

// A channel as the client sees it. The four keys are present in each state, and at most one of
// artifact, retry and reasonCode is filled in; a preparing channel has all three null. exportNote
// compares the client's artifact with the one built here, so status and export cannot disagree.
WorkspaceContract::Json WorkspaceContract::channelJson(const Note &note, const QString &kind) const
{
    // value() copies and never inserts, which a const note needs; a kind without an entry reads as
    // a default Channel.
    const Channel channel = note.channels.value(kind);
    Json json = {
        {"state", utf8(channel.state)}, {"artifact", nullptr}, {"retry", nullptr}, {"reasonCode", nullptr}};
    // Note "n1", kind "fhir", generation 2 gives "gen-n1-fhir-2". Since the id depends on the
    // generation, raising that number is enough to make an artifact held by a client outdated.
    if (channel.state == QLatin1String("ready"))
        json["artifact"] = {{"generationId", utf8(QStringLiteral("gen-%1-%2-%3")
                                                      .arg(textIn(note.document, "noteId"), kind)
                                                      .arg(channel.generation))},
                            {"inputFingerprint", note.document.at("revision").at("contentFingerprint")}};
    else if (channel.state == QLatin1String("retry_available"))
        json["retry"] = {{"failedJobId", utf8(channel.failedJobId.value_or(QString()))}};
    else if (channel.state == QLatin1String("unavailable"))
        json["reasonCode"] =
            utf8(channel.reasonCode.value_or(QStringLiteral("CANONICAL_EXCHANGE_UNAVAILABLE")));
    return json;
}

namespace {

// The reply when the request's note version is not the current one.
std::optional<ContractReply> refuseWorkspace(const Json &body, const Json &snapshot, const char *code)
{
    // A request without a workspace gets null here and is answered like an outdated one, with 409
    // and not 400.
    const Json &workspace = body.value("workspace", Json());
    // Equal size together with the loop below makes the match exact: the loop alone would let
    // extra members through. With ten in the snapshot, nine or eleven are refused before any value
    // is compared.
    if (!workspace.is_object() || workspace.size() != snapshot.size())
        return exportFailure(409, code, "The note changed since it was exported");
    for (const auto &entry : snapshot.items()) {
        if (!workspace.contains(entry.key()) || workspace.at(entry.key()) != entry.value())
            return exportFailure(409, code, "The note changed since it was exported");
    }
    return std::nullopt;
}

} // namespace

// The checks shared by export, status and retry, in a fixed order: session (401), note (404), then
// signature (409). No value means go on, and the callers dereference find(request) on the strength
// of it, so this must run first.
std::optional<ContractReply> WorkspaceContract::refuseExport(const ContractRequest &request,
                                                             bool signedOnly) const
{
    if (!holder(request))
        return exportFailure(401, "UNAUTHORIZED", "Not authenticated");
    const auto note = m_notes.constFind(request.pathParameter("noteId"));
    if (note == m_notes.constEnd())
        return exportFailure(404, "CANONICAL_WORKSPACE_NOT_FOUND", "Note not found");
    if (signedOnly && note->document.at("status") == "draft")
        return exportFailure(409, "CANONICAL_EXCHANGE_SIGNING_REQUIRED", "Only a signed note is exchanged");
    return std::nullopt;
}

// Checks run from the general to the particular: access, format, workspace, then what the format
// itself needs. Content is built only after them, except that the PDF's character check has to
// wait for the finished lines.
ContractReply WorkspaceContract::exportNote(const ContractRequest &request)
{
    if (auto refused = refuseExport(request, false))
        return *refused;
    const Note &note = *find(request);
    const Json &document = note.document;
    const auto body = request.objectBody();
    // A missing body yields an empty format, which the next test refuses with 400. That is why
    // body can be dereferenced from there on without another check.
    const std::string format = body ? textOf(*body, "format") : std::string();
    const bool exchange = format == "fhir" || format == "ccda";
    if (!exchange && format != "pdf" && format != "txt" && format != "preview")
        return exportFailure(400, "NOTE_EXPORT_FORMAT_UNSUPPORTED", "Unknown export format");
    const Json snapshot = snapshotOf(note);
    if (auto refused = refuseWorkspace(*body, snapshot, "CANONICAL_EXPORT_WORKSPACE_CHANGED"))
        return *refused;

    // Stays unset for preview, FHIR and C-CDA, which need no such member in the request. Unset is
    // different from false: a preview shows the patient line.
    std::optional<bool> identifiers;
    if (format == "pdf" || format == "txt") {
        if (!body->contains("includeIdentifiers") || !body->at("includeIdentifiers").is_boolean())
            return exportFailure(400, "NOTE_EXPORT_REQUEST_INVALID", "includeIdentifiers is required");
        identifiers = body->at("includeIdentifiers").get<bool>();
    }
    std::optional<Json> artifact;
    if (exchange) {
        // Signing is tested here and not through refuseExport, because PDF, text and preview are
        // open to drafts and the format is known only by now.
        if (document.at("status") == "draft")
            return exportFailure(409, "CANONICAL_EXCHANGE_SIGNING_REQUIRED",
                                 "Only a signed note is exchanged");
        const Json channel = channelJson(note, QString::fromStdString(format));
        // The null test must come first: a channel that is not ready has a null artifact, and a
        // request without one also reads as null, so the comparison alone would accept it. The
        // whole artifact must match, generation and fingerprint alike.
        if (channel.at("artifact").is_null() || body->value("artifact", Json()) != channel.at("artifact"))
            return exportFailure(409, "CANONICAL_EXCHANGE_CHANGED", "The exchange document changed");
        artifact = channel.at("artifact");
    }

    // Without a patients contract, or for a patient it does not know, this is an empty object.
    // FHIR and C-CDA then carry empty names and numbers, and the text formats drop the patient
    // line.
    const Json patient = m_patients
                             ? m_patients->patient(textIn(document, "patientId")).value_or(Json::object())
                             : Json::object();
    const QList<Field> fields = fieldsOf(document);
    QByteArray content;
    if (format == "fhir") {
        Json sections = Json::array();
        for (const Field &field : fields)
            sections.push_back({{"title", utf8(field.label)},
                                {"text",
                                 {{"status", "generated"},
                                  {"div", "<div xmlns=\"http://www.w3.org/1999/xhtml\">"
                                              + xmlEscaped(field.text) + "</div>"}}}});
        const std::string patientId = textOf(document, "patientId");
        // A FHIR document bundle has its Composition as the first entry, so the order of entries
        // matters. The identifier reuses the artifact's generationId, tying the bytes to the
        // generation the client asked for; artifact is set here because the exchange branch above
        // filled it or returned.
        const Json bundle = {
            {"resourceType", "Bundle"},
            {"type", "document"},
            {"identifier",
             {{"system", "urn:ietf:rfc:3986"},
              {"value", "urn:nolder:" + artifact->at("generationId").get<std::string>()}}},
            {"timestamp", utf8(note.signedNote ? note.signedNote->signedAt : QString())},
            {"entry",
             {{{"fullUrl", "urn:nolder:composition:" + textOf(document, "noteId")},
               {"resource",
                {{"resourceType", "Composition"},
                 {"status", "final"},
                 {"type",
                  {{"coding",
                    {{{"system", "http://loinc.org"},
                      {"code", document.at("presentation").at("profile").value("loincCode", "11506-3")},
                      {"display", utf8(titleOf(document))}}}}}},
                 {"subject", {{"reference", "Patient/" + patientId}}},
                 {"date", utf8(note.signedNote ? note.signedNote->signedAt : QString())},
                 {"title", utf8(titleOf(document))},
                 {"section", std::move(sections)}}}},
              {{"fullUrl", "urn:nolder:patient:" + patientId},
               {"resource",
                {{"resourceType", "Patient"},
                 {"id", patientId},
                 {"identifier", {{{"value", patient.value("mrn", "")}}}},
                 {"name",
                  {{{"family", patient.value("last_name", "")},
                    {"given", {patient.value("first_name", "")}}}}},
                 {"birthDate", patient.value("dob", "")}}}}}}};
        content = QByteArray::fromStdString(bundle.dump(2));
    } else if (format == "ccda") {
        // Assembled as text, so names, titles and field texts have to pass through xmlEscaped; a
        // bare "&" in a note would otherwise break the document.
        std::string xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ClinicalDocument xmlns=\"urn:hl7-org:v3\">\n"
            "  <realmCode code=\"US\"/>\n"
            "  <typeId root=\"2.16.840.1.113883.1.3\" extension=\"POCD_HD000040\"/>\n"
            "  <templateId root=\"2.16.840.1.113883.10.20.22.1.9\" extension=\"2015-08-01\"/>\n"
            "  <id root=\"2.16.840.1.113883.19.5\" extension=\""
            + textOf(document, "noteId")
            + "\"/>\n  <code code=\"11506-3\" codeSystem=\"2.16.840.1.113883.6.1\" displayName=\"Progress "
              "note\"/>\n"
            + "  <title>" + xmlEscaped(titleOf(document)) + "</title>\n"
            + "  <recordTarget><patientRole><id extension=\"" + xmlEscaped(textIn(patient, "mrn"))
            + "\"/><patient><name><given>" + xmlEscaped(textIn(patient, "first_name")) + "</given><family>"
            + xmlEscaped(textIn(patient, "last_name"))
            + "</family></name></patient></patientRole></recordTarget>\n" + "  <component><structuredBody>\n";
        for (const Field &field : fields)
            xml += "    <component><section><title>" + xmlEscaped(field.label) + "</title><text>"
                   + xmlEscaped(field.text) + "</text></section></component>\n";
        xml += "  </structuredBody></component>\n</ClinicalDocument>\n";
        content = QByteArray::fromStdString(xml);
    } else {
        // PDF, text and preview share these lines, so they differ only in the patient line and the
        // final encoding.
        QStringList lines{titleOf(document)};
        // value_or(true) covers the preview, where identifiers is unset; only an explicit false
        // hides the patient.
        if (identifiers.value_or(true) && !patient.empty())
            lines << QStringLiteral("Patient: %1 (%2), born %3")
                         .arg(textIn(patient, "name"), textIn(patient, "mrn"), textIn(patient, "dob"));
        lines << QStringLiteral("Status: %1, version %2")
                     .arg(textIn(document, "status"))
                     .arg(document.at("noteVersion").get<long long>())
              << QString();
        for (const Field &field : fields)
            lines << field.label + QLatin1Char(':') << field.text << QString();
        if (const QString signature = signatureLine(document); !signature.isEmpty())
            lines << signature;
        // The PDF's one font speaks Latin-1 alone; a note it cannot show in
        // full is refused rather than shown with gaps.
        if (format == "pdf" && !fitsLatin1(lines))
            return exportFailure(422, "NOTE_PDF_TEXT_UNSUPPORTED", "The PDF font cannot show this note");
        // Text and preview are UTF-8 and end in a newline. The PDF gets the same lines, already
        // known to fit its font.
        content = format == "pdf" ? textPdfBytes(lines) : lines.join(QLatin1Char('\n')).toUtf8() + '\n';
    }
    return ContractReply::json(200, noteExportJson(format, content, snapshot, artifact, identifiers));
}

// Freezes the preparing channels: readExchange still counts and answers reads, but no countdown
// moves and no job settles until releaseExchange. Ready channels stay ready.
bool WorkspaceContract::holdExchange(const QString &noteId)
{
    auto found = m_notes.find(noteId);
    if (found == m_notes.end())
        return false;
    found->exchangeHeld = true;
    return true;
}

bool WorkspaceContract::releaseExchange(const QString &noteId)
{
    auto found = m_notes.find(noteId);
    if (found == m_notes.end())
        return false;
    found->exchangeHeld = false;
    // Release does not settle the jobs itself. It sets the countdown to zero so that the next
    // status read does, which keeps the ready-or-failed decision, and the failing flag with it, in
    // readExchange alone.
    for (Channel &channel : found->channels) {
        if (channel.state == QLatin1String("preparing"))
            channel.readsLeft = 0;
    }
    return true;
}

// Replaces ready documents behind the client's back. No value means an unknown note; an empty list
// means the note exists but no chosen channel was ready.
std::optional<QStringList> WorkspaceContract::changeExchange(const QString &noteId,
                                                             const std::optional<QString> &kind)
{
    auto found = m_notes.find(noteId);
    if (found == m_notes.end())
        return std::nullopt;
    QStringList changed;
    for (const char *name : kKinds) {
        const QString channelKind = QString::fromLatin1(name);
        if (kind && *kind != channelKind)
            continue;
        Channel &channel = found->channels[channelKind];
        if (channel.state != QLatin1String("ready"))
            continue;
        // The state stays "ready" while the generationId moves on, so an export with the old
        // artifact gets 409 until the client reads the status again.
        ++channel.generation;
        changed << channelKind;
    }
    return changed;
}

// Looks without counting a read or advancing a job. No value stands for an unknown note only; a
// kind without an entry gives the state of a default Channel.
std::optional<QString> WorkspaceContract::exchangeState(const QString &noteId, const QString &kind) const
{
    const auto found = m_notes.constFind(noteId);
    if (found == m_notes.constEnd())
        return std::nullopt;
    return found->channels.value(kind).state;
}

void WorkspaceContract::installExchangeControlRoutes(ContractBackend &backend)
{
    // The handlers hold shared ownership, so the contract lives as long as the backend keeps them.
    // shared_from_this needs the contract to be owned by a shared_ptr already.
    const auto self = shared_from_this();
    const QString control = QStringLiteral("/contract-control/workspace/notes/{noteId}/exchange");
    const auto unknown = [] { return failure(404, "CANONICAL_WORKSPACE_NOT_FOUND", "Note not found"); };
    // Reports the countdown and the number of reads as they are. Going through readExchange
    // instead would change the very figures being asked for.
    backend.route("GET", control, [self, unknown](const ContractRequest &request) {
        const auto note = self->m_notes.constFind(request.pathParameter("noteId"));
        if (note == self->m_notes.constEnd())
            return unknown();
        Json channels = Json::object();
        for (const char *name : kKinds) {
            const Channel channel = note->channels.value(QString::fromLatin1(name));
            channels[name] = {{"state", utf8(channel.state)}, {"readsLeft", channel.readsLeft}};
        }
        return ContractReply::json(
            200, {{"held", note->exchangeHeld}, {"reads", note->exchangeReads}, {"channels", channels}});
    });
    backend.route("POST", control + QStringLiteral("/hold"), [self, unknown](const ContractRequest &request) {
        if (!self->holdExchange(request.pathParameter("noteId")))
            return unknown();
        return ContractReply::json(200, {{"held", true}});
    });
    backend.route("POST", control + QStringLiteral("/release"),
                  [self, unknown](const ContractRequest &request) {
                      if (!self->releaseExchange(request.pathParameter("noteId")))
                          return unknown();
                      return ContractReply::json(200, {{"held", false}});
                  });
    backend.route("POST", control + QStringLiteral("/change"),
                  [self, unknown](const ContractRequest &request) {
                      std::optional<QString> kind;
                      // An empty body, or an object without "kind", means both kinds. A body that
                      // is present but not an object, or a kind outside the two, is refused before
                      // any channel is touched.
                      if (!request.body.trimmed().isEmpty()) {
                          const auto body = request.objectBody();
                          if (!body || (body->contains("kind") && !isKind(body->at("kind"))))
                              return failure(400, "INVALID_CONTROL", "kind must be \"fhir\" or \"ccda\"");
                          if (body->contains("kind"))
                              kind = textIn(*body, "kind");
                      }
                      const auto changed = self->changeExchange(request.pathParameter("noteId"), kind);
                      if (!changed)
                          return unknown();
                      Json kinds = Json::array();
                      for (const QString &changedKind : *changed)
                          kinds.push_back(utf8(changedKind));
                      return ContractReply::json(200, {{"changed", kinds}});
                  });
}

// Jobs have no clock: they advance only when this is called, once per accepted read. Refused
// requests return before the counter and the countdown, so a stale workspace cannot push a job
// forward.
ContractReply WorkspaceContract::readExchange(const ContractRequest &request)
{
    if (auto refused = refuseExport(request, true))
        return *refused;
    Note &note = *find(request);
    const auto body = request.objectBody();
    const Json snapshot = snapshotOf(note);
    if (!body)
        return exportFailure(400, "NOTE_EXPORT_REQUEST_INVALID", "The body must be a JSON object");
    if (auto refused = refuseWorkspace(*body, snapshot, "CANONICAL_EXCHANGE_CHANGED"))
        return *refused;
    // Counted while the exchange is held too, so a test can see that a client keeps polling.
    ++note.exchangeReads;
    const QString noteId = textIn(note.document, "noteId");
    for (auto channel = note.channels.begin(); channel != note.channels.end(); ++channel) {
        if (channel->state != QLatin1String("preparing") || note.exchangeHeld)
            continue;
        // With readsLeft at 2, two reads answer "preparing" and take it to 1 and 0; the third
        // settles the job, and its own answer already shows the result.
        if (channel->readsLeft > 0) {
            --channel->readsLeft;
            continue;
        }
        if (channel->failing) {
            // Cleared as it is used, so the job queued by a retry succeeds unless a failure is
            // armed again.
            channel->failing = false;
            channel->state = QStringLiteral("retry_available");
            // The generation makes each failure's id its own: "job-n1-fhir-1" fails, the retry
            // raises the generation, and a second failure is "job-n1-fhir-2". The old id is then
            // refused by retryExchange.
            channel->failedJobId =
                QStringLiteral("job-%1-%2-%3").arg(noteId, channel.key()).arg(channel->generation);
        } else {
            channel->state = QStringLiteral("ready");
        }
    }
    return ContractReply::json(200, {{"schemaVersion", "canonical-note-exchange-status-v1"},
                                     {"workspace", snapshot},
                                     {"channels",
                                      {{"fhir", channelJson(note, QStringLiteral("fhir"))},
                                       {"ccda", channelJson(note, QStringLiteral("ccda"))}}}});
}

// Queues a failed job again, at most once per failure. The failedJobId is kept after queuing, and
// that is how a repeated request is recognized and answered with "replayed" true.
ContractReply WorkspaceContract::retryExchange(const ContractRequest &request)
{
    if (auto refused = refuseExport(request, true))
        return *refused;
    Note &note = *find(request);
    const auto body = request.objectBody();
    if (!body || !isKind(body->value("kind", Json())) || !isText(*body, "failedJobId"))
        return exportFailure(400, "NOTE_EXPORT_REQUEST_INVALID", "kind and failedJobId are required");
    const Json snapshot = snapshotOf(note);
    if (auto refused = refuseWorkspace(*body, snapshot, "CANONICAL_EXCHANGE_CHANGED"))
        return *refused;
    const QString kind = textIn(*body, "kind");
    const QString failedJobId = textIn(*body, "failedJobId");
    // operator[] would create a missing channel, which is harmless only because isKind has already
    // limited the key to the two kinds.
    Channel &channel = note.channels[kind];
    // failedJobId is optional, and an empty optional equals no string, so a channel that never
    // failed also ends in this 409.
    if (channel.failedJobId != failedJobId)
        return exportFailure(409, "CANONICAL_EXCHANGE_CHANGED", "That job is not the failed one");
    // A retry of a job already queued again is answered as the first was.
    const bool replayed = channel.state != QLatin1String("retry_available");
    // Doing this again on a repeat would restart the countdown and raise the generation, making a
    // document that is already finished outdated.
    if (!replayed) {
        channel.state = QStringLiteral("preparing");
        channel.readsLeft = kExchangeReads;
        ++channel.generation;
    }
    return ContractReply::json(202, {{"schemaVersion", "canonical-note-exchange-retry-v1"},
                                     {"workspace", snapshot},
                                     {"kind", utf8(kind)},
                                     {"queued", true},
                                     {"replayed", replayed}});
}

} // namespace np::test
