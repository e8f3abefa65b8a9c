/*
 * Turns each request into one QtKeychain job and hands its result to the completion as a
 * KeychainOutcome. start() builds the job, sets its options and connects the handler before it
 * starts the job, so a quick finish is not missed. The handler maps the library's error and adds
 * the error text on failure, or the bytes after a successful read. The runner keeps no state
 * between requests.
 */
#include "platform/qt_keychain_job_runner.h"

#include <qt6keychain/keychain.h>

#include <QObject>

#include <utility>

namespace np {

namespace {

KeychainOutcome::Status statusOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return KeychainOutcome::Status::Ok;
    case QKeychain::EntryNotFound:
        return KeychainOutcome::Status::EntryNotFound;
    case QKeychain::CouldNotDeleteEntry:
        return KeychainOutcome::Status::CouldNotDelete;
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
        return KeychainOutcome::Status::AccessDenied;
    case QKeychain::NoBackendAvailable:
        return KeychainOutcome::Status::NoBackendAvailable;
    case QKeychain::NotImplemented:
        return KeychainOutcome::Status::NotImplemented;
    case QKeychain::OtherError:
        // Leaves the switch instead of returning, so a value outside the listed ones ends in the
        // same OtherError.
        break;
    }
    return KeychainOutcome::Status::OtherError;
}

QKeychain::Job *createJob(const KeychainRequest &request)
{
    switch (request.operation) {
    case KeychainRequest::Operation::Read:
        return new QKeychain::ReadPasswordJob(request.service);
    case KeychainRequest::Operation::Write: {
        auto *job = new QKeychain::WritePasswordJob(request.service);
        // Binary data survives embedded NULs, which a text secret would cut
        // short; reading binary data gives back text entries unchanged too.
        job->setBinaryData(request.data);
        return job;
    }
    case KeychainRequest::Operation::Delete:
        return new QKeychain::DeletePasswordJob(request.service);
    }
    return nullptr;
}

} // namespace

void QtKeychainJobRunner::start(const KeychainRequest &request, Completion done)
{
    QKeychain::Job *job = createJob(request);
    job->setKey(request.key);
    job->setAutoDelete(true);
    // A token must never land in a plain settings file.
    job->setInsecureFallback(false);
    // Copied out now because the handler may run after start() has returned, when the caller's
    // request may be gone.
    const bool isRead = request.operation == KeychainRequest::Operation::Read;
    // The job is also the context, so the connection and the completion it holds go when the job
    // does. The handler does not capture the runner, which may be destroyed first.
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [done = std::move(done), isRead](QKeychain::Job *finished) {
                         KeychainOutcome outcome;
                         outcome.status = statusOf(finished->error());
                         // The cast below holds because isRead comes from the same operation that
                         // made createJob build a ReadPasswordJob; a write or delete leaves the
                         // data untouched.
                         if (outcome.status != KeychainOutcome::Status::Ok)
                             outcome.errorText = finished->errorString();
                         else if (isRead)
                             outcome.data = static_cast<QKeychain::ReadPasswordJob *>(finished)->binaryData();
                         done(std::move(outcome));
                     });
    job->start();
}

} // namespace np
