// A page of addendum targets: the candidate notes an addendum may amend.
// Besides not crashing, an accepted page keeps its own promises.

#include "app/workspace/addendum_targets.h"
#include "foundation/debug_print.h"
#include "foundation/identifiers.h"
#include "fuzz/reader_fuzzing.h"

#include <QSet>

using namespace np;
using namespace np::fuzzing;

namespace {

constexpr char kReader[] = "CanonicalAddendumTargetsPage::fromJson";

// Checks rules that tie the fields of an accepted page together, which reading each field by
// itself would not show.
void check(const CanonicalAddendumTargetsPage &page)
{
    if (!isValidIdentifier(page.noteId()) || !isValidIdentifier(page.patientId())
        || !isValidIdentifier(page.organizationId()))
        fail(kReader, "an id outside the identifier rule");
    if (page.notes().size() > CanonicalAddendumTargetsPage::maxNotes)
        fail(kReader, "more notes than a page holds");
    // An empty page without a cursor passes, since a note may have no targets.
    if (page.nextCursor() && page.notes().isEmpty())
        fail(kReader, "a cursor after an empty page");
    // Writing the instant as text and parsing it again must give an equal value, so no precision
    // may be lost on the way.
    if (CanonicalInstant::parse(page.asOf().toText()) != page.asOf())
        fail(kReader, "an instant that does not read back");
    QSet<QString> ids;
    for (const CanonicalAddendumTarget &note : page.notes()) {
        // The set holds the ids seen so far on this page, so the second occurrence is the one
        // reported.
        if (note.noteId() == page.noteId() || ids.contains(note.noteId()))
            fail(kReader, "the page's own note or a note twice");
        ids.insert(note.noteId());
        // A note signed or documented exactly at asOf still passes; only a later one is reported.
        if (note.signedAt() > page.asOf() || note.documentedAt() > page.asOf())
            fail(kReader, "a note from after the snapshot");
        // Blankness is judged on the trimmed title, length on the title as kept, so outer spaces
        // count.
        if (note.title().trimmed().isEmpty() || note.title().size() > CanonicalAddendumTarget::maxTitleLength)
            fail(kReader, "a title outside its bounds");
        if (note.familyVersion() && *note.familyVersion() < 1)
            fail(kReader, "a family version below 1");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The static initialiser runs on the first input only, so the hook that discards debug text is
    // installed once.
    static const DebugPrintHook quiet = setDebugPrintHook([](const QString &) {});
    const auto document = parseJson(data, size);
    if (!document)
        return 0;
    runReader(kReader, FormatError, [&] { check(CanonicalAddendumTargetsPage::fromJson(*document)); });
    return 0;
}
