/*
 * Checks the value that ties an opened dictation draft to one note id and one version.
 * Construction is where the rules are enforced: a bad id or version throws, so a binding that
 * exists holds an acceptable pair. The remaining checks cover equality, both directly and through
 * QVariant, where the binding's type counts as well as its contents.
 */
#include "app/dictation/dictation_draft_open_binding.h"

#include <QVariant>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <stdexcept>

namespace np::test {
namespace {

// One constructor call and its expected outcome; the accepted flag picks which half of the test
// body runs.
struct BindingCase {
    const char *name;
    QString noteId;
    qint64 version;
    bool accepted;
};

class DraftOpenBindingRules : public ::testing::TestWithParam<BindingCase> {};

// Ids are judged as given and not trimmed: a blank at either end is refused, while one in the
// middle is part of the id and must come back unchanged.
TEST_P(DraftOpenBindingRules, AcceptsOnlyAnExactIdAndAJsonSafeVersion)
{
    const BindingCase &c = GetParam();
    if (c.accepted) {
        const DictationDraftOpenBinding binding(c.noteId, c.version);
        EXPECT_EQ(binding.noteId(), c.noteId);
        EXPECT_EQ(binding.version(), c.version);
        return;
    }
    try {
        (void)DictationDraftOpenBinding(c.noteId, c.version);
        FAIL() << "accepted";
    } catch (const std::invalid_argument &error) {
        // The same message is expected whether the id or the version was at fault.
        EXPECT_STREQ(error.what(), "An exact Dictation draft and version are required");
    }
}

// The upper limit is 2^53 - 1, the last integer up to which a double represents each whole number
// exactly; 2^53 itself is the first value refused. At the lower end, 1 passes and 0 does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, DraftOpenBindingRules,
    ::testing::Values(
        BindingCase{"first_version", QStringLiteral("dict-0001"), 1, true},
        BindingCase{"largest_safe_version", QStringLiteral("dict-0001"), 9'007'199'254'740'991, true},
        BindingCase{"version_zero", QStringLiteral("dict-0001"), 0, false},
        BindingCase{"negative_version", QStringLiteral("dict-0001"), -1, false},
        BindingCase{"beyond_safe_version", QStringLiteral("dict-0001"), 9'007'199'254'740'992, false},
        BindingCase{"empty_id", QString(), 1, false},
        BindingCase{"blank_id", QStringLiteral("   "), 1, false},
        BindingCase{"leading_blank", QStringLiteral(" dict-0001"), 1, false},
        BindingCase{"trailing_blank", QStringLiteral("dict-0001\t"), 1, false},
        BindingCase{"inner_blank_is_the_id", QStringLiteral("dict 0001"), 1, true}),
    [](const ::testing::TestParamInfo<BindingCase> &info) { return std::string(info.param.name); });

TEST(DraftOpenBinding, IsEqualOnlyToABindingOfTheSameNoteAndVersion)
{
    const DictationDraftOpenBinding three(QStringLiteral("dict-0001"), 3);
    EXPECT_EQ(three, DictationDraftOpenBinding(QStringLiteral("dict-0001"), 3));
    EXPECT_NE(three, DictationDraftOpenBinding(QStringLiteral("dict-0001"), 4));
    EXPECT_NE(three, DictationDraftOpenBinding(QStringLiteral("dict-0002"), 3));

    // Route arguments compare as variants: the same two values in a map are
    // not the binding.
    const QVariant bound = QVariant::fromValue(three);
    // The two variants wrap separately built bindings, so they must compare by value and not by
    // identity.
    EXPECT_EQ(bound, QVariant::fromValue(DictationDraftOpenBinding(QStringLiteral("dict-0001"), 3)));
    EXPECT_NE(bound, QVariant(QVariantMap{{QStringLiteral("noteId"), QStringLiteral("dict-0001")},
                                          {QStringLiteral("version"), 3}}));
    // Reading the binding back out shows that the version survives the trip through QVariant.
    EXPECT_EQ(bound.value<DictationDraftOpenBinding>().version(), 3);
}

} // namespace
} // namespace np::test
