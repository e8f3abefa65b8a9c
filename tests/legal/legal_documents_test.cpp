// The carried legal documents: how they load, which metadata wins, how their
// bodies are checked against their hashes, and when a status covers them.

#include "app/legal/bundled_asset_loader.h"
#include "app/legal/eula_service.h"
#include "app/legal/legal_document_exception.h"
#include "app/net/app_config.h"
#include "tests/legal/legal_test_support.h"
#include "tests/support/legal_contract.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace np {
namespace {

using namespace Qt::StringLiterals;
using Json = nlohmann::ordered_json;
using test::LegalDataFolder;
using test::runTask;

// SHA-256 of "abc", the standard's own example.
constexpr auto kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Runs the service on a temporary data folder that each test may alter. The data folder setting
// and the loader's cache are static and outlive a test, so both are reset on the way in and on the
// way out.
class LegalDocuments : public ::testing::Test {
protected:
    void SetUp() override { useDataDir(folder.path()); }
    void TearDown() override
    {
        AppConfig::setDataDir(QString());
        BundledAssetLoader::clearCache();
    }

    // Changing the folder isn't enough: the loader keeps texts it has read, so without clearing
    // the cache a test could still get documents from the previous folder.
    static void useDataDir(const QString &dir)
    {
        AppConfig::setDataDir(dir);
        BundledAssetLoader::clearCache();
    }

    QList<LegalDocumentAsset> load() { return runTask(service.loadBundledLegalDocuments()); }

    // The eula is third in the fixed order of terms, privacy policy, eula and Schedule A. value(2)
    // gives a default asset when the list is too short, so the size check fails without an
    // out-of-range access.
    LegalDocumentAsset loadEula()
    {
        const auto documents = load();
        EXPECT_EQ(documents.size(), 4);
        return documents.value(2);
    }

    // A status that lists exactly the documents as they load.
    LegalAcceptanceStatus coveringStatus()
    {
        // Call this before altering the folder if the status is to describe the original
        // documents. It loads through the cache and doesn't clear it.
        LegalAcceptanceStatus status;
        status.covered = true;
        for (const auto &document : load())
            status.currentDocuments.append(document.toAcceptanceDocument());
        return status;
    }

    bool covers(const LegalAcceptanceStatus &status)
    {
        // The status was usually built from cached texts. Clearing them makes the service read the
        // files again and notice what changed on disk since then.
        BundledAssetLoader::clearCache();
        return runTask(service.statusCoversBundledDocuments(status));
    }

    LegalDataFolder folder;
    test::RecordingPreferenceStore preferences;
    // Declared after preferences because it is constructed with it, and members are initialised in
    // declaration order.
    EulaService service{preferences};
};

// --- The documents the build ships ---------------------------------------------

TEST_F(LegalDocuments, ShippedDocumentsAreStampedAndMatchTheContractBackend)
{
    // Leaves the temporary folder set by SetUp() for the real assets. TearDown() undoes this as
    // well.
    useDataDir(QStringLiteral(NP_TEST_DATA_DIR));
    const auto documents = load();

    // Slug and title of each document, in the order in which the service must return them. The
    // loop compares by index, so a changed order fails too.
    const QStringList expected[] = {
        {u"terms-of-service"_s, u"Terms of Service"_s},
        {u"privacy-policy"_s, u"Privacy Policy"_s},
        {u"eula"_s, u"End User License Agreement"_s},
        {u"baa-schedule-a"_s, u"Schedule A Business Associate Agreement"_s},
    };
    ASSERT_EQ(documents.size(), 4);
    // The contract backend has its own list of documents. If slug, version or hash drifted from
    // the shipped files, the other legal tests would run against documents the application doesn't
    // carry.
    const auto served = test::LegalContract::carriedDocuments();
    ASSERT_EQ(served.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(documents[i].slug, expected[i][0]);
        EXPECT_EQ(documents[i].title, expected[i][1]);
        EXPECT_TRUE(documents[i].markdown.startsWith(u"<!-- legal-document-meta: "_s));
        EXPECT_EQ(documents[i].sha256.size(), 64);
        EXPECT_EQ(served[i].slug, documents[i].slug);
        EXPECT_EQ(served[i].version, documents[i].version);
        EXPECT_EQ(served[i].sha256, documents[i].sha256);
    }
    // The stamps hold: a status listing them covers them.
    EXPECT_TRUE(covers(coveringStatus()));

    // Reads the file directly to show that the eula call returns the whole text, including the
    // metadata header, and not just the body.
    QFile eula(QStringLiteral(NP_TEST_DATA_DIR "/assets/legal/eula.md"));
    ASSERT_TRUE(eula.open(QIODevice::ReadOnly));
    EXPECT_EQ(runTask(service.loadBundledEulaMarkdown()), QString::fromUtf8(eula.readAll()));
}

// --- Header and manifest ------------------------------------------------------------

struct MetadataCase {
    const char *name;
    QString eulaText;     // the whole file
    Json manifestVersion; // the manifest's "version" of the eula
    Json manifestSha256;  // the manifest's "sha256"
    QString expectedVersion;
    QString expectedSha256;
    // GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
    // object's raw bytes.
    friend void PrintTo(const MetadataCase &c, std::ostream *os) { *os << c.name; }
};

// As long as a real hash but different from kAbc, so the hash in the result shows whether it came
// from the header or the manifest.
const QString kManifestSha = QString(64, u'e');
const QString kAbc = QString::fromLatin1(kAbcDigest);

class Metadata : public LegalDocuments, public ::testing::WithParamInterface<MetadataCase> {};

// Sets the eula's header and manifest entry to different values and checks which of them the
// loaded asset carries. Loading doesn't compare the hash with the body: the cases that expect
// kManifestSha load although "abc" has another digest. That comparison belongs to the coverage
// check.
TEST_P(Metadata, HeaderWinsOverManifest)
{
    const auto &c = GetParam();
    folder.writeDocument(u"eula.md"_s, c.eulaText);
    folder.entry(u"eula"_s)["version"] = c.manifestVersion;
    folder.entry(u"eula"_s)["sha256"] = c.manifestSha256;
    folder.saveManifest();

    const LegalDocumentAsset eula = loadEula();
    EXPECT_EQ(eula.version, c.expectedVersion);
    EXPECT_EQ(eula.sha256, c.expectedSha256);
    // The text comes back as written, with its header and line ends, even where the header was
    // read loosely or ignored.
    EXPECT_EQ(eula.markdown, c.eulaText);
    EXPECT_EQ(eula.title, u"End User License Agreement"_s);
}

// Version and hash are chosen separately. A header with only a hash gives kAbc from the header and
// "m-1" from the manifest's " m-1 ", since values are trimmed and a blank one counts as absent.
// Hashes are lowered and the number 3 becomes "3". Blanks around the comment are tolerated, but a
// header that doesn't parse, has another name or starts on the second line is ignored as a whole,
// and both values then come from the manifest.
INSTANTIATE_TEST_SUITE_P(
    Cases, Metadata,
    ::testing::Values(
        MetadataCase{
            "HeaderHasBoth",
            u"<!-- legal-document-meta: {\"version\": \"h-1\", \"sha256\": \"%1\"} -->\n\nabc"_s.arg(kAbc),
            "m-1", kManifestSha.toStdString(), u"h-1"_s, kAbc},
        MetadataCase{"HeaderWithoutVersionTakesTheManifests",
                     u"<!-- legal-document-meta: {\"sha256\": \"%1\"} -->\n\nabc"_s.arg(kAbc), " m-1 ",
                     kManifestSha.toStdString(), u"m-1"_s, kAbc},
        MetadataCase{
            "BlankHeaderVersionTakesTheManifests",
            u"<!-- legal-document-meta: {\"version\": \"  \", \"sha256\": \"%1\"} -->\n\nabc"_s.arg(kAbc),
            "m-1", kManifestSha.toStdString(), u"m-1"_s, kAbc},
        MetadataCase{"UpperCaseHashIsLowered",
                     u"<!-- legal-document-meta: {\"version\": \" h-1 \", \"sha256\": \" %1 \"} -->\n\nabc"_s
                         .arg(kAbc.toUpper()),
                     "m-1", kManifestSha.toStdString(), u"h-1"_s, kAbc},
        MetadataCase{"NumericVersionReadsAsText",
                     u"<!-- legal-document-meta: {\"version\": 3, \"sha256\": \"%1\"} -->\n\nabc"_s.arg(kAbc),
                     "m-1", kManifestSha.toStdString(), u"3"_s, kAbc},
        MetadataCase{
            "OtherMembersAreIgnored",
            u"<!-- legal-document-meta: {\"version\": \"h-1\", \"sha256\": \"%1\", \"x\": [1]} -->\n\nabc"_s
                .arg(kAbc),
            "m-1", kManifestSha.toStdString(), u"h-1"_s, kAbc},
        MetadataCase{
            "LooseBlanksStillParse",
            u"  <!--   legal-document-meta:{\"version\": \"h-1\", \"sha256\": \"%1\"}   -->\r\n\r\nabc"_s.arg(
                kAbc),
            "m-1", kManifestSha.toStdString(), u"h-1"_s, kAbc},
        MetadataCase{"UndecodableHeaderMeansNoHeader",
                     u"<!-- legal-document-meta: {version: h-1} -->\n\nabc"_s, "m-1",
                     kManifestSha.toStdString(), u"m-1"_s, kManifestSha},
        MetadataCase{"OtherCommentMeansNoHeader",
                     u"<!-- document-meta: {\"version\": \"h-1\", \"sha256\": \"%1\"} -->\n\nabc"_s.arg(kAbc),
                     "m-1", kManifestSha.toStdString(), u"m-1"_s, kManifestSha},
        MetadataCase{
            "HeaderOnSecondLineIsNoHeader",
            u"\n<!-- legal-document-meta: {\"version\": \"h-1\", \"sha256\": \"%1\"} -->\n\nabc"_s.arg(kAbc),
            "m-1", kManifestSha.toStdString(), u"m-1"_s, kManifestSha}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LegalDocuments, ManifestItemsAreFoundBySlugWithLaterItemsWinning)
{
    Json manifest = folder.manifest();
    // A reference, so the edits land in manifest. Inserting an item at the front moves the
    // originals up by one: terms is now 1, the privacy policy 2, the eula 3 and Schedule A 4.
    Json &documents = manifest["documents"];
    // Not objects: skipped.
    documents.insert(documents.begin(), Json("eula"));
    documents.push_back(Json::array({1, 2}));
    // The slug is trimmed; the asset may carry the package's name; a blank
    // asset means the default path.
    documents[1]["slug"] = "  terms-of-service ";
    documents[1]["toolkitAsset"] = "nolderparvex/assets/legal/other-tos.md";
    documents[2]["toolkitAsset"] = "   ";
    // A later item of the same slug replaces the earlier one.
    Json later = documents[3];
    // later is a copy, so the first eula item keeps its own path and the two items really compete
    // for the slug.
    later["toolkitAsset"] = "assets/legal/eula-2.md";
    documents.push_back(later);
    folder.writeManifest(manifest);
    folder.writeDocument(u"other-tos.md"_s, LegalDataFolder::stamped(u"tos-9"_s, u"other terms"_s));
    folder.writeDocument(u"eula-2.md"_s, LegalDataFolder::stamped(u"eula-9"_s, u"second eula"_s));

    const auto loaded = load();
    // The manifest now holds seven items: the four originals, two that aren't objects and the
    // second eula. Still exactly one asset per slug comes out.
    ASSERT_EQ(loaded.size(), 4);
    EXPECT_EQ(loaded[0].version, u"tos-9"_s);
    EXPECT_TRUE(loaded[0].markdown.endsWith(u"other terms"_s));
    // The blank asset path fell back to the default file, so the version and body are those the
    // fixture wrote for the privacy policy.
    EXPECT_EQ(loaded[1].version, u"2026-12-01"_s);
    EXPECT_TRUE(loaded[1].markdown.endsWith(LegalDataFolder::bodyOf(u"privacy-policy"_s)));
    EXPECT_EQ(loaded[2].version, u"eula-9"_s);
    // Schedule A stays last although the winning eula item comes after it in the manifest, so the
    // result follows the fixed slug order.
    EXPECT_EQ(loaded[3].slug, u"baa-schedule-a"_s);
}

TEST_F(LegalDocuments, AcceptanceDocumentIsSlugVersionAndHashInThatOrder)
{
    // The comparison is on the dumped text because comparing members one by one wouldn't notice a
    // different order. A JSON type that sorts its keys would put "sha256" first and fail here.
    const LegalDocumentAsset eula = loadEula();
    EXPECT_EQ(eula.toAcceptanceDocument().dump(),
              "{\"slug\":\"eula\",\"version\":\"2026-12-01\",\"sha256\":\"" + eula.sha256.toStdString()
                  + "\"}");
}

TEST_F(LegalDocuments, TextsAreKeptForTheRestOfTheRun)
{
    const QString before = runTask(service.loadBundledEulaMarkdown());
    // The cache is deliberately not cleared after this write. Both the single eula call and the
    // load of all documents must go on returning the first text.
    folder.writeDocument(u"eula.md"_s, u"changed on disk"_s);
    EXPECT_EQ(runTask(service.loadBundledEulaMarkdown()), before);
    EXPECT_EQ(loadEula().markdown, before);
}

// --- Failures -----------------------------------------------------------------------

struct FailureCase {
    const char *name;
    // Runs on an intact folder before anything is loaded, so the cache can't hide the damage.
    std::function<void(LegalDataFolder &)> breakIt;
    // The complete message, compared exactly, including the slug it names.
    const char *message;
    friend void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }
};

class LoadFailure : public LegalDocuments, public ::testing::WithParamInterface<FailureCase> {};

// Breaks one thing in the folder and expects the load to fail with a message naming the document
// concerned, then checks how the coverage test deals with the same folder.
TEST_P(LoadFailure, NamesTheDocument)
{
    GetParam().breakIt(folder);
    const auto error = test::failureOf<LegalDocumentException>(service.loadBundledLegalDocuments());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message().toStdString(), GetParam().message);

    // A coverage test meets the same error, once the status claims coverage.
    LegalAcceptanceStatus status;
    status.covered = true;
    // This status lists no documents, yet the result is the load error and not a plain false: the
    // documents are loaded before the lists are compared.
    EXPECT_TRUE(test::failureOf<LegalDocumentException>(service.statusCoversBundledDocuments(status)));
    status.covered = false;
    // Without the server's claim the answer is false and the broken documents raise no error, so
    // the flag has to be tested before loading.
    EXPECT_FALSE(runTask(service.statusCoversBundledDocuments(status)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadFailure,
    ::testing::Values(FailureCase{"ManifestWithoutTheEula",
                                  [](LegalDataFolder &f) {
                                      Json manifest = f.manifest();
                                      // Index 2 is the eula in the fixture's manifest.
                                      manifest["documents"].erase(2);
                                      f.writeManifest(manifest);
                                  },
                                  "Legal document manifest missing required slug: eula"},
                      FailureCase{"ManifestWithoutDocuments",
                                  [](LegalDataFolder &f) {
                                      // A missing "documents" member acts like an empty list. All
                                      // four slugs are then absent, and the message names the
                                      // first in the fixed order.
                                      f.writeManifest({{"files", Json::array()}});
                                  },
                                  "Legal document manifest missing required slug: terms-of-service"},
                      FailureCase{"SlugOnlyInANonObjectItem",
                                  [](LegalDataFolder &f) {
                                      Json manifest = f.manifest();
                                      // The text equals the slug, but an item that isn't an object
                                      // is skipped, so the slug still counts as missing.
                                      manifest["documents"][3] = "baa-schedule-a";
                                      f.writeManifest(manifest);
                                  },
                                  "Legal document manifest missing required slug: baa-schedule-a"},
                      FailureCase{"NoHeaderAndNoManifestVersion",
                                  [](LegalDataFolder &f) {
                                      f.writeDocument(u"privacy-policy.md"_s,
                                                      u"# Privacy\n\nNo header here."_s);
                                      // With no header both values must come from the manifest.
                                      // Its hash is still there, but a missing version alone is
                                      // enough to fail.
                                      f.entry(u"privacy-policy"_s).erase("version");
                                      f.saveManifest();
                                  },
                                  "Legal document privacy-policy is missing version or sha256 metadata."},
                      FailureCase{"HeaderWithoutHashAndBlankManifestHash",
                                  [](LegalDataFolder &f) {
                                      f.writeDocument(
                                          u"eula.md"_s,
                                          u"<!-- legal-document-meta: {\"version\": \"1\"} -->\n\nabc"_s);
                                      // The header supplies version "1" but no hash, and a
                                      // manifest hash of blanks counts as none, so the document is
                                      // incomplete.
                                      f.entry(u"eula"_s)["sha256"] = "   ";
                                      f.saveManifest();
                                  },
                                  "Legal document eula is missing version or sha256 metadata."}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LegalDocuments, UnreadableAssetsFailWithoutReachingOutsideTheDataFolder)
{
    // A manifest that is not a JSON object.
    folder.writeManifestText("[]");
    EXPECT_ANY_THROW(load());

    // An asset that is not there.
    Json manifest = folder.manifest();
    manifest["documents"][0]["toolkitAsset"] = "assets/legal/missing.md";
    folder.writeManifest(manifest);
    // Texts from the failed load may still be cached. Without this the next load could fail for
    // the previous reason and prove nothing about the missing file.
    BundledAssetLoader::clearCache();
    EXPECT_ANY_THROW(load());

    // An asset path that climbs out of the data folder is refused even when
    // the file exists.
    QFile outside(folder.path() + u"/../outside-legal.md"_s);
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    // The content is a properly stamped document, so a failure can't be put down to its metadata.
    outside.write(LegalDataFolder::stamped(u"1"_s, u"x"_s).toUtf8());
    outside.close();
    // From the data folder, "assets/.." leads back to the folder itself and the second ".." to its
    // parent, which is where the file was just written.
    manifest["documents"][0]["toolkitAsset"] = "assets/../../outside-legal.md";
    folder.writeManifest(manifest);
    BundledAssetLoader::clearCache();
    EXPECT_ANY_THROW(load());
    // The file lies beside the data folder, not in it, so the test deletes it itself.
    outside.remove();
}

// --- Coverage -------------------------------------------------------------------------

struct CoverageCase {
    const char *name;
    // An empty function leaves the documents as they are, and the same goes for changeStatus.
    std::function<void(LegalDataFolder &)> changeDocuments; // after the status was taken
    std::function<void(LegalAcceptanceStatus &)> changeStatus;
    bool covered;
    friend void PrintTo(const CoverageCase &c, std::ostream *os) { *os << c.name; }
};

class Coverage : public LegalDocuments, public ::testing::WithParamInterface<CoverageCase> {};

// The order matters. The status is taken from the intact folder, then the documents and the status
// are altered, and covers() clears the cache before asking. Taking the status after the change
// would make it list the altered documents.
TEST_P(Coverage, FollowsStatusAndBodies)
{
    const auto &c = GetParam();
    LegalAcceptanceStatus status = coveringStatus();
    // Calling an empty std::function throws std::bad_function_call, hence the test before each
    // call.
    if (c.changeDocuments)
        c.changeDocuments(folder);
    if (c.changeStatus)
        c.changeStatus(status);
    EXPECT_EQ(covers(status), c.covered);
}

// Puts the hash in the manifest as well as whatever header the text has. A text without a readable
// header then still loads with a hash, and its case reaches the coverage check instead of failing
// earlier.
void setEula(LegalDataFolder &folder, const QString &text, const QString &sha256)
{
    folder.writeDocument(u"eula.md"_s, text);
    folder.entry(u"eula"_s)["sha256"] = sha256.toStdString();
    folder.saveManifest();
}

// The status that lists the eula with these values.
std::function<void(LegalAcceptanceStatus &)> listEula(Json version, Json sha256)
{
    // Captures by value because the returned function runs long after listEula() has ended. Index
    // 2 is the eula, as the status was filled in load order.
    return [version, sha256](LegalAcceptanceStatus &status) {
        status.currentDocuments[2]["version"] = version;
        status.currentDocuments[2]["sha256"] = sha256;
    };
}

// Coverage needs the server's flag, an entry with the same version and hash for each document, and
// a body that matches its stamp. The body is what follows the first empty line, with CRLF read as
// LF. After a header, "\n\nabc" and "\r\n\r\nabc" both hash as "abc" and are covered, while
// "\n\nabd" and "\n\nabc\n" give other digests and aren't.
INSTANTIATE_TEST_SUITE_P(
    Cases, Coverage,
    ::testing::Values(
        CoverageCase{"Intact", {}, {}, true},
        CoverageCase{"NotCoveredByTheServer", {}, [](LegalAcceptanceStatus &s) { s.covered = false; }, false},
        CoverageCase{"ServerListsAnotherEulaVersion", {}, listEula("2027-01-01", {}), false},
        CoverageCase{"ServerVersionIsNotTrimmed",
                     {},
                     [](LegalAcceptanceStatus &s) { s.currentDocuments[2]["version"] = "2026-12-01 "; },
                     false},
        CoverageCase{"ServerHashInUpperCase",
                     {},
                     [](LegalAcceptanceStatus &s) {
                         // Hashes compare without regard to case, unlike versions, where the
                         // trailing blank in the case above already breaks the match.
                         s.currentDocuments[1]["sha256"] =
                             QString::fromStdString(s.currentDocuments[1]["sha256"].get<std::string>())
                                 .toUpper()
                                 .toStdString();
                     },
                     true},
        CoverageCase{"ServerOmitsADocument",
                     {},
                     [](LegalAcceptanceStatus &s) { s.currentDocuments.removeAt(3); },
                     false},
        CoverageCase{"ServerListsDocumentsInAnotherOrder",
                     {},
                     [](LegalAcceptanceStatus &s) {
                         // Entries are matched by slug, so their position in the server's list
                         // doesn't count.
                         std::reverse(s.currentDocuments.begin(), s.currentDocuments.end());
                     },
                     true},
        CoverageCase{"BodyHashedAfterTheFirstEmptyLine",
                     [](LegalDataFolder &f) {
                         // The header stamps the digest of "abc" and the body is exactly "abc", so
                         // the header line and the empty line can't be part of what is hashed.
                         setEula(f, LegalDataFolder::headerLine(u"2026-12-01"_s, kAbc) + u"\n\nabc"_s, kAbc);
                     },
                     listEula("2026-12-01", kAbcDigest), true},
        CoverageCase{"CrLfLineEndsHashLikeLf",
                     [](LegalDataFolder &f) {
                         setEula(f, LegalDataFolder::headerLine(u"2026-12-01"_s, kAbc) + u"\r\n\r\nabc"_s,
                                 kAbc);
                     },
                     listEula("2026-12-01", kAbcDigest), true},
        CoverageCase{"BodyChangedAfterStamping",
                     [](LegalDataFolder &f) {
                         // Header, manifest and status all agree on the hash, so only hashing the
                         // body itself can reveal the changed letter.
                         setEula(f, LegalDataFolder::headerLine(u"2026-12-01"_s, kAbc) + u"\n\nabd"_s, kAbc);
                     },
                     listEula("2026-12-01", kAbcDigest), false},
        CoverageCase{"TrailingLineEndIsPartOfTheBody",
                     [](LegalDataFolder &f) {
                         setEula(f, LegalDataFolder::headerLine(u"2026-12-01"_s, kAbc) + u"\n\nabc\n"_s,
                                 kAbc);
                     },
                     listEula("2026-12-01", kAbcDigest), false},
        CoverageCase{"LooseHeaderLoadsButDoesNotCover",
                     [](LegalDataFolder &f) {
                         // The extra blanks after the comment opening are accepted on loading, but
                         // the coverage check wants the exact header form. The body would match
                         // its hash, so the header alone decides this case.
                         setEula(
                             f,
                             u"<!--   legal-document-meta: {\"version\": \"2026-12-01\", \"sha256\": \"%1\"} "
                             u"-->\n\nabc"_s.arg(kAbc),
                             kAbc);
                     },
                     listEula("2026-12-01", kAbcDigest), false},
        CoverageCase{"NoHeaderDoesNotCover", [](LegalDataFolder &f) { setEula(f, u"abc\n\nabc"_s, kAbc); },
                     listEula("2026-12-01", kAbcDigest), false},
        CoverageCase{"NoEmptyLineDoesNotCover",
                     [](LegalDataFolder &f) {
                         // A single line end after the header leaves no empty line, so there is no
                         // point where the body begins. The result is false, not an error.
                         setEula(f, LegalDataFolder::headerLine(u"2026-12-01"_s, kAbc) + u"\nabc"_s, kAbc);
                     },
                     listEula("2026-12-01", kAbcDigest), false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace np
