/*
 * Runs a provider container through reads, watches, listeners, overrides and invalidation, using
 * factories that log each creation and disposal in one shared journal. Screen watches service and
 * service watches config, which gives a chain for checking order, while the snapshot only reads
 * config. Patients come from a family keyed by id and are released once unused, but that release
 * is queued and takes effect when `runLaterTurns` delivers posted events. The fixture empties the
 * journal before each test, so the counts, and the names built from them, start again at 1.
 */
#include "foundation/provider.h"
#include "foundation/provider_container.h"
#include "foundation/provider_family.h"
#include "tests/foundation/async_test_support.h"

#include <QCoreApplication>
#include <QObject>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Test-wide records of what the providers below did.
struct Journal {
    // Looking up a missing name with `[]` inserts 0, so a test can compare with 0 for something
    // that was never created.
    std::map<std::string, int> created;
    std::vector<std::string> disposed;
    // Makes one creation fail: the flaky factory clears the flag as it reads it, so the attempt
    // after that succeeds.
    bool failNext = false;
};
Journal journal;

struct Config {
    std::string origin;
};
struct Service {
    std::shared_ptr<Config> config;
};
struct Screen {
    std::shared_ptr<Service> service;
};
struct Patient {
    std::string id;
};

const np::Provider<Config> configProvider([](np::Ref &ref) {
    ++journal.created["config"];
    ref.onDispose([] { journal.disposed.push_back("config"); });
    return Config{"https://origin-" + std::to_string(journal.created["config"])};
});

// `watch` both fetches the config and records the dependency, so invalidating config also drops
// this service. The factory returns a shared_ptr where config's returns a plain value and screen's
// a unique_ptr; readers get a shared pointer in each case.
const np::Provider<Service> serviceProvider([](np::Ref &ref) {
    ++journal.created["service"];
    ref.onDispose([] { journal.disposed.push_back("service"); });
    return std::make_shared<Service>(Service{ref.watch(configProvider)});
});

const np::Provider<Screen> screenProvider([](np::Ref &ref) {
    ++journal.created["screen"];
    ref.onDispose([] { journal.disposed.push_back("screen"); });
    return std::make_unique<Screen>(Screen{ref.watch(serviceProvider)});
});

// Reads (not watches) the config: it is not recreated with it.
const np::Provider<std::string> snapshotProvider([](np::Ref &ref) {
    ++journal.created["snapshot"];
    return ref.read(configProvider)->origin;
});

// The dispose callback captures `id` by copy because it runs long after the factory call whose
// reference parameter it came from.
const np::ProviderFamily<std::string, Patient> patientProvider([](np::Ref &ref, const std::string &id) {
    ++journal.created["patient " + id];
    ref.onDispose([id] { journal.disposed.push_back("patient " + id); });
    return Patient{id};
});

// Keeps the member it watches alive for as long as it exists.
const np::Provider<Patient> pinnedPatientProvider([](np::Ref &ref) {
    return ref.watch(patientProvider("pinned"));
});

// The count goes up before the throw, so failed attempts are counted too.
const np::Provider<int> flakyProvider([](np::Ref &) {
    ++journal.created["flaky"];
    if (std::exchange(journal.failNext, false))
        throw std::runtime_error("backend unavailable");
    return 42;
});

// The forward declaration lets A's factory name B, which is defined below it. Neither factory runs
// until something reads it, and by then both objects are constructed.
extern const np::Provider<int> cycleBProvider;
const np::Provider<int> cycleAProvider([](np::Ref &ref) { return *ref.watch(cycleBProvider) + 1; });
const np::Provider<int> cycleBProvider([](np::Ref &ref) { return *ref.watch(cycleAProvider) + 1; });

struct CounterState {
    int count = 0;
    std::string label;
};

// The signal carries no state and `m_state` is changed in place before it is emitted, so anyone
// who wants to report the previous state must have copied it earlier.
class CounterNotifier : public QObject {
    Q_OBJECT
public:
    explicit CounterNotifier(std::string label)
        : m_state{0, std::move(label)}
    {
    }
    const CounterState &state() const { return m_state; }
    void increment()
    {
        m_state.count += 1;
        emit stateChanged();
    }
signals:
    void stateChanged();

private:
    CounterState m_state;
};

const np::Provider<CounterNotifier> counterProvider([](np::Ref &) {
    ++journal.created["counter"];
    return std::make_shared<CounterNotifier>("counter " + std::to_string(journal.created["counter"]));
});

void runLaterTurns()
{
    // Releases happen on a later turn of the event loop; deliver them now.
    QCoreApplication::sendPostedEvents();
}

class Providers : public ::testing::Test {
protected:
    void SetUp() override { journal = {}; }
    // Collects errors that have no caller to go to, such as a recreation that fails during
    // `invalidate`.
    np::test::RecordingErrorHandler errors;
};

TEST_F(Providers, ReadCreatesOnDemandOnceAndKeepsTheValue)
{
    np::ProviderContainer container;
    EXPECT_FALSE(container.exists(configProvider));
    const auto first = container.read(configProvider);
    const auto second = container.read(configProvider);
    // Config is only read here, never watched, and still survives a later turn; a family member in
    // the same position would be released.
    runLaterTurns();
    // This compares pointers, so it proves one shared instance and not just equal contents.
    EXPECT_EQ(first, second);
    EXPECT_EQ(journal.created["config"], 1);
    EXPECT_TRUE(container.exists(configProvider));

    np::ProviderContainer other; // each container has its own values
    EXPECT_NE(other.read(configProvider), first);
}

TEST_F(Providers, InvalidateDropsTheValueRecreatesItAndTellsWatchers)
{
    np::ProviderContainer container;
    container.invalidate(configProvider); // never created: nothing to do
    EXPECT_EQ(journal.created["config"], 0);

    int changes = 0;
    auto subscription = container.watch(configProvider, [&] { ++changes; });
    const auto before = container.read(configProvider);

    // All of this happens inside the call: instance 1 is disposed, instance 2 is created because a
    // watcher exists, and the callback runs once.
    container.invalidate(configProvider);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(journal.disposed, std::vector<std::string>{"config"});
    EXPECT_EQ(journal.created["config"], 2) << "watched values are recreated at once";
    EXPECT_NE(container.read(configProvider), before);
    EXPECT_EQ(before->origin, "https://origin-1") << "a caller's copy of the old value stays usable";

    subscription.close();
    container.invalidate(configProvider);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(journal.created["config"], 2) << "unwatched values wait for their next read";
    EXPECT_EQ(container.read(configProvider)->origin, "https://origin-3");
}

TEST_F(Providers, InvalidatingADependencyRecreatesEveryDependentInOrder)
{
    np::ProviderContainer container;
    int screenChanges = 0;
    auto subscription = container.watch(screenProvider, [&] { ++screenChanges; });
    EXPECT_EQ(*container.read(snapshotProvider), "https://origin-1");
    const auto oldScreen = container.read(screenProvider);

    container.invalidate(configProvider);

    // Dependents are disposed before what they depend on, so a value never outlasts its
    // dependencies inside the container.
    EXPECT_EQ(journal.disposed, (std::vector<std::string>{"screen", "service", "config"}));
    // Three linked values were replaced, yet the screen's watcher hears of it once.
    EXPECT_EQ(screenChanges, 1);
    const auto newScreen = container.read(screenProvider);
    EXPECT_NE(newScreen, oldScreen);
    EXPECT_EQ(newScreen->service->config->origin, "https://origin-2");
    EXPECT_EQ(newScreen->service->config, container.read(configProvider));
    EXPECT_EQ(*container.read(snapshotProvider), "https://origin-1") << "read() makes no dependency";

    journal.disposed.clear();
    container.invalidate(serviceProvider); // only downwards: the config stays
    EXPECT_EQ(journal.disposed, (std::vector<std::string>{"screen", "service"}));
    EXPECT_EQ(journal.created["config"], 2);
}

TEST_F(Providers, FamilyMemberIsReleasedAfterItsLastWatcherAndRecreatedOnNextWatch)
{
    np::ProviderContainer container;
    auto first = container.watch(patientProvider("p1"));
    auto second = container.watch(patientProvider("p1"));
    auto otherKey = container.watch(patientProvider("p2"));
    // Every `patientProvider("p1")` call names the member afresh; equal keys must still lead to
    // the same instance, hence one creation for two watches and a read.
    EXPECT_EQ(container.read(patientProvider("p1"))->id, "p1");
    EXPECT_EQ(journal.created["patient p1"], 1);

    first.close();
    runLaterTurns();
    EXPECT_TRUE(container.exists(patientProvider("p1"))) << "still watched by the second subscription";

    second.close();
    EXPECT_TRUE(container.exists(patientProvider("p1"))) << "released on a later turn, not under the caller";
    runLaterTurns();
    EXPECT_FALSE(container.exists(patientProvider("p1")));
    EXPECT_EQ(journal.disposed, std::vector<std::string>{"patient p1"});
    EXPECT_TRUE(container.exists(patientProvider("p2")));

    auto again = container.watch(patientProvider("p1"));
    EXPECT_EQ(journal.created["patient p1"], 2);

    // Closing and re-watching within one turn keeps the instance.
    again.close();
    // The new watch is in place before posted events are delivered, so p1 is in use again by then
    // and its count stays at 2.
    again = container.watch(patientProvider("p1"));
    runLaterTurns();
    EXPECT_EQ(journal.created["patient p1"], 2);
}

TEST_F(Providers, FamilyMemberOnlyReadOrOnlyDependedOnLivesAsLongAsItIsUsed)
{
    np::ProviderContainer container;
    // A bare read creates the member but does not hold it, so the next turn releases it.
    EXPECT_EQ(container.read(patientProvider("read-only"))->id, "read-only");
    runLaterTurns();
    EXPECT_FALSE(container.exists(patientProvider("read-only")));

    // The pinned provider is not a family member, so it stays after a mere read, and its own watch
    // keeps the patient alive in turn.
    EXPECT_EQ(container.read(pinnedPatientProvider)->id, "pinned");
    runLaterTurns();
    EXPECT_TRUE(container.exists(patientProvider("pinned"))) << "a living dependent keeps it";

    // Nobody watches the pinned provider, so it is dropped without being recreated. Were it
    // recreated, it would watch the patient again and keep it alive.
    container.invalidate(pinnedPatientProvider); // drops the dependent, and so the last use
    runLaterTurns();
    EXPECT_FALSE(container.exists(patientProvider("pinned")));

    container.invalidate(patientProvider); // the whole family; nothing live now
    EXPECT_EQ(journal.created["patient pinned"], 1);
}

TEST_F(Providers, OverridesReplaceValuesAndFactoriesForTheirContainerOnly)
{
    auto fakeConfig = std::make_shared<Config>(Config{"https://fake"});
    np::ProviderContainer container({
        configProvider.overrideWithValue(fakeConfig),
        patientProvider.overrideWith([](np::Ref &, const std::string &id) { return Patient{"fake " + id}; }),
    });

    // The real screen and service factories still run; the fake reaches them through their
    // ordinary `watch` calls.
    EXPECT_EQ(container.read(screenProvider)->service->config, fakeConfig);
    EXPECT_EQ(container.read(patientProvider("p9"))->id, "fake p9");
    EXPECT_EQ(journal.created["config"], 0);
    EXPECT_EQ(journal.created["patient p9"], 0);

    // A fixed value has no factory to run again, so invalidating it gives back the same object.
    container.invalidate(configProvider);
    EXPECT_EQ(container.read(configProvider), fakeConfig);

    np::ProviderContainer real;
    EXPECT_EQ(real.read(configProvider)->origin, "https://origin-1");
}

TEST_F(Providers, ListenGetsPreviousAndNextStateOnChangesAndOnRecreation)
{
    np::ProviderContainer container;
    std::vector<std::pair<std::string, std::string>> seen;
    auto describe = [](const CounterState &state) { return state.label + "#" + std::to_string(state.count); };
    auto listening =
        container.listen(counterProvider, [&](const CounterState &previous, const CounterState &next) {
            seen.emplace_back(describe(previous), describe(next));
        });
    int watcherCalls = 0;
    auto watching = container.watch(counterProvider, [&] { ++watcherCalls; });

    container.read(counterProvider)->increment();
    container.read(counterProvider)->increment();
    // Recreation counts as a change: the listener gets the old instance's last state, "counter
    // 1#2", as previous and the fresh "counter 2#0" as next. With three increments that makes four
    // calls.
    container.invalidate(counterProvider);
    // The notifier is read anew each time, because after the invalidation the container holds a
    // different instance.
    container.read(counterProvider)->increment();

    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"counter 1#0", "counter 1#1"},
                                                                      {"counter 1#1", "counter 1#2"},
                                                                      {"counter 1#2", "counter 2#0"},
                                                                      {"counter 2#0", "counter 2#1"}}));
    EXPECT_EQ(watcherCalls, 4);

    listening.close();
    container.read(counterProvider)->increment();
    EXPECT_EQ(seen.size(), 4u);
}

TEST_F(Providers, ListenerMayInvalidateItsOwnNotifierWhileItIsEmitting)
{
    np::ProviderContainer container;
    // A QPointer does not own the notifier and turns null when it is destroyed, so the test can
    // see when that happens without delaying it.
    QPointer<CounterNotifier> first = container.read(counterProvider).get();
    auto subscription =
        container.listen(counterProvider, [&](const CounterState &, const CounterState &next) {
            // The recreated counter starts at 0 and the listener is called for it as well; without
            // this condition each recreation would invalidate again without end.
            if (next.count == 1)
                container.invalidate(counterProvider);
        });

    // The calls nest: `increment` emits, the listener sees count 1 and invalidates, and counter 2
    // is created before this line returns. The first notifier must survive until its own emission
    // has unwound.
    first->increment(); // its own emission drops it from the container
    EXPECT_EQ(journal.created["counter"], 2);
    EXPECT_FALSE(first.isNull()) << "deleted on a later turn, not under its own signal";
    runLaterTurns();
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(errors.messages.empty());
}

TEST_F(Providers, FailedCreationIsRetriedAndCyclesAreRefused)
{
    np::ProviderContainer container;
    journal.failNext = true;
    // The failure goes to the reader and nothing is stored, so the next read runs the factory
    // again: two creations, one value.
    EXPECT_THROW(container.read(flakyProvider), std::runtime_error);
    EXPECT_FALSE(container.exists(flakyProvider));
    EXPECT_EQ(*container.read(flakyProvider), 42);
    EXPECT_EQ(journal.created["flaky"], 2);

    // A's factory watches B, whose factory watches A while A is still being created. The error
    // must leave neither of them behind in the container.
    EXPECT_THROW(container.read(cycleAProvider), std::logic_error);
    EXPECT_FALSE(container.exists(cycleAProvider));
    EXPECT_FALSE(container.exists(cycleBProvider));

    // A watched value whose recreation fails is reported, and tried again on read.
    auto subscription = container.watch(flakyProvider);
    journal.failNext = true;
    // The caller of `invalidate` did not ask for the value, so the failure goes to the error
    // handler instead of being thrown here.
    container.invalidate(flakyProvider);
    EXPECT_EQ(errors.messages, std::vector<std::string>{"backend unavailable"});
    EXPECT_EQ(*container.read(flakyProvider), 42);
}

TEST_F(Providers, DestroyingTheContainerDisposesDependentsFirstAndOrphansSubscriptions)
{
    np::ProviderSubscription outliving;
    {
        np::ProviderContainer container;
        outliving = container.watch(screenProvider);
        container.read(patientProvider("p1"));
    }
    // This is the reverse of the order in which the values were finished: config, service, screen,
    // then p1.
    EXPECT_EQ(journal.disposed, (std::vector<std::string>{"patient p1", "screen", "service", "config"}));
    EXPECT_FALSE(outliving.isActive());
    outliving.close(); // nothing left to close; must not touch the dead container
    runLaterTurns();   // the release queued for p1 died with its container
}

} // namespace

#include "provider_container_test.moc"
