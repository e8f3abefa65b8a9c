#pragma once

#include "platform/platform_export.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace np {

// The key that names what one user's copies of the application share: the
// effective user id in decimal.
NP_PLATFORM_EXPORT QString currentUserKey();

// The login session this process runs in, as a number from 0 to 65535: the
// session id the login manager puts in XDG_SESSION_ID when it is plain
// decimal digits in that range. Anything else (missing, empty, a name such as
// "c2", signs, blanks, too large) is 0, the session of processes started
// outside any login.
NP_PLATFORM_EXPORT quint16 loginSessionNumberFrom(QByteArrayView text);
NP_PLATFORM_EXPORT quint16 currentLoginSessionNumber();

// Tells one run of a process from another: a process id is reused once the
// process has ended, the pair with its start time is not.
struct ProcessIdentity {
    qint64 pid = 0;
    // Clock ticks after boot at which the process started.
    quint64 startTime = 0;

    friend bool operator==(const ProcessIdentity &, const ProcessIdentity &) = default;
};

// Reads the identity from the text of /proc/<pid>/stat; none when it is not
// of that form. The command name in it may hold blanks and parentheses, so
// the fields are counted from the last closing parenthesis.
NP_PLATFORM_EXPORT std::optional<ProcessIdentity> processIdentityFromStat(QByteArrayView stat);
NP_PLATFORM_EXPORT std::optional<ProcessIdentity> currentProcessIdentity();

} // namespace np
