/*
 * Decides what an intake field shows after an edit and where its cursor lands. Name and phone
 * fields drop the characters they do not allow and shift the selection to match. A birth date is
 * reduced to its digits, cut to eight and rebuilt with hyphens, with the cursor at the end; email
 * and medical record number pass unchanged. No state is kept between calls, so a result depends on
 * the arguments alone.
 */
#include "app/patients/patient_intake_input.h"

#include <QChar>

#include <algorithm>
#include <functional>

namespace np {
namespace {

constexpr int kMaxBirthDateDigits = 8;

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
           || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// Letters are ASCII only, while white space is any that Unicode knows; an apostrophe is dropped,
// so "O'Neil" becomes "ONeil".
bool isNameCharacter(QChar c)
{
    return isAsciiLetter(c) || c.isSpace() || c == QLatin1Char('-');
}

bool isPhoneCharacter(QChar c)
{
    return isAsciiDigit(c) || c.isSpace() || c == QLatin1Char('-') || c == QLatin1Char('(')
           || c == QLatin1Char(')') || c == QLatin1Char('+');
}

// An offset into the kept characters: how many of those before `offset` stay.
int keptBefore(const QString &text, int offset, const std::function<bool(QChar)> &keep)
{
    // A negative offset is no position in the text and is handed back as it came, not turned into
    // 0.
    if (offset < 0)
        return offset;
    // An offset beyond the text counts as its end, which keeps the loop within bounds.
    const int end = std::min<int>(offset, int(text.size()));
    int kept = 0;
    // For "a1b" in a name field with the cursor at 2, only "a" is kept before it, so the cursor
    // lands at 1 in "ab".
    for (int i = 0; i < end; ++i)
        kept += keep(text[i]) ? 1 : 0;
    return kept;
}

TextEditingValue filtered(const TextEditingValue &value, const std::function<bool(QChar)> &keep)
{
    QString text;
    text.reserve(value.text.size());
    for (const QChar c : value.text) {
        if (keep(c))
            text.append(c);
    }
    // Characters are only ever removed, so an equal length means the text is the same, and the
    // value goes back with its selection and range intact.
    if (text.size() == value.text.size())
        return value;
    // Both ends are mapped separately, so a selection still spans those of its characters that
    // stayed. The range is emptied because its offsets belonged to the old text.
    return {text,
            {keptBefore(value.text, value.selection.baseOffset, keep),
             keptBefore(value.text, value.selection.extentOffset, keep)},
            TextRange::empty()};
}

} // namespace

// Rebuilds the text from its digits on each call, so hyphens already there are dropped and placed
// anew, and the previous value is not needed.
TextEditingValue DateInputFormatter::formatEditUpdate(const TextEditingValue &,
                                                      const TextEditingValue &newValue)
{
    QString digits;
    for (const QChar c : newValue.text) {
        if (isAsciiDigit(c))
            digits.append(c);
    }
    const qsizetype n = digits.size();
    QString text;
    // A hyphen appears only once a digit follows it: "03" stays, "031" becomes "03-1" and
    // "03151978" becomes "03-15-1978". Deleting the 1 of "03-1" therefore removes the hyphen too,
    // and the user does not get stuck on it.
    if (n <= 2)
        text = digits;
    else if (n <= 4)
        text = digits.left(2) + QLatin1Char('-') + digits.mid(2);
    else
        text = digits.left(2) + QLatin1Char('-') + digits.mid(2, 2) + QLatin1Char('-')
               + digits.mid(4, kMaxBirthDateDigits - 4);
    // The cursor goes to the end even after an edit in the middle, as the hyphens may have moved.
    const int end = int(text.size());
    return {text, TextSelection::collapsed(end), TextRange::empty()};
}

TextEditingValue applyIntakeInput(PatientIntakeField field, const TextEditingValue &oldValue,
                                  const TextEditingValue &newValue)
{
    switch (field) {
    case PatientIntakeField::firstName:
    case PatientIntakeField::lastName:
        return filtered(newValue, isNameCharacter);
    case PatientIntakeField::dateOfBirth: {
        // Filtering comes before the cut so that separators do not use up the limit: a pasted
        // "03/15/1978" has ten characters but keeps all eight digits.
        TextEditingValue digits = filtered(newValue, isAsciiDigit);
        if (digits.text.size() > kMaxBirthDateDigits)
            digits = {digits.text.left(kMaxBirthDateDigits), TextSelection::collapsed(kMaxBirthDateDigits),
                      TextRange::empty()};
        // Eight digits come out month first with hyphens, one of the forms that
        // normalizedBirthDate reads.
        return DateInputFormatter::formatEditUpdate(oldValue, digits);
    }
    case PatientIntakeField::phone:
        return filtered(newValue, isPhoneCharacter);
    case PatientIntakeField::email:
    case PatientIntakeField::medicalRecordNumber:
        break;
    }
    return newValue;
}

} // namespace np
