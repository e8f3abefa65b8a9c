/*
 * Plays the transient-note API for tests, with its notes held in memory. A handler bound by
 * install() first passes refuse(), which checks the request and finds the note, then makes its own
 * checks and answers in a success or error envelope. Capture runs through issueWindow(),
 * appendSegments() and closeWindow(), with batches chained by a sequence number and a receipt.
 * generate() then starts a draft that later calls of read() finish, and only a usable draft can be
 * staged, converted or shared. m_notes holds the notes and m_order their place in the list, so
 * both must change together.
 */
#include "tests/support/transient_contract.h"

#include "tests/support/contract_backend.h"
#include "tests/support/contract_control.h"

#include "foundation/clock.h"
#include "foundation/iso_instant.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace np::test {

namespace {

using Json = nlohmann::ordered_json;

const QString kNotes = QStringLiteral("/api/v2/transient-notes");

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// Time comes from Clock::current() and not from Qt directly, so the deadlines and timestamps here
// follow whatever clock that returns.
QDateTime now()
{
    return Clock::current().now().toUTC();
}

std::string instant(const QDateTime &at)
{
    return utf8(at.toUTC().toString(Qt::ISODateWithMs));
}

Json optionalInstant(const std::optional<QDateTime> &at)
{
    return at ? Json(instant(*at)) : Json(nullptr);
}

Json optionalText(const std::optional<QString> &text)
{
    return text ? Json(utf8(*text)) : Json(nullptr);
}

// A missing key, a null and a value of another type all give nullopt, so a caller cannot tell them
// apart. A JSON value that is not an object also gives nullopt, because find() then returns end().
std::optional<QString> stringIn(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// The text comes back untrimmed: " soap " passes with its spaces, and callers that store a trimmed
// form trim it themselves.
std::optional<QString> nonBlankIn(const Json &object, const char *key)
{
    std::optional<QString> text = stringIn(object, key);
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    return text;
}

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Only aws-phi-v1 selects the PHI contract; every other policy string, an unknown one included,
// gets transient-turns-v1.
QString contractOf(const QString &policy)
{
    return policy == u"aws-phi-v1" ? QStringLiteral("transient-turns-phi-v2")
                                   : QStringLiteral("transient-turns-v1");
}

// --- The identity cue a turn leaves open -------------------------------------
//
// A spoken identity statement may end one turn and give its name in the
// next; the server keeps where such a statement stands, as the device
// does, and echoes it as the acknowledgement's cue.

const std::array<std::pair<const char *, const char *>, 23> kCues{{
    {"none", ""},
    {"patient", "patient"},
    {"patient_name", "patient name"},
    {"patient_possessive", "patient's"},
    {"patient_possessive_name", "patient's name"},
    {"my", "my"},
    {"my_name", "my name"},
    {"their", "their"},
    {"their_name", "their name"},
    {"his", "his"},
    {"his_name", "his name"},
    {"her", "her"},
    {"her_name", "her name"},
    {"title_dr", "dr."},
    {"title_mr", "mr."},
    {"title_mrs", "mrs."},
    {"title_ms", "ms."},
    {"patient_name_label", "patient name:"},
    {"patient_possessive_name_label", "patient's name:"},
    {"my_name_label", "my name:"},
    {"their_name_label", "their name:"},
    {"his_name_label", "his name:"},
    {"her_name_label", "her name:"},
}};

bool isBareTitle(const QString &context)
{
    static const QRegularExpression title(QStringLiteral("^(?:dr|mr|mrs|ms)\\.$"),
                                          QRegularExpression::CaseInsensitiveOption);
    return title.match(context.trimmed()).hasMatch();
}

// Works out which unfinished identity phrase is still open after a turn, given what was open
// before it. For example, "patient's" followed by the turn "name:" joins to "patient's name:",
// which matches the label pattern and stays open as "patient's name:". An empty result means that
// nothing is pending.
QString nextIdentityContext(const QString &context, const QString &body)
{
    // A bare title is dropped instead of joined: after "Dr." the turn "Smith came in" is judged by
    // itself. Other contexts are joined with a space, so "my" and "name" become "my name".
    const QString joined = context.isEmpty() || isBareTitle(context) ? body : context + u' ' + body;
    static const QRegularExpression trailingTitle(QStringLiteral("(?:^|\\s)((?:dr|mr|mrs|ms)\\.)\\s*$"),
                                                  QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression trailingLabel(
        QStringLiteral("(?:^|\\s)((?:patient(?:['\u2019]s)?|my|their|his|her)\\s+name)\\s*[:=]\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression possessive(
        QStringLiteral("^(?:patient(?:['\u2019]s)?(?:\\s+name)?|(?:my|their|his|her)(?:\\s+name)?)$"),
        QRegularExpression::CaseInsensitiveOption);
    if (const auto match = trailingTitle.match(joined); match.hasMatch())
        return match.captured(1);
    // The separator is written back as a colon, so "My name =" and "My name :" both become "My
    // name:", the form that cueKeyOf() can find in kCues.
    if (const auto match = trailingLabel.match(joined); match.hasMatch())
        return match.captured(1) + u':';
    // Closing punctuation has to go before the split, or the last piece would be empty. "Hello. My
    // name." is cut to "Hello. My name", whose last piece "My name" matches. The pattern must fit
    // the whole piece, so "That is my name" leaves nothing open.
    QString rest = joined;
    rest.remove(QRegularExpression(QStringLiteral("[.!?\\s]+$")));
    const QString last = rest.split(QRegularExpression(QStringLiteral("[.!?;\\n\\r]"))).last().trimmed();
    return possessive.match(last).hasMatch() ? last : QString();
}

QString cueKeyOf(const QString &context)
{
    QString normal = context;
    normal.replace(u'\u2019', u'\'');
    normal = normal.simplified().toLower();
    for (const auto &[key, display] : kCues) {
        if (normal == QLatin1String(display))
            return QString::fromLatin1(key);
    }
    return QStringLiteral("none");
}

} // namespace

// --- Notes -------------------------------------------------------------------

QString TransientContract::Note::captureContract() const
{
    return contractOf(policy);
}

// Gives nullopt when the note's own expiresAt stands, so callers that need a definite deadline
// fall back with value_or(expiresAt). A grace period that would end before expiresAt therefore
// never shortens the note's life.
std::optional<QDateTime> TransientContract::Note::effectiveExpiresAt() const
{
    // A staged conversion keeps the note at least until its grace ends.
    if (conversionDeadlineAt && *conversionDeadlineAt > expiresAt)
        return conversionDeadlineAt;
    return std::nullopt;
}

// All the conditions are needed: an update that clears rawText leaves generationStatus at
// "usable", yet the note can then no longer be staged, converted or shared.
bool TransientContract::Note::hasUsableDraft() const
{
    return generationStatus == u"usable" && generationSuccessCount > 0 && rawText
           && !rawText->trimmed().isEmpty();
}

// The client sends this back to prove that it continues the saved capture. appendSegments()
// compares the sequence number, receipt and contract version; generate() compares the whole object
// with captureComplete added. A field added here therefore changes what generate() accepts.
Json TransientContract::Note::snapshot() const
{
    return {{"captureContractVersion", utf8(captureContract())},
            {"nextSequenceNo", nextSequenceNo},
            {"anchorReceipt", utf8(anchorReceipt)},
            {"state", "ready"},
            {"identityCue", utf8(identityCue)}};
}

// A note loaded by setSessions() is listed exactly as the test wrote it, odd or missing fields
// included. Later changes to such a note show up in session() but not in the list.
Json TransientContract::Note::summary() const
{
    if (pinnedSummary)
        return *pinnedSummary;
    return {{"id", utf8(id)},
            {"status", utf8(status)},
            {"noteTemplate", optionalText(noteTemplate)},
            {"generationStatus", utf8(generationStatus)},
            {"hasUsableDraft", hasUsableDraft()},
            {"hasCapturedConversation", hasCapture()},
            {"isConversionStaged", lifecycleState == u"conversion_staged"},
            {"isConverted", isConverted},
            {"createdAt", instant(createdAt)},
            {"expiresAt", instant(expiresAt)},
            {"effectiveExpiresAt", optionalInstant(effectiveExpiresAt())}};
}

// The full view of a note, with `at` reported as the server's time. captureSnapshot stays null
// until the first window has been opened; after that it is present even when no segment has
// arrived yet.
Json TransientContract::Note::session(const QDateTime &at) const
{
    return {{"id", utf8(id)},
            {"status", utf8(status)},
            {"version", version},
            {"encounterType", optionalText(encounterType)},
            {"noteTemplate", optionalText(noteTemplate)},
            {"specialty", optionalText(specialty)},
            {"contentJson", contentJson},
            {"rawText", optionalText(rawText)},
            {"lifecycleState", utf8(lifecycleState)},
            {"captureActiveMs", captureActiveMs},
            {"captureCalendar", captureCalendar},
            {"captureSnapshot", streamWindowCount > 0 ? snapshot() : Json(nullptr)},
            {"contentPolicyVersion", utf8(policy)},
            {"captureContractVersion", utf8(captureContract())},
            {"hasCertifiedTranscript", hasCapture()},
            {"streamWindowCount", streamWindowCount},
            {"windowsRemaining", maxWindows - streamWindowCount},
            {"generationSuccessCount", generationSuccessCount},
            {"generationStatus", utf8(generationStatus)},
            {"contentFrozen", contentFrozen},
            {"expiresAt", instant(expiresAt)},
            {"effectiveExpiresAt", optionalInstant(effectiveExpiresAt())},
            {"conversionDeadlineAt", optionalInstant(conversionDeadlineAt)},
            {"convertedToNoteId", optionalText(convertedToNoteId)},
            {"createdAt", instant(createdAt)},
            {"updatedAt", instant(updatedAt)},
            {"serverNow", instant(at)}};
}

// The pointer refers to an element of m_notes, so use it within the request and do not keep it
// across an add or a removal.
TransientContract::Note *TransientContract::find(const QString &id)
{
    const auto found =
        std::find_if(m_notes.begin(), m_notes.end(), [&](const Note &note) { return note.id == id; });
    return found == m_notes.end() ? nullptr : &*found;
}

const TransientContract::Note *TransientContract::find(const QString &id) const
{
    const auto found =
        std::find_if(m_notes.begin(), m_notes.end(), [&](const Note &note) { return note.id == id; });
    return found == m_notes.end() ? nullptr : &*found;
}

// Enters the note in m_notes and m_order together. A receipt that is already set is kept, which
// lets a seeded capture bring its own chain; otherwise the chain starts from a hash of the note's
// id.
TransientContract::Note &TransientContract::add(Note note)
{
    if (note.anchorReceipt.isEmpty())
        note.anchorReceipt = sha256Hex("transient-anchor:" + note.id.toUtf8());
    m_order.append(Entry{note.id, Json()});
    m_notes.push_back(std::move(note));
    return m_notes.back();
}

bool TransientContract::hasNote(const QString &id) const
{
    return find(id) != nullptr;
}

// Does not go through refuse(), so a test can still inspect a note whose deadline has passed and
// which the routes would answer with 410.
std::optional<TransientContract::Json> TransientContract::note(const QString &id) const
{
    const Note *found = find(id);
    if (!found)
        return std::nullopt;
    return found->session(now());
}

QList<TransientContract::Json> TransientContract::segments(const QString &id) const
{
    const Note *found = find(id);
    return found ? found->segments : QList<Json>();
}

// Only the region in the host and the session id vary; the rest of the URL is fixed text. Both go
// in through one arg() call, so text put in for %1 is not searched for further placeholders.
QString TransientContract::streamUrl(const QString &region, const QString &awsSessionId)
{
    QString host = QStringLiteral(NP_DICTATION_STREAM_HOST_PATTERN);
    host.replace(QStringLiteral("{region}"), region);
    return QStringLiteral("wss://%1:8443/medical-stream-transcription-websocket?language-code=en-US"
                          "&media-encoding=pcm&sample-rate=16000&session-id=%2&show-speaker-label=true"
                          "&X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Signature=contract")
        .arg(host, awsSessionId);
}

// --- Demo ---------------------------------------------------------------------

TransientContract::Json TransientContract::demoSessions(const QDateTime &at)
{
    // Times are relative to `at`. The last entry is a minute past its deadline but still says
    // "draft", so the list shows it while a read of it answers 410. Fields left out of an entry
    // stay missing when it is listed, since setSessions() keeps each item as the note's summary.
    return Json::array({
        {{"id", "tn-draft-1"},
         {"status", "draft"},
         {"noteTemplate", "soap"},
         {"generationStatus", "completed"},
         {"hasUsableDraft", true},
         {"hasCapturedConversation", true},
         {"isConversionStaged", false},
         {"isConverted", false},
         {"createdAt", utf8(formatInstant(at.addSecs(-3600)))},
         {"expiresAt", utf8(formatInstant(at.addSecs(20 * 3600)))}},
        {{"id", "tn-converted-1"},
         {"status", "draft"},
         {"noteTemplate", "consult"},
         {"isConverted", true},
         {"createdAt", utf8(formatInstant(at.addSecs(-7200)))},
         {"expiresAt", utf8(formatInstant(at.addSecs(10 * 3600)))}},
        {{"id", "tn-expired-1"},
         {"status", "draft"},
         {"noteTemplate", "discharge"},
         {"createdAt", utf8(formatInstant(at.addDays(-2)))},
         {"expiresAt", utf8(formatInstant(at.addSecs(-60)))}},
    });
}

// Replaces whatever is held with notes at different stages: generated, captured, just started,
// converted and expired. They go in through add() without a pinned summary, so their list entries
// follow later changes, unlike notes from setSessions().
void TransientContract::seedDemoNotes(const QDateTime &at)
{
    m_notes.clear();
    m_order.clear();
    // Takes seconds before and after `at`; a negative dueInSeconds puts the deadline in the past.
    // The note due in minutes was created 24 * 3600 - 720 = 85,680 seconds ago and is due in 720,
    // which makes a life of 24 hours.
    const auto made = [&](const char *id, const char *templateKey, qint64 createdSecondsAgo,
                          qint64 dueInSeconds) {
        Note note;
        note.id = QString::fromLatin1(id);
        note.noteTemplate = QString::fromLatin1(templateKey);
        note.specialty = QStringLiteral("PRIMARYCARE");
        note.encounterType = QStringLiteral("outpatient");
        note.createdAt = at.addSecs(-createdSecondsAgo);
        note.updatedAt = note.createdAt;
        note.expiresAt = at.addSecs(dueInSeconds);
        return note;
    };
    const Json calendar = {{"schemaVersion", "capture-calendar-v1"},
                           {"capturedAt", instant(at.addSecs(-3600))},
                           {"calendarDate", utf8(at.addSecs(-3600).date().toString(Qt::ISODate))},
                           {"utcOffsetMinutes", 0}};
    // Leaves the note as if one window had been opened and one 95-second segment stored under
    // sequence number 0. No Window is added, so a client that wants to record more has to ask for
    // a new window first.
    const auto captured = [&](Note &note, const QString &words) {
        note.streamWindowCount = 1;
        note.captureActiveMs = 95'000;
        note.captureCalendar = calendar;
        const Json segment = {
            {"awsResultId", "demo-result-1"},
            {"sequenceNo", 0},
            {"activeStartMs", 0},
            {"activeEndMs", 95'000},
            {"turns",
             Json::array(
                 {{{"ordinal", 0}, {"speaker", "0"}, {"body", utf8(words)}, {"redactions", Json::array()}}})},
            {"clientPhiCategories", Json::array()},
            {"isFinal", true},
            {"isPartial", false}};
        // Follows the same chain as appendSegments(): a start value from the id, then a hash of
        // receipt, colon and segment JSON. If the two differed, the seeded receipt would not match
        // the segment it stands for. add() keeps this value because it is not empty.
        note.anchorReceipt = sha256Hex("transient-anchor:" + note.id.toUtf8());
        note.anchorReceipt =
            sha256Hex(note.anchorReceipt.toUtf8() + ':' + QByteArray::fromStdString(segment.dump()));
        note.segments.append(segment);
        note.nextSequenceNo = 1;
    };

    // Generated hours ago; due in hours.
    Note generated = made("tn-demo-hours", "soap", 3 * 3600, 20 * 3600);
    captured(generated, QStringLiteral("Cough for three days, no fever. Lungs clear on exam."));
    generated.generationStatus = QStringLiteral("usable");
    generated.generationSuccessCount = 1;
    generated.rawText = QStringLiteral("Subjective: Cough for three days, no fever.\n"
                                       "Objective: Lungs clear.\nAssessment: Viral bronchitis.\n"
                                       "Plan: Fluids, rest, return if worse.");
    generated.version = 3;
    add(generated);
    // Captured, not generated yet; due in minutes.
    Note capturedNote = made("tn-demo-minutes", "consult", 24 * 3600 - 12 * 60, 12 * 60);
    captured(capturedNote, QStringLiteral("Knee pain after a fall, swelling since yesterday."));
    add(capturedNote);
    // Just started; due in seconds.
    add(made("tn-demo-seconds", "progress", 24 * 3600 - 45, 45));
    Note converted = made("tn-demo-converted", "h&p", 5 * 3600, 19 * 3600);
    captured(converted, QStringLiteral("Admitted for chest pain, troponin negative."));
    converted.generationStatus = QStringLiteral("usable");
    converted.generationSuccessCount = 1;
    converted.rawText = QStringLiteral("History: Chest pain.\nPlan: Observation.");
    converted.isConverted = true;
    // Set here as convert() sets it, so that update() refuses changes to the converted note.
    converted.contentFrozen = true;
    converted.lifecycleState = QStringLiteral("converted");
    converted.convertedToNoteId = QStringLiteral("note-conv-demo");
    add(converted);
    // Only the deadline is past; the status is not set to "expired". The list therefore still
    // returns this note, while the routes for a single note answer 410.
    add(made("tn-demo-expired", "discharge", 2 * 24 * 3600, -60));
}

// Replaces the whole list. A value that is not an array just empties it.
void TransientContract::setSessions(Json sessions)
{
    m_notes.clear();
    m_order.clear();
    if (!sessions.is_array())
        return;
    for (Json &item : sessions) {
        const std::optional<QString> id = item.is_object() ? stringIn(item, "id") : std::nullopt;
        // An item without a usable id, or with one already taken, is kept as a stray: it is listed
        // as given and in its place, but no route can reach it by id. Of two items with the same
        // id, the first becomes the note.
        if (!id || id->trimmed().isEmpty() || find(id->trimmed())) {
            m_order.append(Entry{QString(), item});
            continue;
        }
        // Windows, segments and draft text are not built from the item. A summary that claims
        // hasUsableDraft is listed that way, but does not by itself let the note be converted or
        // shared.
        Note note;
        note.id = id->trimmed();
        note.status = stringIn(item, "status").value_or(QStringLiteral("draft"));
        note.noteTemplate = stringIn(item, "noteTemplate");
        note.generationStatus = stringIn(item, "generationStatus").value_or(note.generationStatus);
        // Only a JSON true counts; the number 1 or the string "true" leaves the note unconverted.
        note.isConverted = item.value("isConverted", Json(false)) == Json(true);
        const auto instantIn = [&](const char *key) {
            return tryParseLenientDateTime(stringIn(item, key).value_or(QString()));
        };
        // A creation time that cannot be parsed becomes now, and such an expiry becomes a full
        // lifetime from now, so the note stays reachable. The pinned summary still shows the text
        // that was given.
        note.createdAt = instantIn("createdAt").value_or(now());
        note.updatedAt = note.createdAt;
        note.expiresAt = instantIn("expiresAt").value_or(now().addSecs(noteLifetimeSeconds));
        note.pinnedSummary = item;
        add(std::move(note));
    }
}

// Follows m_order so that strays and notes keep their given places. Unlike list(), it applies no
// filter or paging, needs no token and does not count as a read.
TransientContract::Json TransientContract::sessions() const
{
    Json list = Json::array();
    for (const Entry &entry : m_order) {
        if (entry.noteId.isEmpty())
            list.push_back(entry.stray);
        else if (const Note *found = find(entry.noteId))
            list.push_back(found->summary());
    }
    return list;
}

// --- Answers ------------------------------------------------------------------

ContractReply TransientContract::failure(int status, const char *code, const char *message, Json extra)
{
    Json error = {{"code", code}, {"message", message}};
    // The extra keys land beside code and message inside the error object, and would replace those
    // two if they had the same names.
    error.update(extra);
    return ContractReply::json(status, {{"success", false}, {"error", std::move(error)}});
}

ContractReply TransientContract::success(int status, Json data)
{
    return ContractReply::json(status, {{"success", true}, {"data", std::move(data)}});
}

// Zero-padded to six digits and counted up, so a test can predict it: a counter of 7 gives
// "tn-trace-000007".
QString TransientContract::nextTraceId()
{
    return QStringLiteral("tn-trace-%1").arg(m_nextTrace++, 6, 10, QLatin1Char('0'));
}

// The gate that handlers pass first. nullopt means go on, with `note` set when the path names one.
// The order decides which error wins: 401, then 400, 404 and 410. Methods other than GET and
// DELETE must carry a JSON object, which is why the POST and PATCH handlers dereference
// objectBody() afterwards without testing it.
std::optional<ContractReply> TransientContract::refuse(const ContractRequest &request, Note *&note)
{
    note = nullptr;
    if (!request.bearerToken())
        return failure(401, "UNAUTHORIZED", "Not authenticated");
    if (request.method != "GET" && request.method != "DELETE" && !request.objectBody())
        return failure(400, "TRANSIENT_REQUEST_INVALID", "The body must be a JSON object");
    // Listing and creating name no note, so they are let through here with `note` still null.
    if (!request.pathParameters.contains(QStringLiteral("sessionId")))
        return std::nullopt;
    note = find(request.pathParameter("sessionId"));
    if (!note)
        return failure(404, "TRANSIENT_NOTE_NOT_FOUND", "Transient note not found",
                       {{"traceId", utf8(nextTraceId())}});
    // A staged conversion's later deadline takes the place of expiresAt. The comparison includes
    // equality: a note due exactly now has already expired.
    const QDateTime deadline = note->effectiveExpiresAt().value_or(note->expiresAt);
    if (note->status == u"expired" || deadline <= now())
        return failure(410, "TRANSIENT_NOTE_EXPIRED", "This transient note has expired");
    return std::nullopt;
}

// With the override on, answers carry m_calendarEcho while the note's stored calendar stays as it
// is, so a test can give the client a calendar that differs from the one it sent.
TransientContract::Json TransientContract::calendarEchoFor(const Note &note) const
{
    return m_echoOverride ? m_calendarEcho : note.captureCalendar;
}

// --- Routes -------------------------------------------------------------------

ContractReply TransientContract::list(const ContractRequest &request)
{
    // Counted before the token check, so refused requests are included in the number that the
    // control route reports.
    ++m_listReads;
    Note *unused = nullptr;
    if (auto refused = refuse(request, unused))
        return *refused;
    const bool includeExpired = request.queryValue("includeExpired") == QStringLiteral("1");
    // toInt() gives 0 for text that is not a number, so "limit=abc" returns an empty page. A
    // missing limit means 100, and 500 is cut to 100.
    const int limit = std::clamp(request.queryValue("limit").value_or(QStringLiteral("100")).toInt(), 0, 100);
    const int offset = std::max(0, request.queryValue("offset").value_or(QStringLiteral("0")).toInt());
    Json listed = Json::array();
    int skipped = 0;
    for (const Entry &entry : m_order) {
        const Note *found = entry.noteId.isEmpty() ? nullptr : find(entry.noteId);
        if (!entry.noteId.isEmpty() && !found)
            continue;
        // The server's sweep marks a note expired some time after its
        // deadline: until then the list still holds it, and clients judge
        // the deadline themselves. What a test pinned is listed as given.
        if (!includeExpired && found && !found->pinnedSummary && found->status == u"expired")
            continue;
        // The offset counts entries that passed the filter, not places in m_order. With offset 1
        // and an expired first entry hidden, the first visible entry is skipped and the second is
        // listed.
        if (skipped++ < offset)
            continue;
        if (int(listed.size()) >= limit)
            break;
        listed.push_back(found ? found->summary() : entry.stray);
    }
    return success(200, {{"sessions", std::move(listed)}, {"serverNow", instant(now())}});
}

ContractReply TransientContract::create(const ContractRequest &request)
{
    Note *unused = nullptr;
    if (auto refused = refuse(request, unused))
        return *refused;
    const Json body = *request.objectBody();
    Note note;
    note.id = QStringLiteral("tn-%1").arg(m_nextNote++, 4, 10, QLatin1Char('0'));
    // Blank or wrongly typed fields are stored as absent and do not fail the request.
    note.encounterType = nonBlankIn(body, "encounterType");
    note.noteTemplate = nonBlankIn(body, "noteTemplate");
    if (note.noteTemplate)
        note.noteTemplate = note.noteTemplate->trimmed().toLower();
    note.specialty = nonBlankIn(body, "specialty");
    // Taken once, at creation: a later change of m_newNotePolicy leaves this note's capture
    // contract as it was, so a recording under way keeps matching.
    note.policy = m_newNotePolicy;
    note.createdAt = now();
    note.updatedAt = note.createdAt;
    note.expiresAt = note.createdAt.addSecs(noteLifetimeSeconds);
    const Note &made = add(std::move(note));
    return success(201, made.session(now()));
}

ContractReply TransientContract::read(const ContractRequest &request)
{
    Note *note = nullptr;
    if (auto refused = refuse(request, note))
        return *refused;
    // Generation runs on the server between polls: each read moves it on.
    if (note->generationStatus == u"in_progress") {
        // With pollsLeft at 2, the first two reads still answer in_progress and the third finishes
        // the draft. With 0, the first read after generate() finishes it.
        if (note->pollsLeft > 0) {
            --note->pollsLeft;
        } else if (m_generationFails) {
            // The success count and the text stay untouched, so generate() accepts another attempt
            // under a new key.
            note->generationStatus = QStringLiteral("failed");
        } else {
            QStringList words;
            for (const Json &segment : note->segments) {
                for (const Json &turn : segment.value("turns", Json::array()))
                    words << QString::fromStdString(turn.value("body", std::string()));
            }
            // The draft quotes the captured turns in the order in which they were stored, so a
            // test can find its own words in rawText.
            note->generationStatus = QStringLiteral("usable");
            note->generationSuccessCount += 1;
            note->rawText = QStringLiteral("Subjective: ") + words.join(u' ')
                            + QStringLiteral("\nAssessment: Reviewed.\nPlan: Follow up as needed.");
            // Finishing the draft counts as a change: an update that still carries the version
            // from before it gets the conflict answer.
            note->version += 1;
            note->updatedAt = now();
        }
    }
    return success(200, note->session(now()));
}

ContractReply TransientContract::update(const ContractRequest &request)
{
    Note *note = nullptr;
    if (auto refused = refuse(request, note))
        return *refused;
    const Json body = *request.objectBody();
    const auto version = body.find("version");
    if (version == body.end() || !version->is_number_integer())
        return failure(400, "TRANSIENT_REQUEST_INVALID", "A version is required");
    // The client must name the version it last saw. This comes before the frozen check, so a stale
    // client is told to reload even when the note can no longer be changed.
    if (version->get<qint64>() != note->version)
        return failure(409, "TRANSIENT_VERSION_CONFLICT",
                       "This note was changed elsewhere. Reload it to continue.",
                       {{"currentVersion", note->version}, {"traceId", utf8(nextTraceId())}});
    if (note->contentFrozen)
        return failure(409, "TRANSIENT_CONTENT_FROZEN", "This note can no longer be changed.");
    // A missing rawText leaves the draft alone, while a null, blank or non-string value clears it.
    // The inner dereference is reached only after nonBlankIn() has found a string under the same
    // key.
    if (body.contains("rawText"))
        note->rawText = nonBlankIn(body, "rawText")
                            ? std::optional<QString>(stringIn(body, "rawText")->trimmed())
                            : std::nullopt;
    if (body.contains("contentJson"))
        note->contentJson = body.at("contentJson");
    // Unlike the two fields above, these are replaced on every update: a body that leaves out
    // specialty clears it, so a client has to send all three each time.
    note->encounterType = nonBlankIn(body, "encounterType");
    note->noteTemplate = nonBlankIn(body, "noteTemplate");
    note->specialty = nonBlankIn(body, "specialty");
    note->version += 1;
    note->updatedAt = now();
    return success(200, note->session(now()));
}

ContractReply TransientContract::remove(const ContractRequest &request)
{
    Note *note = nullptr;
    if (auto refused = refuse(request, note))
        return *refused;
    // Copied first, because `note` points at the element that the next line erases and the id is
    // still needed to clear m_order. If the entry stayed there, the order would name a note that
    // no longer exists.
    const QString id = note->id;
    m_notes.erase(std::find_if(m_notes.begin(), m_notes.end(), [&](const Note &n) { return n.id == id; }));
    m_order.erase(
        std::remove_if(m_order.begin(), m_order.end(), [&](const Entry &e) { return e.noteId == id; }),
        m_order.end());
    return success(200, {{"deleted", true}});
}

ContractReply TransientContract::issueWindow(const ContractRequest &request)
{
    Note *note = nullptr;
    if (auto refused = refuse(request, note))
        return *refused;
    const Json body = *request.objectBody();
    // An optional without a value is unequal to a string, so a missing or non-string contract
    // version gets the same 409 as a wrong one.
    if (stringIn(body, "captureContractVersion") != note->captureContract())
        return failure(409, "TRANSIENT_CAPTURE_POLICY_MISMATCH",
                       "The capture contract does not match this note.");
    // A finished draft ends capture for good, since the success count is not lowered again. A
    // failed generation does not, so more can be recorded after it while time and windows are
    // left.
    const bool canCapture = note->status == u"draft" && !note->contentFrozen
                            && note->generationSuccessCount == 0 && note->captureActiveMs < maxActiveCaptureMs
                            && note->streamWindowCount < maxWindows;
    if (!canCapture)
        return failure(409, "TRANSIENT_CAPTURE_UNAVAILABLE", "No more capture is possible for this note.");
    // A new window ends the one before it.
    for (Window &window : note->windows)
        window.closed = true;
    Window window;
    // Windows are numbered from 1 within a note, and the raised count is what the window limit is
    // checked against next time. A window uses up its place even if nothing is ever recorded in
    // it.
    window.index = ++note->streamWindowCount;
    window.id = QStringLiteral("tsw-%1").arg(m_nextWindow++, 4, 10, QLatin1Char('0'));
    // The counter has already moved on for the id above, so this number is one higher: tsw-0001
    // goes with a session id ending in 000000000002.
    window.awsSessionId =
        QStringLiteral("7a2d3b1f-0000-4000-8000-%1").arg(m_nextWindow, 12, 10, QLatin1Char('0'));
    note->windows.push_back(window);
    const QDateTime at = now();
    const qint64 remaining = maxActiveCaptureMs - note->captureActiveMs;
    // The window stops at its own length or at the end of the note's allowance, whichever comes
    // first. With 20 seconds of allowance left and a longer windowMs, it stops 20 seconds from
    // now. The remainder is above zero because canCapture required that.
    const QDateTime stops = at.addMSecs(std::min(windowMs, remaining));
    return success(201, {{"streamSessionId", utf8(window.id)},
                         {"awsSessionId", utf8(window.awsSessionId)},
                         {"windowIndex", window.index},
                         {"windowsRemaining", maxWindows - window.index},
                         {"activeCaptureRemainingMs", remaining},
                         {"nextSequenceNo", note->nextSequenceNo},
                         {"url", utf8(streamUrl(m_region, window.awsSessionId))},
                         {"serverNow", instant(at)},
                         {"urlExpiresAt", instant(at.addMSecs(urlLifetimeMs))},
                         {"captureStopsAt", instant(stops)},
                         {"finalResultExpiresAt", instant(stops.addMSecs(finalResultGraceMs))},
                         {"captureSnapshot", note->snapshot()},
                         {"transport",
                          {{"region", utf8(m_region)},
                           {"specialty", utf8(note->specialty.value_or(QStringLiteral("PRIMARYCARE")))},
                           {"mediaEncoding", "pcm"},
                           {"sampleRateHz", 16000},
                           {"languageCode", "en-US"},
                           {"type", "CONVERSATION"},
                           {"showSpeakerLabel", true},
                           {"contentIdentificationType", "PHI"}}}});
}

// Checks the window, the contract, the snapshot and each segment before it stores anything. A
// refused batch therefore leaves the receipt, the segments and the counters as they were, with no
// half of it saved.
ContractReply TransientContract::appendSegments(const ContractRequest &request)
{
    Note *note = nullptr;
    if (auto refused = refuse(request, note))
        return *refused;
    const Json body = *request.objectBody();
    const QString windowId = request.pathParameter("streamSessionId");
    const auto window = std::find_if(note->windows.begin(), note->windows.end(),
                                     [&](const Window &w) { return w.id == windowId; });
    if (window == note->windows.end())
        return failure(404, "TRANSIENT_STREAM_WINDOW_NOT_FOUND", "Stream window not found");
    // Only revocation blocks a window. One that is merely closed, by closeWindow() or by a newer
    // window, still takes results that arrive late.
    if (window->revoked)
        return failure(409, "TRANSIENT_STREAM_WINDOW_REVOKED", "This stream window was revoked.");
    if (stringIn(body, "captureContractVersion") != note->captureContract())
        return failure(409, "TRANSIENT_CAPTURE_POLICY_MISMATCH",
                       "The capture contract does not match this note.");
    const Json sent = body.value("captureSnapshot", Json());
    // The batch must start exactly where the saved capture ends. Sending a stored batch again
    // fails, since the number and the receipt have moved on; the refusal carries the current
    // snapshot, from which the client can see where the capture stands.
    if (!sent.is_object() || sent.value("nextSequenceNo", Json()) != Json(note->nextSequenceNo)
        || sent.value("anchorReceipt", Json()) != Json(utf8(note->anchorReceipt))
        || sent.value("captureContractVersion", Json()) != Json(utf8(note->captureContract())))
        return failure(409, "TRANSIENT_CAPTURE_ANCHOR_MISMATCH",
                       "The capture does not continue the saved one.",
                       {{"captureSnapshot", note->snapshot()}});
    const Json segments = body.value("segments", Json());
    if (!segments.is_array() || segments.empty() || segments.size() > 25)
        return failure(400, "TRANSIENT_SEGMENTS_INVALID", "Between one and 25 final segments are required.");
    // With nextSequenceNo at 4, three segments must be numbered 4, 5 and 6, and `expected` ends at
    // 7, the next number to ask for. Times are checked within each segment and against the overall
    // limit only, so they may overlap earlier ones.
    qint64 expected = note->nextSequenceNo;
    qint64 activeEnd = note->captureActiveMs;
    for (const Json &segment : segments) {
        const Json turns = segment.is_object() ? segment.value("turns", Json()) : Json();
        const Json start = segment.is_object() ? segment.value("activeStartMs", Json()) : Json();
        const Json end = segment.is_object() ? segment.value("activeEndMs", Json()) : Json();
        if (segment.value("sequenceNo", Json()) != Json(expected) || !turns.is_array() || turns.empty()
            || !start.is_number_integer() || !end.is_number_integer() || start.get<qint64>() < 0
            || start.get<qint64>() >= end.get<qint64>() || end.get<qint64>() > maxActiveCaptureMs)
            return failure(400, "TRANSIENT_SEGMENTS_INVALID", "The segments do not continue the capture.");
        ++expected;
        activeEnd = std::max(activeEnd, end.get<qint64>());
    }
    // The first calendar sent is kept for the life of the note and later ones must equal it. This
    // comes after the segment checks, so a batch with bad segments cannot fix the calendar.
    if (body.contains("captureCalendar")) {
        const Json &calendar = body.at("captureCalendar");
        if (note->captureCalendar.is_null())
            note->captureCalendar = calendar;
        else if (note->captureCalendar != calendar)
            return failure(409, "TRANSIENT_CAPTURE_CALENDAR_CONFLICT", "The recording date does not match.");
    }
    for (const Json &segment : segments) {
        // Each receipt hashes the previous one with the segment's JSON, so it depends on every
        // stored segment and on their order. A client that computes it must produce the same bytes
        // as dump(), key order included; ordered_json keeps the order in which the keys arrived.
        note->anchorReceipt =
            sha256Hex(note->anchorReceipt.toUtf8() + ':' + QByteArray::fromStdString(segment.dump()));
        // The context runs on from turn to turn and is kept on the note between batches: "my" at
        // the end of one batch and "name" at the start of the next leave "my name" open.
        for (const Json &turn : segment.at("turns"))
            note->identityContext = nextIdentityContext(
                note->identityContext, QString::fromStdString(turn.value("body", std::string())));
        note->segments.append(segment);
    }
    // Turns that keep their PHI carry no cue context.
    note->identityCue =
        note->policy == u"aws-phi-v1" ? QStringLiteral("none") : cueKeyOf(note->identityContext);
    note->nextSequenceNo = expected;
    // activeEnd started from the stored value and only grew, so captured time never goes back even
    // if a batch holds earlier times.
    note->captureActiveMs = activeEnd;
    note->updatedAt = now();
    Json data = {{"captureSnapshot", note->snapshot()},
                 {"captureActiveMs", note->captureActiveMs},
                 {"nextSequenceNo", note->nextSequenceNo}};
    data["captureCalendar"] = calendarEchoFor(*note);
    return success(200, std::move(data));
}

// Can be repeated: closing a closed window succeeds again. It accepts windows that a newer one has
// already closed, so a client can still report their recorded time.
ContractReply TransientContract::closeWindow(const ContractRequest &request)
{
    Note *note = nullptr;
    if (auto refused = refuse(request, note))
        return *refused;
    const Json body = *request.objectBody();
    const QString windowId = request.pathParameter("streamSessionId");
    const auto window = std::find_if(note->windows.begin(), note->windows.end(),
                                     [&](const Window &w) { return w.id == windowId; });
    if (window == note->windows.end())
        return failure(404, "TRANSIENT_STREAM_WINDOW_NOT_FOUND", "Stream window not found");
    const Json active = body.value("activeCaptureMs", Json());
    // A missing field reads as JSON null and fails the type test, so the at() and get() calls
    // below find the types they need.
    if (!stringIn(body, "reason") || !body.value("revoke", Json()).is_boolean()
        || !active.is_number_integer())
        return failure(400, "TRANSIENT_REQUEST_INVALID", "A reason, revoke and activeCaptureMs are required");
    if (body.contains("captureCalendar")) {
        const Json &calendar = body.at("captureCalendar");
        if (note->captureCalendar.is_null())
            note->captureCalendar = calendar;
        else if (note->captureCalendar != calendar)
            return failure(409, "TRANSIENT_CAPTURE_CALENDAR_CONFLICT", "The recording date does not match.");
    }
    window->closed = true;
    // A later close can add the revocation but cannot take it back.
    window->revoked = window->revoked || body.at("revoke").get<bool>();
    // The reported time is forced into the allowed range and can only raise the stored one: a
    // report of 40,000 after 95,000 leaves 95,000, and a negative one counts as 0.
    note->captureActiveMs =
        std::max(note->captureActiveMs, std::clamp<qint64>(active.get<qint64>(), 0, maxActiveCaptureMs));
    Json data = {{"closed", true}, {"captureActiveMs", note->captureActiveMs}};
    data["captureCalendar"] = calendarEchoFor(*note);
    return success(200, std::move(data));
}

// Only starts the work and answers 202; read() finishes it. The key makes a repeated request
// harmless, and a body with a snapshot is refused if the capture has moved on since the client
// last saw it.
ContractReply TransientContract::generate(const ContractRequest &request)
{
    Note *note = nullptr;
    if (auto refused = refuse(request, note))
        return *refused;
    const Json body = *request.objectBody();
    const std::optional<QString> key = nonBlankIn(body, "idempotencyKey");
    if (!key)
        return failure(400, "TRANSIENT_REQUEST_INVALID", "An idempotency key is required");
    // Known keys are handled before the state checks, so a repeat of the request that started a
    // generation is not refused as already in progress. It gets the stored first answer, which
    // still says in_progress even when the draft is ready by now.
    if (note->generations.contains(*key)) {
        // A failed generation spends its key.
        if (note->generationStatus == u"failed")
            return failure(409, "TRANSIENT_GENERATION_KEY_SPENT", "Generation failed. Try again.",
                           {{"retryWithNewIdempotencyKey", true}, {"traceId", utf8(nextTraceId())}});
        return success(200, note->generations.value(*key));
    }
    if (note->generationStatus == u"in_progress")
        return failure(409, "TRANSIENT_GENERATION_IN_PROGRESS", "A draft is already being generated.");
    if (note->contentFrozen || note->generationSuccessCount > 0)
        return failure(409, "TRANSIENT_ALREADY_GENERATED", "This note already has its draft.");
    if (!note->hasCapture())
        return failure(409, "TRANSIENT_CAPTURE_REQUIRED",
                       "Record the conversation before generating a draft.");
    // The snapshot is optional, but when sent it must match in full, identity cue included, and
    // carry captureComplete as true.
    if (body.contains("captureSnapshot")) {
        Json expected = note->snapshot();
        expected["captureComplete"] = true;
        if (body.at("captureSnapshot") != expected)
            return failure(409, "TRANSIENT_CAPTURE_NOT_CURRENT", "The capture changed before generation.",
                           {{"captureSnapshot", note->snapshot()}});
    }
    if (const auto templateKey = nonBlankIn(body, "noteTemplate"))
        note->noteTemplate = templateKey->trimmed().toLower();
    note->generationStatus = QStringLiteral("in_progress");
    // The number of polls is fixed here for this generation, whereas m_generationFails is read
    // only when the generation ends and can still be changed until then.
    note->pollsLeft = m_generationPolls;
    note->updatedAt = now();
    // Built after the changes above, so the session inside the answer already shows in_progress.
    // The same data is stored under the key for repeats.
    const Json data = {{"status", "in_progress"}, {"session", note->session(now())}};
    note->generations.insert(*key, data);
    return success(202, data);
}

// Stages a conversion by freezing the note and giving it a deadline. The grace is granted once:
// the same key gets the original deadline back, and another key is refused while the first one
// stands.
ContractReply TransientContract::beginGrace(const ContractRequest &request)
{
    Note *note = nullptr;
    if (auto refused = refuse(request, note))
        return *refused;
    const std::optional<QString> key = nonBlankIn(*request.objectBody(), "idempotencyKey");
    if (!key)
        return failure(400, "TRANSIENT_REQUEST_INVALID", "An idempotency key is required");
    if (!note->hasUsableDraft() || note->isConverted)
        return failure(409, "TRANSIENT_CONVERSION_UNAVAILABLE", "Only a generated draft can be converted.");
    if (note->graceKey && note->graceKey != key)
        return failure(409, "TRANSIENT_CONVERSION_GRACE_ACTIVE", "A conversion is already staged.");
    if (!note->graceKey) {
        note->graceKey = key;
        note->lifecycleState = QStringLiteral("conversion_staged");
        note->contentFrozen = true;
        // This can lengthen the note's life. If it has less time left than the grace lasts, the
        // new deadline becomes its effective expiry; if it has more, expiresAt still decides.
        note->conversionDeadlineAt = now().addSecs(conversionGraceSeconds);
        note->version += 1;
    }
    return success(200, {{"session", note->session(now())},
                         {"deadline", instant(*note->conversionDeadlineAt)},
                         {"gracePeriodSeconds", conversionGraceSeconds},
                         {"nonRenewable", true}});
}

// Makes the conversion for either an existing or a new patient. Staging with beginGrace() is not
// required first: a usable draft that has not been converted is enough.
ContractReply TransientContract::convert(const ContractRequest &request)
{
    Note *note = nullptr;
    if (auto refused = refuse(request, note))
        return *refused;
    const Json body = *request.objectBody();
    const std::optional<QString> key = nonBlankIn(body, "idempotencyKey");
    if (!key)
        return failure(400, "TRANSIENT_REQUEST_INVALID", "An idempotency key is required");
    // The same key hands back the conversion it made, with or without the
    // patient named again: a lost answer is recovered this way.
    if (note->conversions.contains(*key))
        return success(200, note->conversions.value(*key));
    const std::optional<QString> patientId = nonBlankIn(body, "patientId");
    const bool newPatient =
        body.contains("newPatient") && body.at("newPatient").is_object() && !body.at("newPatient").empty();
    // True when both are given or neither is, so exactly one must be named. An empty newPatient
    // object counts as not given. A request with only a key is a search for an earlier conversion,
    // hence the 404.
    if (patientId.has_value() == newPatient)
        return failure(404, "TRANSIENT_CONVERSION_NOT_FOUND", "No conversion was made under this key.");
    if (!note->hasUsableDraft() || note->isConverted)
        return failure(409, "TRANSIENT_CONVERSION_UNAVAILABLE", "Only a generated draft can be converted.");
    // This fixed id lets a test provoke the refusal. It is checked before a number is drawn and
    // before the note changes, so the same note can then be converted for another patient.
    if (patientId == u"patient-restricted")
        return failure(403, "TRANSIENT_PATIENT_WRITE_RESTRICTED",
                       "This patient is available for viewing only.");
    // One number serves all the ids of a conversion: 7 gives note-conv-0007, enc-conv-0007 and,
    // for a new patient, patient-new-7.
    const int number = m_nextConversion++;
    const QString patient = patientId.value_or(QStringLiteral("patient-new-%1").arg(number));
    note->isConverted = true;
    note->contentFrozen = true;
    note->lifecycleState = QStringLiteral("converted");
    note->convertedToNoteId = QStringLiteral("note-conv-%1").arg(number, 4, 10, QLatin1Char('0'));
    note->version += 1;
    note->updatedAt = now();
    const Json data = {
        {"session", note->session(now())},
        {"noteId", utf8(*note->convertedToNoteId)},
        {"patientId", utf8(patient)},
        {"encounterId", utf8(QStringLiteral("enc-conv-%1").arg(number, 4, 10, QLatin1Char('0')))}};
    // Stored with the session as it is now, so a repeat under this key returns the same ids and
    // the same session, with 200 in place of 201.
    note->conversions.insert(*key, data);
    return success(201, data);
}

namespace {

// Leaves out the link itself. createShare() adds shareUrl to its own answer, so a client sees the
// address only when the share is made and not when it lists shares.
Json shareJson(const QString &id, const QDateTime &createdAt, const QDateTime &expiresAt,
               const std::optional<QDateTime> &revokedAt)
{
    return {{"shareId", id.toStdString()},
            {"createdAt", instant(createdAt)},
            {"expiresAt", instant(expiresAt)},
            {"revokedAt", optionalInstant(revokedAt)}};
}

} // namespace

ContractReply TransientContract::listShares(const ContractRequest &request)
{
    Note *note = nullptr;
    if (auto refused = refuse(request, note))
        return *refused;
    const bool includeRevoked = request.queryValue("includeRevoked") == QStringLiteral("1");
    Json shares = Json::array();
    for (const Share &share : note->shares) {
        // Only revocation hides a share; one whose time has run out is still listed, and the
        // client has to compare expiresAt itself.
        if (includeRevoked || !share.revokedAt)
            shares.push_back(shareJson(share.id, share.createdAt, share.expiresAt, share.revokedAt));
    }
    return success(200, {{"shares", std::move(shares)}});
}

ContractReply TransientContract::createShare(const ContractRequest &request)
{
    Note *note = nullptr;
    if (auto refused = refuse(request, note))
        return *refused;
    // The draft must be usable at this moment: if an update has cleared its text, no new share can
    // be made.
    if (!note->hasUsableDraft())
        return failure(409, "TRANSIENT_SHARE_REQUIRES_DRAFT", "Generate a draft before sharing it.");
    Share share;
    share.id = QStringLiteral("share-%1").arg(m_nextShare++, 4, 10, QLatin1Char('0'));
    share.createdAt = now();
    // A link never outlives its note.
    share.expiresAt = std::min(share.createdAt.addSecs(shareLifetimeSeconds),
                               note->effectiveExpiresAt().value_or(note->expiresAt));
    note->shares.push_back(share);
    Json data = shareJson(share.id, share.createdAt, share.expiresAt, share.revokedAt);
    data["shareUrl"] = utf8(QStringLiteral("https://share.nolderparvex.test/t/") + share.id);
    return success(201, std::move(data));
}

ContractReply TransientContract::revokeShare(const ContractRequest &request)
{
    Note *note = nullptr;
    if (auto refused = refuse(request, note))
        return *refused;
    const QString id = request.pathParameter("shareId");
    const auto share =
        std::find_if(note->shares.begin(), note->shares.end(), [&](const Share &s) { return s.id == id; });
    if (share == note->shares.end())
        return failure(404, "TRANSIENT_SHARE_NOT_FOUND", "Share link not found");
    // Revoking again succeeds and keeps the first time. The share stays in the note, so
    // includeRevoked can still show it.
    if (!share->revokedAt)
        share->revokedAt = now();
    return success(200, shareJson(share->id, share->createdAt, share->expiresAt, share->revokedAt));
}

// --- Installation ----------------------------------------------------------------

void TransientContract::install(ContractBackend &backend)
{
    // The routes hold a weak pointer, so the backend does not keep the contract alive and a
    // request after its end gets 503. The contract must be owned by a shared_ptr when this runs;
    // otherwise lock() fails each time. During a request the locked pointer keeps it alive.
    const std::weak_ptr<TransientContract> weak = weak_from_this();
    const auto bind = [weak](ContractReply (TransientContract::*handler)(const ContractRequest &)) {
        return [weak, handler](const ContractRequest &request) {
            const auto self = weak.lock();
            return self ? (self.get()->*handler)(request) : ContractReply::json(503, {{"error", "gone"}});
        };
    };
    // The names in braces must match those that refuse() and the handlers ask for. With sessionId
    // renamed here, refuse() would take a note route for one without a note and leave the pointer
    // null.
    const QString note = kNotes + QStringLiteral("/{sessionId}");
    const QString window = note + QStringLiteral("/stream-windows/{streamSessionId}");
    backend.route("GET", kNotes, bind(&TransientContract::list));
    backend.route("POST", kNotes, bind(&TransientContract::create));
    backend.route("GET", note, bind(&TransientContract::read));
    backend.route("PATCH", note, bind(&TransientContract::update));
    backend.route("DELETE", note, bind(&TransientContract::remove));
    backend.route("POST", note + QStringLiteral("/stream-windows"), bind(&TransientContract::issueWindow));
    backend.route("POST", window + QStringLiteral("/segments"), bind(&TransientContract::appendSegments));
    backend.route("POST", window + QStringLiteral("/close"), bind(&TransientContract::closeWindow));
    backend.route("POST", note + QStringLiteral("/generate"), bind(&TransientContract::generate));
    backend.route("POST", note + QStringLiteral("/conversion-grace"), bind(&TransientContract::beginGrace));
    backend.route("POST", note + QStringLiteral("/convert"), bind(&TransientContract::convert));
    backend.route("GET", note + QStringLiteral("/shares"), bind(&TransientContract::listShares));
    backend.route("POST", note + QStringLiteral("/share"), bind(&TransientContract::createShare));
    backend.route("DELETE", note + QStringLiteral("/share/{shareId}"), bind(&TransientContract::revokeShare));
}

namespace {

// The faults of the transient routes: the common ones, and what a proxy in
// front of the API does (an HTML error page) and a server that sends its
// head and then nothing.
std::optional<ContractFault> transientFault(const Json &body)
{
    // A missing kind counts as "reply", and one that is not a string becomes empty; both go on to
    // controlFault().
    const std::string kind = body.value("kind", Json("reply")).is_string()
                                 ? body.value("kind", Json("reply")).get<std::string>()
                                 : std::string();
    if (kind == "html") {
        const Json status = body.value("status", Json(502));
        // The page stands for an error, so only statuses 400 to 599 are taken; another value
        // yields no fault.
        if (!status.is_number_integer() || status.get<int>() < 400 || status.get<int>() > 599)
            return std::nullopt;
        return ContractFault::answer(
            ContractReply::text(status.get<int>(),
                                "<html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway</h1>"
                                "<p>The upstream server did not answer.</p></body></html>",
                                "text/html"));
    }
    if (kind == "stall")
        return ContractFault::stalledBody(0);
    return controlFault(body);
}

} // namespace

void TransientContract::installControlRoutes(ContractBackend &backend)
{
    // A strong pointer, unlike in install(): the contract lives at least as long as these routes
    // do. shared_from_this() throws if no shared_ptr owns the contract.
    const auto self = shared_from_this();
    backend.route(
        "POST", QStringLiteral("/contract-control/transient-notes"), [self](const ContractRequest &request) {
            const auto body = request.objectBody();
            if (!body || !body->contains("sessions") || !body->at("sessions").is_array())
                return ContractReply::json(400, {{"error", "the body must be {\"sessions\": [...]}"}});
            // Replaces the current notes instead of adding to them. The count in the answer is
            // that of the items sent, including those kept as strays.
            self->setSessions(body->at("sessions"));
            return ContractReply::json(200, {{"sessions", body->at("sessions").size()}});
        });
    backend.route("GET", QStringLiteral("/contract-control/transient/reads"),
                  [self](const ContractRequest &) {
                      return ContractReply::json(200, {{"listReads", self->listReads()}});
                  });
    backend.route("POST", QStringLiteral("/contract-control/transient/mode"),
                  [self](const ContractRequest &request) {
                      const auto body = request.objectBody();
                      if (!body || !body->contains("enabled") || !body->at("enabled").is_boolean())
                          return controlRefusal("the body must be {\"enabled\": true | false}");
                      const bool enabled = body->at("enabled").get<bool>();
                      // Without a switch set, the request changes nothing but still answers 200
                      // with the value that was sent.
                      if (self->m_modeSwitch)
                          self->m_modeSwitch(enabled);
                      return ContractReply::json(200, {{"enabled", enabled}});
                  });
    backend.route("POST", QStringLiteral("/contract-control/transient/policy"),
                  [self](const ContractRequest &request) {
                      const auto body = request.objectBody();
                      const auto policy = body ? stringIn(*body, "contentPolicyVersion") : std::nullopt;
                      // Checked here because contractOf() would quietly treat a misspelt policy as
                      // the one without PHI.
                      if (!policy || (*policy != u"deidentified-v1" && *policy != u"aws-phi-v1"))
                          return controlRefusal("the body must name \"deidentified-v1\" or \"aws-phi-v1\"");
                      self->setNewNotePolicy(*policy);
                      return ContractReply::json(200, {{"contentPolicyVersion", utf8(*policy)}});
                  });
    backend.route("POST", QStringLiteral("/contract-control/transient/generation"),
                  [self](const ContractRequest &request) {
                      const auto body = request.objectBody();
                      if (!body)
                          return controlRefusal("the body must be {\"polls\": 0..90, \"fails\": bool}");
                      // A missing field keeps its current value, so {"fails": true} leaves the
                      // polls alone. Both are checked before either is set, so a refused request
                      // changes nothing.
                      const Json polls = body->value("polls", Json(self->m_generationPolls));
                      const Json fails = body->value("fails", Json(self->m_generationFails));
                      if (!polls.is_number_integer() || polls.get<int>() < 0 || polls.get<int>() > 90
                          || !fails.is_boolean())
                          return controlRefusal("the body must be {\"polls\": 0..90, \"fails\": bool}");
                      self->setGenerationPolls(polls.get<int>());
                      self->setGenerationFails(fails.get<bool>());
                      return ContractReply::json(200, {{"polls", polls}, {"fails", fails}});
                  });
    installFaultControl(backend, QStringLiteral("/contract-control/transient"), {kNotes}, transientFault);
}

// Starts with the demo sessions and binds the API routes only; the control routes need a separate
// call of installControlRoutes(). Keep the returned pointer: the API routes do not own the
// contract, and they answer 503 once it is gone.
std::shared_ptr<TransientContract> installTransientContract(ContractBackend &backend)
{
    auto contract = std::make_shared<TransientContract>();
    contract->setSessions(TransientContract::demoSessions(now()));
    contract->install(backend);
    return contract;
}

} // namespace np::test
