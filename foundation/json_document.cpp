/*
 * Parses JSON bytes into an ordered document under limits on size, depth and root type, and
 * refuses repeated keys. The work is done in read: it checks the size, lets nlohmann's SAX parser
 * drive StrictDomBuilder, and reports the result as an Outcome. The builder keeps a stack of open
 * containers and adds new values to the innermost one. The public functions differ in how they
 * report a refusal: parseJsonDocument throws a FormatException, tryParseJsonDocument returns
 * nullopt.
 */
#include "foundation/json_document.h"

#include "foundation/format_exception.h"

#include <QString>

#include <unordered_set>
#include <vector>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;

// Builds the document like nlohmann's own DOM parser, but refuses depth beyond
// the limit and repeated keys while parsing: a repeated key would let two
// readers of the same bytes see different values.
class StrictDomBuilder {
public:
    explicit StrictDomBuilder(int maxDepth)
        : m_maxDepth(maxDepth)
    {
    }

    // A callback stops the parser by returning false, which carries no reason; the reason is kept
    // here for read to translate.
    enum class Failure { None, Syntax, Depth, DuplicateKey, Binary };

    Json root;
    Failure failure = Failure::None;
    std::size_t failurePosition = 0;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t &) { return put(Json(value)); }
    bool string(Json::string_t &value) { return put(Json(std::move(value))); }
    bool binary(Json::binary_t &) { return fail(Failure::Binary); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // Runs inside an object, so a frame is open. The key is stored at once with a null value, and
    // m_pending points at that slot until place fills it.
    bool key(Json::string_t &name)
    {
        Frame &frame = m_frames.back();
        auto &object = frame.value->get_ref<Json::object_t &>();
        // Small objects are searched directly; wide ones get a key set, so an
        // object with many keys costs linear time instead of quadratic.
        constexpr std::size_t directSearchLimit = 16;
        if (object.size() < directSearchLimit) {
            for (const auto &entry : object) {
                if (entry.first == name)
                    return fail(Failure::DuplicateKey);
            }
        } else {
            // Reached first with the 17th key: the 16 already stored are copied in once, and later
            // keys are added by the insert below.
            if (frame.keys.empty()) {
                for (const auto &entry : object)
                    frame.keys.insert(entry.first);
            }
            if (!frame.keys.insert(name).second)
                return fail(Failure::DuplicateKey);
        }
        // Appended without the ordered map's own linear search; uniqueness is checked above.
        object.Json::object_t::Container::emplace_back(std::move(name), nullptr);
        // Taken after the append, which may have moved the entries.
        m_pending = &object.back().second;
        return true;
    }

    bool parse_error(std::size_t position, const std::string &, const nlohmann::detail::exception &)
    {
        failurePosition = position;
        return fail(Failure::Syntax);
    }

private:
    struct Frame {
        // Points into the tree under root, which owns the container.
        Json *value;
        std::unordered_set<std::string> keys;
    };

    bool fail(Failure reason)
    {
        // The first reason wins over any reported after it.
        if (failure == Failure::None)
            failure = reason;
        return false;
    }

    // A value goes to one of three places: the root when no container is open, the end of an open
    // array, or the slot its key reserved. The returned address is what open stores in the new
    // frame.
    Json *place(Json &&value)
    {
        if (m_frames.empty()) {
            root = std::move(value);
            return &root;
        }
        Json *parent = m_frames.back().value;
        if (parent->is_array()) {
            auto &array = parent->get_ref<Json::array_t &>();
            array.push_back(std::move(value));
            return &array.back();
        }
        *m_pending = std::move(value);
        return m_pending;
    }

    bool put(Json &&value)
    {
        place(std::move(value));
        return true;
    }

    bool open(Json &&container)
    {
        // Counts containers, not scalars: with a limit of 1, [] passes and the inner array of [[]]
        // is refused.
        if (int(m_frames.size()) >= m_maxDepth)
            return fail(Failure::Depth);
        // The parent's storage cannot move while this child is open: nothing else
        // is added to the parent until the child closes.
        m_frames.push_back(Frame{place(std::move(container)), {}});
        return true;
    }

    bool close()
    {
        m_frames.pop_back();
        return true;
    }

    int m_maxDepth;
    std::vector<Frame> m_frames;
    Json *m_pending = nullptr;
};

enum class Refusal { None, Size, Depth, DuplicateKey, Syntax, Invalid, Root };

struct Outcome {
    Refusal refusal = Refusal::None;
    std::size_t position = 0;
    Json document;
};

Outcome read(QByteArrayView bytes, const JsonDocumentLimits &limits)
{
    Outcome outcome;
    // Tested before parsing, so an oversized input costs no parsing. A limit of zero or less
    // refuses even empty input.
    if (limits.maxBytes <= 0 || bytes.size() > limits.maxBytes) {
        outcome.refusal = Refusal::Size;
        return outcome;
    }
    StrictDomBuilder builder(limits.maxDepth);
    const auto *begin = reinterpret_cast<const char *>(bytes.data());
    bool ok = false;
    try {
        // The final true makes the parser strict: anything but whitespace after the value is an
        // error.
        ok = Json::sax_parse(begin, begin + bytes.size(), &builder, nlohmann::json::input_format_t::json,
                             true);
    } catch (const nlohmann::json::exception &) {
        // Never the library's message: it quotes the last token it read.
        ok = false;
    }
    if (!ok) {
        switch (builder.failure) {
        case StrictDomBuilder::Failure::Depth:
            outcome.refusal = Refusal::Depth;
            break;
        case StrictDomBuilder::Failure::DuplicateKey:
            outcome.refusal = Refusal::DuplicateKey;
            break;
        case StrictDomBuilder::Failure::Syntax:
            outcome.refusal = Refusal::Syntax;
            outcome.position = builder.failurePosition;
            break;
        // Covers binary values and a library exception that left no reason in the builder.
        default:
            outcome.refusal = Refusal::Invalid;
            break;
        }
        return outcome;
    }
    // Checked last, so malformed text is reported as such even when it does not start with an
    // object.
    if (limits.root == JsonRoot::Object && !builder.root.is_object()) {
        outcome.refusal = Refusal::Root;
        return outcome;
    }
    outcome.document = std::move(builder.root);
    return outcome;
}

} // namespace

nlohmann::ordered_json parseJsonDocument(QByteArrayView bytes, const JsonDocumentLimits &limits)
{
    Outcome outcome = read(bytes, limits);
    switch (outcome.refusal) {
    case Refusal::None:
        // A member of a local is not moved implicitly, so without std::move the whole tree would
        // be copied.
        return std::move(outcome.document);
    case Refusal::Size:
        throw FormatException(u"document exceeds %1 bytes"_s.arg(limits.maxBytes));
    case Refusal::Depth:
        throw FormatException(u"document nests deeper than %1 levels"_s.arg(limits.maxDepth));
    case Refusal::DuplicateKey:
        throw FormatException(u"document repeats a key"_s);
    case Refusal::Syntax:
        throw FormatException(u"document is not valid JSON (byte %1)"_s.arg(outcome.position));
    // Leaves the switch for the general message at the end.
    case Refusal::Invalid:
        break;
    case Refusal::Root:
        throw FormatException(u"document is not a JSON object"_s);
    }
    throw FormatException(u"document is not valid JSON"_s);
}

nlohmann::ordered_json parseJsonDocument(QByteArrayView bytes, qsizetype maxBytes)
{
    // Limits other than the size keep their defaults.
    return parseJsonDocument(bytes, JsonDocumentLimits{.maxBytes = maxBytes});
}

std::optional<nlohmann::ordered_json> tryParseJsonDocument(QByteArrayView bytes,
                                                           const JsonDocumentLimits &limits)
{
    Outcome outcome = read(bytes, limits);
    if (outcome.refusal != Refusal::None)
        return std::nullopt;
    return std::move(outcome.document);
}

} // namespace np
