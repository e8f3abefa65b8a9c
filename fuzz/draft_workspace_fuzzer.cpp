// The draft workspace document: every load, save and signature reply of a
// note. Besides not crashing, an accepted draft must cover exactly the paths
// of its master note and keep the promises its record makes.

#include "app/workspace/draft_workspace.h"
#include "foundation/debug_print.h"
#include "foundation/identifiers.h"
#include "fuzz/reader_fuzzing.h"

#include <QSet>

using namespace np;
using namespace np::fuzzing;

namespace {

// One parsed document serves twice here: fromJson builds the draft from it, and check holds the
// draft against paths that masterNotePaths reads from the raw JSON, so the two sides are worked
// out independently. Input that parseJson does not take ends the run before either step.
constexpr char kReader[] = "CanonicalDraftWorkspace::fromJson";

// The master note's paths, worked out from the document itself.
QSet<QString> masterNotePaths(const nlohmann::ordered_json &document)
{
    // On a missing key at throws, while operator[] on a const document would be undefined
    // behaviour.
    const auto &masterNote = document.at("revision").at("masterNote");
    QSet<QString> paths;
    for (const auto &section : masterNote.at("sections").items())
        paths.insert(QStringLiteral("sections.") + QString::fromStdString(section.key()));
    for (const auto &module : masterNote.at("modules").items()) {
        // Module "exam" with item "heart" gives modules.exam.heart; a module without items adds no
        // path. Both keys go into one arg call, so a key that itself contains %2 stays plain text.
        for (const auto &item : module.value().items())
            paths.insert(QStringLiteral("modules.%1.%2")
                             .arg(QString::fromStdString(module.key()), QString::fromStdString(item.key())));
    }
    return paths;
}

void check(const nlohmann::ordered_json &document, const CanonicalDraftWorkspace &draft)
{
    QSet<QString> fieldPaths;
    for (const CanonicalClinicalField &field : draft.fields())
        fieldPaths.insert(field.path);
    // The set drops duplicates, so three fields of which two share a path give 2 against 3. The
    // comparison of sets below could not see that.
    if (draft.fields().isEmpty() || fieldPaths.size() != draft.fields().size())
        fail(kReader, "no fields, or a path twice");
    if (fieldPaths != masterNotePaths(document))
        fail(kReader, "fields that do not cover exactly the master note's paths");
    if (draft.noteVersion() < 1 || !isSha256Hex(draft.contentFingerprint()))
        fail(kReader, "a note version or fingerprint outside the contract");
    // Checked one way only: an incomplete draft may still have an empty list of missing items.
    if (draft.completeForSignOff() && !draft.missingSignOffItems().isEmpty())
        fail(kReader, "complete with missing items");
    if (draft.signatureAppearance() && !draft.isSigned())
        fail(kReader, "a signature on an unsigned note");
    if (draft.addendum() && draft.addendum()->targetNoteId() == draft.noteId())
        fail(kReader, "an addendum of itself");
    if (draft.upgradeProfile()
        && (!draft.availableProfiles().contains(*draft.upgradeProfile())
            || draft.upgradeProfile()->sameTemplate(draft.profile())))
        fail(kReader, "an upgrade that is no other available profile");
    if (draft.importReview()) {
        if (draft.captureMode() != QStringLiteral("transient_conversion") || draft.completeForSignOff())
            fail(kReader, "passages to place on a note that cannot have them");
        for (const CanonicalImportBlock &block : draft.importReview()->blocks()) {
            // A block with no paths passes; each path it does name must be one of the draft's own.
            for (const QString &path : block.fieldPaths) {
                if (!fieldPaths.contains(path))
                    fail(kReader, "a passage placed outside the fields");
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Being static, this installs the empty hook once, before the first draft is read, and later
    // inputs keep it.
    static const DebugPrintHook quiet = setDebugPrintHook([](const QString &) {});
    const auto document = parseJson(data, size);
    if (!document)
        return 0;
    runReader(kReader, FormatError, [&] { check(*document, CanonicalDraftWorkspace::fromJson(*document)); });
    return 0;
}
