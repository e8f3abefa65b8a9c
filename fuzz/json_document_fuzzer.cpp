// The bounded reader that every JSON document from outside goes through.

#include "foundation/format_exception.h"
#include "foundation/json_document.h"
#include "fuzz/reader_fuzzing.h"

#include <string>
#include <utility>
#include <vector>

using namespace np;
using namespace np::fuzzing;

namespace {

// The same bytes are parsed several times under different limits, and the outcomes must agree with
// each other. The first parse, with any root allowed, is the reference; the depth and size limits
// are then set from what that document really uses, so that each is tried right at its edge.
constexpr char kReader[] = "parseJsonDocument";
using Json = nlohmann::ordered_json;

// Nested objects and arrays, the outermost counting as 1; counted without
// recursion, as the reader promises that nothing needs it.
int depthOf(const Json &root)
{
    int deepest = 0;
    // Holds pointers into root, each with its depth. For {"a":[1]} the object counts 1 and the
    // array 2; the number is taken off at depth 3 but skipped, so the result is 2. A bare scalar
    // gives 0.
    std::vector<std::pair<const Json *, int>> pending{{&root, 1}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured())
            continue;
        deepest = std::max(deepest, depth);
        for (const Json &child : *value)
            pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

bool throws(QByteArrayView bytes, const JsonDocumentLimits &limits)
{
    try {
        (void)parseJsonDocument(bytes, limits);
    } catch (const FormatException &) {
        return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(data, qsizetype(size));
    JsonDocumentLimits any{.maxBytes = 2 * 1024 * 1024, .root = JsonRoot::Any};
    const auto parsed = tryParseJsonDocument(bytes, any);
    // Equal values mean that both forms refused or both accepted: one side says "threw", the other
    // "has a value".
    if (throws(bytes, any) == parsed.has_value())
        fail(kReader, "the throwing and the quiet form disagree");
    JsonDocumentLimits object = any;
    object.root = JsonRoot::Object;
    if (tryParseJsonDocument(bytes, object).has_value() != (parsed && parsed->is_object()))
        fail(kReader, "the object form does not take exactly the objects");
    if (!parsed)
        return 0;

    const int depth = depthOf(*parsed);
    if (depth > any.maxDepth)
        fail(kReader, "a document deeper than the limit was taken");
    // A scalar root has depth 0, which leaves no smaller limit to try.
    if (depth > 0) {
        JsonDocumentLimits tight = any;
        tight.maxDepth = depth;
        if (!tryParseJsonDocument(bytes, tight))
            fail(kReader, "a document at the depth limit was refused");
        // For a plain [] the depth is 1, so this limit is 0 and even the empty array must be
        // refused.
        tight.maxDepth = depth - 1;
        if (tryParseJsonDocument(bytes, tight))
            fail(kReader, "a document beyond the depth limit was taken");
    }
    JsonDocumentLimits small = any;
    small.maxBytes = qsizetype(size) - 1;
    // The size test comes first, as an empty input would make the limit -1.
    if (size > 0 && tryParseJsonDocument(bytes, small))
        fail(kReader, "a document beyond the size limit was taken");

    // What the reader took reads back the same from its written form.
    const std::string written = parsed->dump();
    const auto again = tryParseJsonDocument(QByteArrayView(written.data(), qsizetype(written.size())), any);
    if (!again || *again != *parsed)
        fail(kReader, "the written form does not read back: " + written);
    return 0;
}
