/*
 * Checks, case by case, how syncTextController brings an editing value into line with a new text.
 * A table gives the value before, the incoming text, the value expected after and the expected
 * return; one parameterized test runs each row. Equal text leaves selection and composition alone
 * and returns false, while differing text returns true, ends the composition at -1, -1 and fits
 * the selection to the new length.
 */
#include "app/ui/sync_text_controller.h"

#include <gtest/gtest.h>

namespace np {
namespace {

struct SyncCase {
    const char *name;
    TextEditingValue before;
    const char *text;
    TextEditingValue after;
    bool changed;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SyncCase; without it a failure would show the row as raw bytes.
void PrintTo(const SyncCase &c, std::ostream *os)
{
    *os << c.name;
}

class SyncTextController : public ::testing::TestWithParam<SyncCase> {};

TEST_P(SyncTextController, KeepsWhatStillFitsAndEndsComposition)
{
    const SyncCase &c = GetParam();
    // The call edits its argument in place and the parameter is const, so it works on a copy.
    TextEditingValue value = c.before;
    EXPECT_EQ(syncTextController(value, QString::fromUtf8(c.text)), c.changed);
    EXPECT_EQ(value.text, c.after.text);
    EXPECT_EQ(value.selection.baseOffset, c.after.selection.baseOffset);
    EXPECT_EQ(value.selection.extentOffset, c.after.selection.extentOffset);
    EXPECT_EQ(value.composing.start, c.after.composing.start);
    EXPECT_EQ(value.composing.end, c.after.composing.end);
}

// Each offset is clamped on its own: 9, 2 against the five characters of "hello" becomes 5, 2,
// still backward. A -1 at either end drops the selection, so -1, 2 with "abcd" gives 4, 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncTextController,
    ::testing::Values(SyncCase{"equal text keeps selection and composition",
                               {QStringLiteral("Smith"), {1, 4}, {2, 5}},
                               "Smith",
                               {QStringLiteral("Smith"), {1, 4}, {2, 5}},
                               false},
                      SyncCase{"cursor past the shorter text moves to its end",
                               {QStringLiteral("hello world"), {11, 11}, {6, 11}},
                               "hi",
                               {QStringLiteral("hi"), {2, 2}, {-1, -1}},
                               true},
                      SyncCase{"selection that still fits stays",
                               {QStringLiteral("hello"), {1, 3}, {}},
                               "help!",
                               {QStringLiteral("help!"), {1, 3}, {-1, -1}},
                               true},
                      SyncCase{"backward selection is clamped end by end, keeping its direction",
                               {QStringLiteral("hello world"), {9, 2}, {}},
                               "hello",
                               {QStringLiteral("hello"), {5, 2}, {-1, -1}},
                               true},
                      SyncCase{"no selection puts the cursor at the end",
                               {QStringLiteral(""), {-1, -1}, {}},
                               "Jones",
                               {QStringLiteral("Jones"), {5, 5}, {-1, -1}},
                               true},
                      SyncCase{"half a selection counts as none",
                               {QStringLiteral("abc"), {-1, 2}, {0, 1}},
                               "abcd",
                               {QStringLiteral("abcd"), {4, 4}, {-1, -1}},
                               true},
                      SyncCase{"emptied text collapses everything to zero",
                               {QStringLiteral("abc"), {1, 3}, {}},
                               "",
                               {QStringLiteral(""), {0, 0}, {-1, -1}},
                               true}));

} // namespace
} // namespace np
