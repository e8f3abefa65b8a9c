// Coding operations: the request body the server recognizes repeats by.

#include "app/workspace/coding_operation.h"
#include "foundation/identifiers.h"
#include "tests/support/coding_documents.h"
#include "tests/workspace/coding_test_support.h"

#include <gtest/gtest.h>

namespace np {
namespace {

using Json = nlohmann::ordered_json;
using testing::codingHashOf;
using testing::codingWorkspaceJson;
using testing::refusalOf;

// One row of the table: the action and the state of the record go in, and the complete request
// text comes out. The text is compared as a string and not as parsed JSON, so key order, spacing
// and the encoding of non-ASCII characters all count.
struct BodyCase {
    const char *name;
    Json action;
    bool withRecord;
    std::string body;
};

// Has to equal the source fingerprint in the default document of codingWorkspaceJson(), because
// the expected bodies carry it as expectedSourceFingerprint.
const std::string kHash = codingHashOf('b');

class CodingOperationBodies : public ::testing::TestWithParam<BodyCase> {};

// Builds the workspace from JSON, makes an operation from it and checks both the finished text and
// the accessors that repeat parts of it.
TEST_P(CodingOperationBodies, AreTheExactTextSent)
{
    const BodyCase &c = GetParam();
    Json doc = codingWorkspaceJson();
    // Turns the default document into one that was never coded. The operation then expects version
    // 0 and a null coding revision id, where the full document gives 3 and coding-revision-3.
    if (!c.withRecord) {
        doc.erase("coding");
        doc["requiresSynchronization"] = true;
    }
    const CanonicalCodingWorkspace record = CanonicalCodingWorkspace::fromJson(doc);
    // This id has an underscore, a dot, a colon and a hyphen, all of which must be accepted,
    // unlike the slash refused further down.
    const CanonicalCodingOperation operation(c.action, record, u"op_1.a:b-c"_qs);
    EXPECT_EQ(operation.body().toStdString(), c.body);
    EXPECT_EQ(operation.noteId(), u"note-1");
    EXPECT_EQ(operation.operationId(), u"op_1.a:b-c");
    EXPECT_EQ(operation.expectedCodingVersion(), c.withRecord ? 3 : 0);
}

// Adjacent raw strings join before the + is applied, so each body is a single line with the hash
// set in. The blanks around 99214 stay in the expected text because the code is sent untrimmed.
// Case names become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, CodingOperationBodies,
    ::testing::Values(
        BodyCase{
            "Synchronize",
            {{"type", "synchronize"}},
            true,
            R"({"operationId":"op_1.a:b-c","expectedNoteVersion":5,"expectedMasterRevisionId":"revision-5",)"
            R"("expectedSourceFingerprint":")"
                + kHash
                + R"(","expectedCodingRevisionId":"coding-revision-3",)"
                  R"("expectedCodingVersion":3,"action":{"type":"synchronize"}})"},
        BodyCase{
            "FirstSynchronizeWithoutRecord",
            {{"type", "synchronize"}},
            false,
            R"({"operationId":"op_1.a:b-c","expectedNoteVersion":5,"expectedMasterRevisionId":"revision-5",)"
            R"("expectedSourceFingerprint":")"
                + kHash
                + R"(","expectedCodingRevisionId":null,)"
                  R"("expectedCodingVersion":0,"action":{"type":"synchronize"}})"},
        BodyCase{
            "CatalogSelection",
            {{"type", "catalog_selection"}, {"family", "cpt"}, {"itemId", "item-1"}, {"code", " 99214 "}},
            true,
            R"({"operationId":"op_1.a:b-c","expectedNoteVersion":5,"expectedMasterRevisionId":"revision-5",)"
            R"("expectedSourceFingerprint":")"
                + kHash
                + R"(","expectedCodingRevisionId":"coding-revision-3",)"
                  R"("expectedCodingVersion":3,"action":{"type":"catalog_selection","family":"cpt",)"
                  R"("itemId":"item-1","code":" 99214 "}})"},
        BodyCase{
            "ReopenedKeepsNonAsciiAsIs",
            {{"type", "reopened"}, {"family", "icd10cm"}, {"note", "Ärztin"}},
            true,
            R"({"operationId":"op_1.a:b-c","expectedNoteVersion":5,"expectedMasterRevisionId":"revision-5",)"
            R"("expectedSourceFingerprint":")"
                + kHash
                + R"(","expectedCodingRevisionId":"coding-revision-3",)"
                  R"("expectedCodingVersion":3,"action":{"type":"reopened","family":"icd10cm","note":"Ärztin"}})"}),
    [](const ::testing::TestParamInfo<BodyCase> &info) { return std::string(info.param.name); });

TEST(CodingOperations, RefuseOperationIdsThatAreNoCodingIdentifiers)
{
    const CanonicalCodingWorkspace record = CanonicalCodingWorkspace::fromJson(codingWorkspaceJson());
    const Json action{{"type", "synchronize"}};
    // The slash is refused with a different message from the blank id and the id of 161
    // characters, so the expected texts also show which check refused.
    EXPECT_EQ(refusalOf([&] { CanonicalCodingOperation(action, record, u"op/1"_qs); }),
              "Invalid coding identifier");
    EXPECT_EQ(refusalOf([&] { CanonicalCodingOperation(action, record, u" "_qs); }),
              "Invalid coding response");
    EXPECT_EQ(refusalOf([&] { CanonicalCodingOperation(action, record, QString(161, u'a')); }),
              "Invalid coding response");
    // The client's own ids, 24 random bytes in unpadded base64url, always pass.
    const QString id = newClientOperationId();
    // 24 bytes are 192 bits, which at 6 bits a character make 32 characters with no padding
    // needed, well below the refused length.
    const CanonicalCodingOperation operation(action, record, id);
    EXPECT_EQ(operation.operationId(), id);
    // The printed form is the type name alone, so neither the id nor the action appears in it.
    EXPECT_EQ(operation.toString(), u"CanonicalCodingOperation");
    // Every attempt sends the text made once.
    const CanonicalCodingOperation again = operation;
    EXPECT_EQ(again.body(), operation.body());
}

} // namespace
} // namespace np
