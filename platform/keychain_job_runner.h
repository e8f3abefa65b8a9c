#pragma once

#include "platform/platform_export.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace np {

// One request to the credential store.
struct KeychainRequest {
    enum class Operation { Read, Write, Delete };
    Operation operation = Operation::Read;
    QString service;
    QString key;
    QByteArray data; // written bytes; empty for Read and Delete
};

// What the credential store answered.
struct KeychainOutcome {
    enum class Status {
        Ok,
        EntryNotFound,
        AccessDenied,
        CouldNotDelete,
        NoBackendAvailable,
        NotImplemented,
        OtherError,
    };
    Status status = Status::Ok;
    QString errorText; // the store's wording, never a stored value
    QByteArray data;   // read bytes; empty otherwise
};

// Runs single requests against the credential store. The callback is called
// at most once, possibly long after the caller stopped waiting, or never when
// the store hangs; callers must not assume either.
class NP_PLATFORM_EXPORT KeychainJobRunner {
public:
    using Completion = std::function<void(KeychainOutcome)>;

    virtual ~KeychainJobRunner();
    virtual void start(const KeychainRequest &request, Completion done) = 0;
};

} // namespace np
