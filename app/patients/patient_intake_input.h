#pragma once

#include "app/ui/text_editing_value.h"

namespace np {

// The six entries of the new-chart intake, in the order the form shows them.
enum class PatientIntakeField { firstName, lastName, dateOfBirth, phone, email, medicalRecordNumber };

// Shows the date of birth's digits as MM-DD-YYYY while they are typed:
// dashes appear as the digits reach them, and the cursor always ends up
// after the last character, whatever the old value was.
class DateInputFormatter {
public:
    DateInputFormatter() = delete;

    static TextEditingValue formatEditUpdate(const TextEditingValue &oldValue,
                                             const TextEditingValue &newValue);
};

// What an intake field shows after an edit: its character filter first
// (characters it does not accept are dropped, the cursor keeps its place
// among those left), then, for the date of birth, at most eight digits
// through DateInputFormatter.
TextEditingValue applyIntakeInput(PatientIntakeField field, const TextEditingValue &oldValue,
                                  const TextEditingValue &newValue);

} // namespace np
