/*
 * Holds the permitted wire texts of diagnostics events as compile-time arrays, one for each kind
 * of field, with a search that works on an array of any length. The same word can belong to
 * several sets with a separate meaning in each, so a value has to be checked against the set of
 * its own field.
 */
#pragma once

#include <QString>
#include <QStringView>

#include <algorithm>
#include <array>

namespace np {

// The closed sets every text field of a diagnostics event is drawn from. The
// values are the wire texts; nothing outside these sets ever leaves the device.
namespace DiagnosticVocabulary {

// The length is written out by hand and has to grow with the list. Too many entries do not
// compile, but a length that is too large compiles and fills the rest with empty views, which
// would make an empty text count as a member.
inline constexpr std::array<QStringView, 11> operations{u"app",
                                                        u"diagnostic_self_test",
                                                        u"sign_in",
                                                        u"recording_upload",
                                                        u"ambient_generation",
                                                        u"transient_generation",
                                                        u"autosave",
                                                        u"sign",
                                                        u"reopen",
                                                        u"export",
                                                        u"update"};

// "unknown" is a member here and in failures, so an unclear stage still has a valid text.
inline constexpr std::array<QStringView, 10> stages{
    u"start",   u"pause",      u"resume",   u"request",  u"server_processing",
    u"polling", u"local_save", u"complete", u"delivery", u"unknown"};

inline constexpr std::array<QStringView, 6> outcomes{u"started",   u"succeeded", u"failed",
                                                     u"recovered", u"stalled",   u"cancelled"};

// "none" is a value of its own here, as in causes and recoveries: an event without a failure says
// so instead of leaving the text empty.
inline constexpr std::array<QStringView, 7> failures{u"none",    u"unexpected",       u"transport", u"server",
                                                     u"timeout", u"invalid_response", u"unknown"};

// Each of these six texts is also listed in causes. A new native cause has to go into both arrays,
// or it passes one check and fails the other.
inline constexpr std::array<QStringView, 6> nativeCauses{
    u"native_access_violation",    u"native_stack_overflow", u"native_fail_fast",
    u"native_illegal_instruction", u"native_divide_by_zero", u"native_other"};

inline constexpr std::array<QStringView, 16> causes{u"unhandled_toolkit",
                                                    u"unhandled_platform",
                                                    u"unhandled_zone",
                                                    u"handled_error",
                                                    u"native_access_violation",
                                                    u"native_stack_overflow",
                                                    u"native_fail_fast",
                                                    u"native_illegal_instruction",
                                                    u"native_divide_by_zero",
                                                    u"native_other",
                                                    u"server_processing_prolonged",
                                                    u"transport_unavailable",
                                                    u"server_rejected",
                                                    u"invalid_ack",
                                                    u"updater_error",
                                                    u"none"};

inline constexpr std::array<QStringView, 4> recoveries{u"none", u"pending", u"automatic", u"manual"};

inline constexpr std::array<QStringView, 6> platforms{u"windows", u"macos", u"linux",
                                                      u"android", u"ios",   u"other"};

// What this application writes; the other platform values are only accepted.
inline constexpr QStringView ownPlatform = u"windows";

// True when the value is one of the set's wire texts.
template<std::size_t N>
bool contains(const std::array<QStringView, N> &set, QStringView value)
{
    // A linear search is enough for sets of at most 16 entries, and it keeps their order free.
    return std::find(set.begin(), set.end(), value) != set.end();
}

} // namespace DiagnosticVocabulary

} // namespace np
