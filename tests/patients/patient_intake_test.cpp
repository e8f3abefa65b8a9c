// The new-chart intake's own rules: which entry is refused with which words
// and in what order, the birth date's forms, the body sent to the server,
// and what each field shows while it is typed into.

#include "app/patients/patient_intake.h"
#include "app/patients/patient_intake_form_model.h"
#include "app/patients/patient_intake_input.h"
#include "foundation/manual_clock.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace np::test {
namespace {

// Reads the parts as local wall-clock time and hands the moment back in UTC, so a case keeps its
// calendar day in whatever zone the test runs. West of UTC, 23:30 on 31 December is already 1
// January in UTC, and the year-boundary cases depend on which of the two days is taken as today.
QDateTime localTime(int year, int month, int day, int hour, int minute)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime).toUTC();
}

QString repeated(char c, int count)
{
    return QString(count, QLatin1Char(c));
}

// --- Validation ------------------------------------------------------------

struct Entry {
    // The three required fields start out valid, so a case that changes one field can only be
    // refused because of that field.
    QString first = QStringLiteral("Ann");
    QString last = QStringLiteral("Lee");
    QString dob = QStringLiteral("01-05-1990");
    // Left unset, an optional field counts as absent, and the default entry passes without it.
    std::optional<QString> phone;
    std::optional<QString> email;
    std::optional<QString> mrn;

    // The order is positional: phone, then email, then record number. All three have the same
    // type, so a swap here would still compile and would show only as wrong messages in the table.
    PatientDemographics demographics() const { return {first, last, dob, phone, email, mrn}; }
};

// One row of the table: an entry, the message it has to get, and the moment at which it is judged.
struct ValidationCase {
    const char *name;
    Entry entry;
    const char *expected; // nullptr: valid
    // Rows without a time of their own are judged at noon on 15 June 2026, which makes 06-15-2026
    // today and 06-16-2026 tomorrow. It stays the last member so that those rows can leave it out.
    QDateTime now = localTime(2026, 6, 15, 12, 0);
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name when a
// case fails; otherwise it would dump the struct's bytes. The names contain spaces and commas, so
// they could not be used as test name suffixes.
void PrintTo(const ValidationCase &c, std::ostream *out)
{
    *out << c.name;
}

class IntakeValidation : public ::testing::TestWithParam<ValidationCase> {};

// Each row checks validationError() and isValid() together, so the two cannot drift apart.
TEST_P(IntakeValidation, NamesTheFirstRuleTheEntryBreaks)
{
    const ValidationCase &c = GetParam();
    // The clock has to be current before the entry is validated, because the future and 150-year
    // rules depend on what day it is.
    ManualClock clock(c.now);
    clock.makeCurrent();
    const PatientDemographics demographics = c.entry.demographics();
    const std::optional<QString> error = demographics.validationError();
    // A valid row needs its own branch: a null pointer turned into a QString would be an optional
    // holding a null string, which is not equal to an empty optional.
    if (c.expected == nullptr) {
        EXPECT_EQ(error, std::nullopt);
        EXPECT_TRUE(demographics.isValid());
    } else {
        EXPECT_EQ(error, QString::fromUtf8(c.expected));
        EXPECT_FALSE(demographics.isValid());
    }
}

// Starts from the valid default entry, applies the change and returns the result by value, so a
// row can be written as a single expression inside the table.
Entry with(std::function<void(Entry &)> change)
{
    Entry entry;
    change(entry);
    return entry;
}

const char *const kFirstRequired = "First name is required";
// The same words answer an empty date, an impossible one such as 02-29-2023 and an unsupported
// form such as 01.05.1990. The form model's test below expects them too, for a date not yet
// entered.
const char *const kDateFormat = "Date of birth must be a valid date in MM-DD-YYYY format";
// Today is still accepted, even at one minute past midnight; refusal begins with tomorrow.
const char *const kFuture = "Date of birth cannot be in the future";
// The limit goes by calendar year, not by exact age. In 2026 the oldest accepted year is 2026 -
// 150 = 1876, and all of it is accepted: 01-01-1876 still passes on 31 December 2026, at almost
// 151 years. 12-31-1875 is refused already on 1 January 2026, at 150 years and one day.
const char *const kTooOld = "Date of birth cannot be more than 150 years ago";
// The rows ask for a single @, a dot somewhere after it and no space inside. Padding around the
// address and capital letters are no reason to refuse it.
const char *const kEmail = "Invalid email format";
// A + is accepted only in front, and dots are refused although spaces, hyphens and parentheses
// pass. Twenty characters are the most that is accepted.
const char *const kPhone = "Invalid phone format";

// Rows follow the order of the rules: first name, last name, date, email, phone, record number.
// The second row breaks all six and gets the first name's message; other rows break two at once to
// fix the order of a neighbouring pair. Length limits come as pairs on either side of the edge:
// 100 and 101, 20 and 21, 50 and 51.
INSTANTIATE_TEST_SUITE_P(
    Rules, IntakeValidation,
    ::testing::Values(
        ValidationCase{"complete", Entry{}, nullptr},
        ValidationCase{"blank first name, and everything after broken too",
                       Entry{QStringLiteral("   "), QString(), QStringLiteral("13-40-1990"),
                             QStringLiteral("1"), QStringLiteral("x"), repeated('M', 51)},
                       kFirstRequired},
        ValidationCase{"first name of 100", with([](Entry &e) { e.first = repeated('a', 100); }), nullptr},
        ValidationCase{"first name of 101", with([](Entry &e) { e.first = repeated('a', 101); }),
                       "First name must be 100 characters or less"},
        ValidationCase{"padding does not count", with([](Entry &e) {
                           // That is 104 characters as typed but 100 once trimmed, so the row
                           // passes only if the length is measured after trimming.
                           e.first = QStringLiteral("  ") + repeated('a', 100) + QStringLiteral("  ");
                       }),
                       nullptr},
        ValidationCase{"last name missing before a bad date", with([](Entry &e) {
                           // Both the last name and the date are wrong here; getting the last
                           // name's message shows that names are checked before the date.
                           e.last.clear();
                           e.dob = QStringLiteral("nonsense");
                       }),
                       "Last name is required"},
        ValidationCase{"last name of 100", with([](Entry &e) { e.last = repeated('b', 100); }), nullptr},
        ValidationCase{"last name of 101", with([](Entry &e) { e.last = repeated('b', 101); }),
                       "Last name must be 100 characters or less"},
        ValidationCase{"no date", with([](Entry &e) { e.dob.clear(); }), kDateFormat},
        ValidationCase{"not a leap year", with([](Entry &e) { e.dob = QStringLiteral("02-29-2023"); }),
                       kDateFormat},
        ValidationCase{"a leap year", with([](Entry &e) { e.dob = QStringLiteral("02-29-2024"); }), nullptr},
        ValidationCase{"no century leap year", with([](Entry &e) { e.dob = QStringLiteral("02-29-1900"); }),
                       kDateFormat},
        ValidationCase{"a 400-year leap year", with([](Entry &e) { e.dob = QStringLiteral("02-29-2000"); }),
                       nullptr},
        ValidationCase{"30 April rolls over nowhere",
                       with([](Entry &e) { e.dob = QStringLiteral("04-31-1990"); }), kDateFormat},
        ValidationCase{"month 13", with([](Entry &e) { e.dob = QStringLiteral("13-01-1990"); }), kDateFormat},
        ValidationCase{"day 0", with([](Entry &e) { e.dob = QStringLiteral("01-00-1990"); }), kDateFormat},
        ValidationCase{"year first", with([](Entry &e) { e.dob = QStringLiteral("1990-01-05"); }), nullptr},
        ValidationCase{"slashes", with([](Entry &e) { e.dob = QStringLiteral("01/05/1990"); }), nullptr},
        ValidationCase{"mixed separators", with([](Entry &e) { e.dob = QStringLiteral("01/05-1990"); }),
                       nullptr},
        ValidationCase{"single-digit month", with([](Entry &e) { e.dob = QStringLiteral("1-05-1990"); }),
                       kDateFormat},
        ValidationCase{"dots", with([](Entry &e) { e.dob = QStringLiteral("01.05.1990"); }), kDateFormat},
        ValidationCase{"digits of another script",
                       with([](Entry &e) { e.dob = QStringLiteral("٠١-٠٥-١٩٩٠"); }), kDateFormat},
        ValidationCase{"today", with([](Entry &e) { e.dob = QStringLiteral("06-15-2026"); }), nullptr},
        ValidationCase{"tomorrow, ahead of a bad email", with([](Entry &e) {
                           // One day after the default clock's 15 June. The email is broken as
                           // well, so this row also places the date rules ahead of the email rule.
                           e.dob = QStringLiteral("06-16-2026");
                           e.email = QStringLiteral("nope");
                       }),
                       kFuture},
        ValidationCase{"today, just after midnight",
                       with([](Entry &e) { e.dob = QStringLiteral("06-15-2026"); }), nullptr,
                       localTime(2026, 6, 15, 0, 1)},
        ValidationCase{"Y-150 on 1 January, seen on 1 January",
                       with([](Entry &e) { e.dob = QStringLiteral("01-01-1876"); }), nullptr,
                       localTime(2026, 1, 1, 0, 30)},
        ValidationCase{"Y-150 on 31 December, seen on 1 January",
                       with([](Entry &e) { e.dob = QStringLiteral("12-31-1876"); }), nullptr,
                       localTime(2026, 1, 1, 0, 30)},
        ValidationCase{"Y-151 on 31 December, seen on 1 January",
                       with([](Entry &e) { e.dob = QStringLiteral("12-31-1875"); }), kTooOld,
                       localTime(2026, 1, 1, 0, 30)},
        ValidationCase{"Y-150 on 1 January, seen on 31 December",
                       with([](Entry &e) { e.dob = QStringLiteral("01-01-1876"); }), nullptr,
                       localTime(2026, 12, 31, 23, 30)},
        ValidationCase{"Y-151 on 1 January, seen on 31 December",
                       with([](Entry &e) { e.dob = QStringLiteral("01-01-1875"); }), kTooOld,
                       localTime(2026, 12, 31, 23, 30)},
        ValidationCase{"Y-151 on 31 December, seen on 31 December",
                       with([](Entry &e) { e.dob = QStringLiteral("12-31-1875"); }), kTooOld,
                       localTime(2026, 12, 31, 23, 30)},
        ValidationCase{"email, padded and in capitals",
                       with([](Entry &e) { e.email = QStringLiteral("  Ann.Lee@Example.COM "); }), nullptr},
        ValidationCase{"email without a dot after the @",
                       with([](Entry &e) { e.email = QStringLiteral("ann@example"); }), kEmail},
        ValidationCase{"email with a space inside",
                       with([](Entry &e) { e.email = QStringLiteral("ann lee@x.org"); }), kEmail},
        ValidationCase{"email with two @", with([](Entry &e) { e.email = QStringLiteral("a@b@c.org"); }),
                       kEmail},
        ValidationCase{"blank email is absent", with([](Entry &e) { e.email = QStringLiteral("   "); }),
                       nullptr},
        ValidationCase{"bad email before a bad phone", with([](Entry &e) {
                           // The email is judged before the phone, although the phone comes first
                           // both in the entry and in the request body.
                           e.email = QStringLiteral("nope");
                           e.phone = QStringLiteral("1");
                       }),
                       kEmail},
        ValidationCase{"phone (555) 123-4567",
                       with([](Entry &e) { e.phone = QStringLiteral("(555) 123-4567"); }), nullptr},
        ValidationCase{"phone 555-1234", with([](Entry &e) { e.phone = QStringLiteral("555-1234"); }),
                       kPhone},
        ValidationCase{"phone with a leading +",
                       with([](Entry &e) { e.phone = QStringLiteral("+1 555 123 4567"); }), nullptr},
        ValidationCase{"phone with a + inside",
                       with([](Entry &e) { e.phone = QStringLiteral("1+555 123 4567"); }), kPhone},
        ValidationCase{"phone of 20", with([](Entry &e) { e.phone = repeated('5', 20); }), nullptr},
        ValidationCase{"phone of 21", with([](Entry &e) { e.phone = repeated('5', 21); }), kPhone},
        ValidationCase{"phone with dots", with([](Entry &e) { e.phone = QStringLiteral("555.123.4567"); }),
                       kPhone},
        ValidationCase{"bad phone before a long record number", with([](Entry &e) {
                           // Both values break their rules: the phone is too short and the record
                           // number is one over its limit of 50. The phone's message wins.
                           e.phone = QStringLiteral("1");
                           e.mrn = repeated('M', 51);
                       }),
                       kPhone},
        ValidationCase{"record number of 50", with([](Entry &e) { e.mrn = repeated('M', 50); }), nullptr},
        ValidationCase{"record number of 51", with([](Entry &e) { e.mrn = repeated('M', 51); }),
                       "Medical record number must be 50 characters or less"}));

// --- The request body ------------------------------------------------------

class IntakePayload : public ::testing::Test {
protected:
    // Building a body validates the entry first, so these tests need the fixed day as much as the
    // validation table does.
    void SetUp() override { clock.makeCurrent(); }
    ManualClock clock{localTime(2026, 6, 15, 12, 0)};
};

TEST_F(IntakePayload, SendsTrimmedEntriesTheDateYearFirstAndTheEmailInLowerCase)
{
    // Every text but the date carries padding, and the email carries capitals, so each clean-up
    // step has something to change.
    const PatientDemographics entry(QStringLiteral(" Ann "), QStringLiteral(" Lee "),
                                    QStringLiteral("02-29-2024"), QStringLiteral(" (555) 123-4567 "),
                                    QStringLiteral("  Ann.Lee@Example.COM "), QStringLiteral(" mrn-7A "));
    EXPECT_EQ(entry.normalizedBirthDate(), QStringLiteral("2024-02-29"));
    // The complete text is compared, so the order of the keys and the absence of extra ones are
    // checked along with the values. Alphabetical order would put dateOfBirth first and fail here.
    // The phone keeps its punctuation; only the blanks around it go.
    EXPECT_EQ(entry.toCreatePatientPayload().dump(),
              R"({"firstName":"Ann","lastName":"Lee","dateOfBirth":"2024-02-29","phone":"(555) 123-4567",)"
              R"("email":"ann.lee@example.com","mrn":"mrn-7A"})")
        << "keys in this order; the record number keeps its case";
}

TEST_F(IntakePayload, EveryAcceptedDateFormIsSentTheSameWay)
{
    // Year first, slashes and dashes, and last a padded date with mixed separators. The trace
    // names the form that failed, as the expected value is the same for all of them.
    for (const char *dob : {"1990-01-05", "01/05/1990", "01-05-1990", " 01-05/1990 "}) {
        SCOPED_TRACE(dob);
        const PatientDemographics entry(QStringLiteral("Ann"), QStringLiteral("Lee"), QString::fromUtf8(dob));
        EXPECT_EQ(entry.toCreatePatientPayload()["dateOfBirth"], "1990-01-05");
    }
}

TEST_F(IntakePayload, AnEmptyOptionalEntrySendsNoKeyAtAll)
{
    // Three ways of leaving a field out: an empty string for the phone, blanks for the email and
    // no value at all for the record number.
    const PatientDemographics entry(QStringLiteral("Ann"), QStringLiteral("Lee"),
                                    QStringLiteral("01-05-1990"), QString(), QStringLiteral("   "),
                                    std::nullopt);
    // Blank text already counts as absent in the accessors, so callers need not test for empty
    // strings themselves.
    EXPECT_EQ(entry.phone(), std::nullopt);
    EXPECT_EQ(entry.email(), std::nullopt);
    EXPECT_EQ(entry.toCreatePatientPayload().dump(),
              R"({"firstName":"Ann","lastName":"Lee","dateOfBirth":"1990-01-05"})");
}

TEST_F(IntakePayload, AnInvalidEntryIsNeverTurnedIntoABody)
{
    // Each of the three entries breaks a different rule: a day that does not exist, the day after
    // the fixture's clock, and a missing first name.
    const PatientDemographics badDate(QStringLiteral("Ann"), QStringLiteral("Lee"),
                                      QStringLiteral("02-29-2023"));
    const PatientDemographics future(QStringLiteral("Ann"), QStringLiteral("Lee"),
                                     QStringLiteral("06-16-2026"));
    const PatientDemographics noName(QString(), QStringLiteral("Lee"), QStringLiteral("01-05-1990"));
    for (const PatientDemographics &entry : {badDate, future, noName}) {
        try {
            // Reaching the next line means nothing was thrown. That failure is not fatal, so the
            // remaining entries are still tried.
            entry.toCreatePatientPayload();
            ADD_FAILURE() << "a body was made for " << entry.dateOfBirth().toStdString();
        } catch (const std::logic_error &error) {
            // The exception has the same words whatever rule was broken; the specific reason comes
            // from validationError().
            EXPECT_STREQ(error.what(), "Patient demographics must be valid before submission");
        }
    }
}

// --- What the fields show while typed into ---------------------------------

struct InputCase {
    const char *name;
    PatientIntakeField field;
    // The field's text before the edit; the test puts the old cursor at its end.
    const char *before;
    const char *typed; // the field's text after the keystroke or paste
    // Counted in the characters of the typed text, before anything is dropped or inserted. A
    // cursor of 3 in Jo3hn stands just after the digit.
    int cursor;        // where the cursor was then
    const char *shown;
    int shownCursor;
};

void PrintTo(const InputCase &c, std::ostream *out)
{
    *out << c.name;
}

class IntakeInput : public ::testing::TestWithParam<InputCase> {};

// Runs an edit the way a field would: old value and new value go in, and the value to show comes
// out. Text and cursor are checked together, because dropping or inserting characters moves the
// cursor as well.
TEST_P(IntakeInput, FiltersThenFormats)
{
    const InputCase &c = GetParam();
    const QString before = QString::fromUtf8(c.before);
    const QString typed = QString::fromUtf8(c.typed);
    // Both values have a collapsed selection and an empty composing range, so these cases cover
    // plain typing and pasting, not selected text or input-method composition.
    const TextEditingValue shown =
        applyIntakeInput(c.field, {before, TextSelection::collapsed(int(before.size())), TextRange::empty()},
                         {typed, TextSelection::collapsed(c.cursor), TextRange::empty()});
    EXPECT_EQ(shown.text, QString::fromUtf8(c.shown));
    EXPECT_EQ(shown.selection, TextSelection::collapsed(c.shownCursor));
}

using F = PatientIntakeField;

// Dates are reduced to digits and grouped anew as 2-2-4, with the cursor at the end: 01-051 gives
// the digits 01051, then 01-05-1 with the cursor at 7. A dash appears only once a digit follows
// it, so deleting that digit takes the dash away too. An edit in the middle shifts later digits:
// 01-0-1990 becomes 01-01-990. In the other fields the cursor moves back by the number of
// characters dropped before it: Jo3hn at 3 becomes John at 2.
INSTANTIATE_TEST_SUITE_P(
    Fields, IntakeInput,
    ::testing::Values(
        InputCase{"date: first digit", F::dateOfBirth, "", "0", 1, "0", 1},
        InputCase{"date: second digit", F::dateOfBirth, "0", "01", 2, "01", 2},
        InputCase{"date: third digit brings the first dash", F::dateOfBirth, "01", "010", 3, "01-0", 4},
        InputCase{"date: fourth digit", F::dateOfBirth, "01-0", "01-05", 5, "01-05", 5},
        InputCase{"date: fifth digit brings the second dash", F::dateOfBirth, "01-05", "01-051", 6, "01-05-1",
                  7},
        InputCase{"date: eighth digit", F::dateOfBirth, "01-05-199", "01-05-1990", 10, "01-05-1990", 10},
        InputCase{"date: eight digits typed without separators", F::dateOfBirth, "", "01051990", 8,
                  "01-05-1990", 10},
        InputCase{"date: pasted with slashes", F::dateOfBirth, "", "01/05/1990", 10, "01-05-1990", 10},
        InputCase{"date: a ninth digit at the end changes nothing", F::dateOfBirth, "01-05-1990",
                  "01-05-19907", 11, "01-05-1990", 10},
        InputCase{"date: letters are dropped", F::dateOfBirth, "0", "0a", 2, "0", 1},
        InputCase{"date: backspace over the dash's digit", F::dateOfBirth, "01-0", "01-", 3, "01", 2},
        InputCase{"date: an edit in the middle still ends with the cursor at the end", F::dateOfBirth,
                  "01-05-1990", "01-0-1990", 4, "01-01-990", 9},
        InputCase{"name: a digit is dropped, the cursor stays after the kept letters", F::firstName, "Jo",
                  "Jo3hn", 3, "John", 2},
        InputCase{"name: spaces, hyphens and letters stay", F::lastName, "", "Mary-Ann de la Cruz", 19,
                  "Mary-Ann de la Cruz", 19},
        InputCase{"name: apostrophes and accents are dropped", F::lastName, "", "O'Neil Zoë", 10, "ONeil Zo",
                  8},
        InputCase{"phone: dialling characters stay", F::phone, "", "+1 (555) 123-4567", 17,
                  "+1 (555) 123-4567", 17},
        InputCase{"phone: dots and letters are dropped", F::phone, "", "555.123x", 8, "555123", 6},
        InputCase{"email: anything goes", F::email, "", "Ann+Lee@Example.COM", 19, "Ann+Lee@Example.COM", 19},
        InputCase{"record number: anything goes, case kept", F::medicalRecordNumber, "", "mrn-7/a", 7,
                  "mrn-7/a", 7}));

// Calls the date formatter directly, without the field-specific entry point the cases above go
// through.
TEST(DateInputFormatter, GroupsAtMostEightDigitsAndIgnoresTheOldValue)
{
    // An unrelated old date with its cursor in the middle; if either had any influence, the result
    // below would differ.
    const TextEditingValue anyOld{QStringLiteral("12-31-1999"), TextSelection::collapsed(3),
                                  TextRange::empty()};
    // Of the ten digits, the last two are cut off. The cursor goes in at 2 and comes out at 10,
    // the length of the formatted date.
    const TextEditingValue shown = DateInputFormatter::formatEditUpdate(
        anyOld, {QStringLiteral("0105199077"), TextSelection::collapsed(2), TextRange::empty()});
    EXPECT_EQ(shown.text, QStringLiteral("01-05-1990"));
    EXPECT_EQ(shown.selection, TextSelection::collapsed(10));
}

// --- The form's state ------------------------------------------------------

TEST(IntakeFormModel, ReportsEveryEditAndShowsAMessageFromTheFirstOne)
{
    ManualClock clock(localTime(2026, 6, 15, 12, 0));
    clock.makeCurrent();
    PatientIntakeFormModel form;
    // Called by hand because no QML engine creates the object here; the engine would call it once
    // the initial properties are set.
    form.componentComplete();
    EXPECT_FALSE(form.hasMessage()) << "nothing is said before the first edit";
    QSignalSpy reported(&form, &PatientIntakeFormModel::demographicsEdited);

    // The returned map holds what the field should now show. The digit in Ann3 is dropped, so the
    // text is one character shorter and the cursor moves from 4 to 3.
    const QVariantMap shown = form.edit(PatientIntakeFormModel::FirstName, QStringLiteral("Ann3"), 4);
    EXPECT_EQ(shown.value(QStringLiteral("text")), QStringLiteral("Ann"));
    EXPECT_EQ(shown.value(QStringLiteral("cursor")), 3);
    // One edit is enough for the whole form to be judged, so the message can concern a field that
    // has not been touched yet.
    EXPECT_EQ(form.message(), QStringLiteral("Last name is required"));
    // Fatal on a mismatch, because the next line reads the first recorded signal.
    ASSERT_EQ(reported.size(), 1);
    // The signal carries the complete demographics with the filtered text, not the raw keystrokes.
    EXPECT_EQ(reported.at(0).at(0).value<PatientDemographics>().firstName(), QStringLiteral("Ann"));

    // With both names in place, the empty date is now the first rule broken.
    form.edit(PatientIntakeFormModel::LastName, QStringLiteral("Lee"), 3);
    EXPECT_EQ(form.message(), QString::fromUtf8(kDateFormat));
    // This completes the last required field. The digits are stored with their dashes, and the
    // message goes away without a separate submit.
    form.edit(PatientIntakeFormModel::DateOfBirth, QStringLiteral("01051990"), 8);
    EXPECT_EQ(form.dateOfBirth(), QStringLiteral("01-05-1990"));
    EXPECT_FALSE(form.hasMessage());
    // One signal for each of the three edits, including the two that left the form invalid.
    EXPECT_EQ(reported.size(), 3);
    EXPECT_TRUE(reported.last().at(0).value<PatientDemographics>().isValid());
}

TEST(IntakeFormModel, StartsFromTheDemographicsItIsHanded)
{
    PatientIntakeFormModel form;
    // Handed over before componentComplete(), in the order QML sets initial properties and then
    // completes the object.
    form.setInitialDemographics(QVariant::fromValue(
        PatientDemographics(QStringLiteral("Ann"), QStringLiteral("Lee"), QStringLiteral("01-05-1990"),
                            std::nullopt, QStringLiteral("ann@example.org"))));
    form.componentComplete();
    EXPECT_EQ(form.firstName(), QStringLiteral("Ann"));
    EXPECT_EQ(form.dateOfBirth(), QStringLiteral("01-05-1990"));
    // The form's properties are plain strings, so a phone that was never given reads as empty
    // text.
    EXPECT_EQ(form.phone(), QString());
    EXPECT_EQ(form.email(), QStringLiteral("ann@example.org"));
    // Filling in the initial values does not count as an edit, so the form stays silent.
    EXPECT_FALSE(form.hasMessage());
}

} // namespace
} // namespace np::test
