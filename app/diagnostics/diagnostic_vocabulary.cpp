/*
 * Answers, for each text field of a diagnostics event, whether a value belongs to that field's
 * closed set; each function only picks the array to search.
 */
#include "app/diagnostics/diagnostic_vocabulary.h"

#include <algorithm>

namespace np::DiagnosticVocabulary {

namespace {

template<std::size_t N>
bool contains(const std::array<QStringView, N> &set, QStringView value)
{
    // The comparison is exact and case-sensitive: "sign_in" is an operation, "Sign_In" is not, and
    // an empty value matches no entry.
    return std::find(set.begin(), set.end(), value) != set.end();
}

} // namespace

bool isOperation(QStringView value)
{
    return contains(operations, value);
}
bool isStage(QStringView value)
{
    return contains(stages, value);
}
bool isOutcome(QStringView value)
{
    return contains(outcomes, value);
}
bool isFailure(QStringView value)
{
    return contains(failures, value);
}
bool isCause(QStringView value)
{
    return contains(causes, value);
}
bool isNativeCause(QStringView value)
{
    return contains(nativeCauses, value);
}
bool isRecovery(QStringView value)
{
    return contains(recoveries, value);
}
bool isPlatform(QStringView value)
{
    return contains(platforms, value);
}

} // namespace np::DiagnosticVocabulary
