#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

#include "foundation/source_location.h"
#include <exception>
#include <optional>

namespace np {

// What a caller asks to record, before it becomes a document. The values are
// checked against their vocabularies when recorded, not here.
struct DiagnosticEventRequest {
    QString operation;
    QString outcome;
    QString stage;
    QString cause = QStringLiteral("none");
    QString failure = QStringLiteral("none");
    QString recovery = QStringLiteral("none");
    qint64 elapsedMs = 0;
    qint64 retryCount = 0;
    std::optional<QString> reference;

    friend bool operator==(const DiagnosticEventRequest &, const DiagnosticEventRequest &) = default;
};

// The event document: its fixed keys and bounds, how it is built and checked.
namespace DiagnosticEvent {

inline constexpr int schemaVersion = 1;
inline constexpr qint64 maxElapsedMs = 86'400'000;
inline constexpr qint64 maxRetryCount = 20;
inline constexpr int maxOccurrences = 100;
inline constexpr QStringView zeroFingerprint = u"0000000000000000";
// Only the start of a trace is searched for an own source location.
inline constexpr qsizetype maxTraceLength = 4096;

// The application version when it is "major.minor.patch" of 1 to 4 digits each, else "unknown".
QString normalisedAppVersion(QStringView version);
// The build number when it is 1 to 12 digits, else "unknown".
QString normalisedBuildNumber(QStringView buildNumber);

qint64 clampedElapsedMs(qint64 elapsedMs);
qint64 clampedRetryCount(qint64 retryCount);

// 32 lower-case hexadecimal digits, the form of references and event ids.
bool isReference(QStringView value);

// The only shape a native failure is reported in, compared on the raw values.
bool hasNativeForm(const DiagnosticEventRequest &request);

// The narrow set of sign-in failures that may be recorded (and delivered)
// before anyone is signed in.
bool isPreAuthSignInFailure(const DiagnosticEventRequest &request, QStringView fingerprint);

// The first 16 digits of the SHA-256 of the first own source location
// ("app/notes/note_service.cpp:120") in the first 4096 characters of the
// trace; the zero fingerprint when there is none.
QString fingerprintOfTrace(const std::optional<QString> &trace);

// The trace text of a throw site: its path relative to the source root and
// its line. A path outside the source root gives an empty text, which has no
// own location.
QString traceOf(const np::SourceLocation &location);

// The trace of a caught error: its throw site when it is one of our own
// errors that keeps one, else none.
std::optional<QString> traceOfError(const std::exception_ptr &error);

struct BuildInputs {
    QString reference;
    QString eventId;
    QString fingerprint;
    QString appVersion; // raw; normalised here
    QString buildNumber;
    QDateTime recordedAt;
};

// The document with keys in wire order; numbers clamped, versions
// normalised, the time cut to whole milliseconds, one occurrence.
nlohmann::ordered_json build(const DiagnosticEventRequest &request, const BuildInputs &inputs);

// True when `document` is a well-formed event document.
bool validEvent(const nlohmann::ordered_json &document);

} // namespace DiagnosticEvent

} // namespace np
