#include "platform/keychain_secure_store.h"

#include "platform/qt_keychain_job_runner.h"
#include "platform/secure_store_exception.h"

#include <QCoreApplication>
#include <QTimer>

#include <coroutine>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace np {

// The store's jobs in the order they were started: one with the keychain,
// the rest waiting for it to answer.
class KeychainJobTurns {
public:
    bool take()
    {
        if (m_held)
            return false;
        m_held = true;
        return true;
    }
    void wait(std::coroutine_handle<> waiter) { m_waiting.push_back(waiter); }
    // Hands the turn to the next job, from the event loop so that the one
    // that held it may finish first.
    void release()
    {
        if (m_waiting.empty()) {
            m_held = false;
            return;
        }
        const std::coroutine_handle<> next = m_waiting.front();
        m_waiting.pop_front();
        auto *context = QCoreApplication::instance();
        if (context == nullptr)
            next.resume();
        else
            QMetaObject::invokeMethod(
                context, [next] { next.resume(); }, Qt::QueuedConnection);
    }

private:
    bool m_held = false;
    std::deque<std::coroutine_handle<>> m_waiting;
};

namespace {

// Waits until no job of the store is with the keychain, then holds the turn.
struct TurnAwaiter {
    KeychainJobTurns *turns;

    bool await_ready() const noexcept { return turns->take(); }
    void await_suspend(std::coroutine_handle<> waiter) { turns->wait(waiter); }
    void await_resume() const noexcept {}
};

// Hands the turn on when the holder is done, however it ends.
class HeldTurn {
public:
    explicit HeldTurn(std::shared_ptr<KeychainJobTurns> turns)
        : m_turns(std::move(turns))
    {
    }
    ~HeldTurn() { m_turns->release(); }
    HeldTurn(const HeldTurn &) = delete;
    HeldTurn &operator=(const HeldTurn &) = delete;

private:
    std::shared_ptr<KeychainJobTurns> m_turns;
};

// One request in flight: settled once, either by the store's answer or by
// the time-out, whichever comes first. The coroutine that waits on it owns
// it; the store's callback only holds a weak reference, so an answer that
// arrives after the waiter has gone finds nothing to touch.
class PendingRequest {
public:
    explicit PendingRequest(std::chrono::milliseconds timeout)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this]() { settle(std::nullopt); });
        m_timer.start(timeout);
    }

    static void answer(const std::weak_ptr<PendingRequest> &weak, KeychainOutcome outcome)
    {
        if (const auto pending = weak.lock())
            pending->settle(std::move(outcome));
    }

    bool settled() const { return m_settled; }
    bool timedOut() const { return m_settled && !m_outcome; }
    KeychainOutcome takeOutcome() { return std::move(*m_outcome); }

    void setWaiter(std::coroutine_handle<> waiter, std::weak_ptr<PendingRequest> self)
    {
        m_waiter = waiter;
        m_self = std::move(self);
    }

private:
    void settle(std::optional<KeychainOutcome> outcome)
    {
        if (m_settled)
            return;
        m_settled = true;
        m_outcome = std::move(outcome);
        m_timer.stop();
        if (!m_waiter)
            return;
        // Resume from the event loop rather than from inside the keychain's
        // or the timer's signal, so the waiter may finish and free both.
        auto *context = QCoreApplication::instance();
        auto resume = [weak = m_self]() {
            if (const auto pending = weak.lock()) {
                if (auto waiter = std::exchange(pending->m_waiter, {}))
                    waiter.resume();
            }
        };
        if (context == nullptr)
            resume();
        else
            QMetaObject::invokeMethod(context, std::move(resume), Qt::QueuedConnection);
    }

    QTimer m_timer;
    bool m_settled = false;
    std::optional<KeychainOutcome> m_outcome;
    std::coroutine_handle<> m_waiter;
    std::weak_ptr<PendingRequest> m_self;
};

struct SettledAwaiter {
    explicit SettledAwaiter(std::shared_ptr<PendingRequest> request)
        : pending(std::move(request))
    {
    }

    std::shared_ptr<PendingRequest> pending;

    bool await_ready() const noexcept { return pending->settled(); }
    void await_suspend(std::coroutine_handle<> waiter) { pending->setWaiter(waiter, pending); }
    void await_resume() const noexcept {}
};

// Built outside the coroutines: g++ 12 mishandles QStringLiteral inside them.
SecureStoreException timedOutError()
{
    return SecureStoreException(SecureStoreException::Kind::PlatformError,
                                QStringLiteral("the credential store did not answer in time"),
                                /*timedOut=*/true);
}

SecureStoreException failure(SecureStoreException::Kind kind, const QString &detail)
{
    return SecureStoreException(kind, detail);
}

// Requests are built outside the coroutines too, for the same reason.
KeychainRequest request(KeychainRequest::Operation operation, const QString &service, const QString &key,
                        const QByteArray &data = {})
{
    KeychainRequest built;
    built.operation = operation;
    built.service = service;
    built.key = key;
    built.data = data;
    return built;
}

void requireKey(const QString &key)
{
    if (key.isEmpty())
        throw std::invalid_argument("a secure store key must not be empty");
}

} // namespace

const QString KeychainSecureStore::kDefaultService = QStringLiteral("NolderParvex");

KeychainSecureStore::KeychainSecureStore()
    : KeychainSecureStore(kDefaultService, std::make_unique<QtKeychainJobRunner>(),
                          std::make_unique<DBusSecretServiceProbe>(), kDefaultTimeout,
                          keychainSecretServiceIndex())
{
}

KeychainSecureStore::KeychainSecureStore(QString service, std::unique_ptr<KeychainJobRunner> runner,
                                         std::unique_ptr<SecretServiceProbe> probe,
                                         std::chrono::milliseconds timeout,
                                         std::unique_ptr<SecretServiceIndex> index)
    : m_service(std::move(service))
    , m_runner(std::move(runner))
    , m_probe(std::move(probe))
    , m_timeout(timeout)
    , m_index(std::move(index))
    , m_turns(std::make_shared<KeychainJobTurns>())
{
}

KeychainSecureStore::~KeychainSecureStore() = default;

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    requireKey(key);
    auto outcome = co_await run(request(KeychainRequest::Operation::Read, m_service, key));
    if (outcome.status == KeychainOutcome::Status::EntryNotFound)
        co_return std::nullopt;
    co_return QString::fromUtf8(outcome.data);
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value)
{
    requireKey(key);
    co_await run(request(KeychainRequest::Operation::Write, m_service, key, value.toUtf8()));
}

QCoro::Task<> KeychainSecureStore::remove(QString key)
{
    requireKey(key);
    co_await run(request(KeychainRequest::Operation::Delete, m_service, key));
}

QCoro::Task<bool> KeychainSecureStore::containsKey(QString key)
{
    requireKey(key);
    const auto outcome = co_await run(request(KeychainRequest::Operation::Read, m_service, key));
    co_return outcome.status == KeychainOutcome::Status::Ok;
}

// The keychain library takes its jobs up one at a time, in the order they
// were started. The time-out is there for a keychain that hangs, so it runs
// from when the keychain takes this job up and never counts the wait behind
// the jobs before it: on a busy machine that answers each job in a few
// hundred milliseconds, the tenth job queued would otherwise fail.
QCoro::Task<KeychainOutcome> KeychainSecureStore::run(KeychainRequest keychainRequest)
{
    const std::shared_ptr<KeychainJobTurns> turns = m_turns;
    // Named, not a temporary: g++ 12 destroys temporaries of a co_await twice.
    TurnAwaiter turn{turns.get()};
    co_await turn;
    std::optional<KeychainOutcome> answered;
    std::exception_ptr broken;
    try {
        answered = co_await answer(keychainRequest);
    } catch (...) {
        broken = std::current_exception();
    }
    turns->release();
    if (broken)
        std::rethrow_exception(broken);
    co_return co_await settle(std::move(answered));
}

QCoro::Task<KeychainOutcome> KeychainSecureStore::runInTurn(KeychainRequest keychainRequest)
{
    std::optional<KeychainOutcome> answered = co_await answer(keychainRequest);
    co_return co_await settle(std::move(answered));
}

QCoro::Task<KeychainOutcome> KeychainSecureStore::settle(std::optional<KeychainOutcome> answered)
{
    if (!answered)
        throw timedOutError();
    auto outcome = std::move(*answered);
    switch (outcome.status) {
    case KeychainOutcome::Status::Ok:
    case KeychainOutcome::Status::EntryNotFound:
        co_return outcome;
    default:
        break;
    }
    const auto kind = co_await classify(outcome.status);
    throw failure(kind, outcome.errorText);
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::readInTurn(QString key)
{
    auto outcome = co_await runInTurn(request(KeychainRequest::Operation::Read, m_service, key));
    if (outcome.status == KeychainOutcome::Status::EntryNotFound)
        co_return std::nullopt;
    co_return QString::fromUtf8(outcome.data);
}

QCoro::Task<std::optional<std::vector<SecretServiceIndex::Items>>>
KeychainSecureStore::locate(QStringList keys) const
{
    if (!m_index)
        co_return std::nullopt;
    std::optional<std::vector<SecretServiceIndex::Items>> found =
        co_await m_index->find(m_service, keys, m_timeout);
    if (found && found->size() != static_cast<std::size_t>(keys.size()))
        found.reset(); // not an answer to these keys
    co_return found;
}

QCoro::Task<std::vector<std::optional<QString>>> KeychainSecureStore::readMany(QStringList keys)
{
    for (const QString &key : std::as_const(keys))
        requireKey(key);
    const std::shared_ptr<KeychainJobTurns> turns = m_turns;
    TurnAwaiter turn{turns.get()};
    co_await turn;
    const HeldTurn held(turns);
    const std::optional<std::vector<SecretServiceIndex::Items>> found = co_await locate(keys);
    std::vector<std::optional<QString>> values;
    values.reserve(static_cast<std::size_t>(keys.size()));
    for (qsizetype i = 0; i < keys.size(); ++i) {
        // Nothing stored under the key, as the keychain would find too.
        if (found && (*found)[static_cast<std::size_t>(i)].empty())
            values.emplace_back(std::nullopt);
        else
            values.push_back(co_await readInTurn(keys.at(i)));
    }
    co_return values;
}

QCoro::Task<> KeychainSecureStore::removeMany(QStringList keys)
{
    for (const QString &key : std::as_const(keys))
        requireKey(key);
    const std::shared_ptr<KeychainJobTurns> turns = m_turns;
    TurnAwaiter turn{turns.get()};
    co_await turn;
    const HeldTurn held(turns);
    const std::optional<std::vector<SecretServiceIndex::Items>> found = co_await locate(keys);
    QStringList viaKeychain = keys;
    if (found) {
        QStringList unlocked;
        viaKeychain.clear();
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const SecretServiceIndex::Items &items = (*found)[static_cast<std::size_t>(i)];
            unlocked << items.unlocked;
            // Unlocking may need the user: the keychain asks for it.
            if (!items.locked.isEmpty())
                viaKeychain << keys.at(i);
        }
        // A deletion the service did not confirm is left to the keychain,
        // for every key: removing what is already gone succeeds.
        if (!co_await m_index->remove(unlocked, m_timeout))
            viaKeychain = keys;
    }
    for (const QString &key : std::as_const(viaKeychain))
        co_await runInTurn(request(KeychainRequest::Operation::Delete, m_service, key));
}

QCoro::Task<std::optional<KeychainOutcome>> KeychainSecureStore::answer(KeychainRequest keychainRequest)
{
    auto pending = std::make_shared<PendingRequest>(m_timeout);
    m_runner->start(keychainRequest,
                    [weak = std::weak_ptr<PendingRequest>(pending)](KeychainOutcome outcome) {
                        PendingRequest::answer(weak, std::move(outcome));
                    });
    SettledAwaiter settled(pending);
    co_await settled;
    if (pending->timedOut())
        co_return std::nullopt;
    co_return pending->takeOutcome();
}

QCoro::Task<SecureStoreException::Kind> KeychainSecureStore::classify(KeychainOutcome::Status status)
{
    using Kind = SecureStoreException::Kind;
    switch (status) {
    case KeychainOutcome::Status::NoBackendAvailable:
        co_return Kind::MissingNativePart;
    case KeychainOutcome::Status::NotImplemented:
        co_return Kind::Unsupported;
    case KeychainOutcome::Status::OtherError:
        // The keychain library words a missing libsecret, a missing session
        // bus and an absent Secret Service as a generic error; look for
        // ourselves.
        co_return co_await m_probe->nativePartsPresent(m_timeout) ? Kind::PlatformError
                                                                  : Kind::MissingNativePart;
    default:
        co_return Kind::PlatformError;
    }
}

} // namespace np
