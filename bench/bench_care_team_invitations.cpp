// "Load more invitations" in the care-team tab: a 20-entry page appended
// through the tab (cursor and duplicate checks, then the list model's row
// insert) to a list already holding 2,000 sent invitations, against the same
// append to a list of 20, interleaved in one loop. The list must only grow:
// a reset, a moved layout or a changed row would rebuild rows already drawn.

#include "app/care_team/patient_care_team_invitation_list.h"
#include "app/care_team/patient_care_team_records.h"
#include "app/care_team/patient_care_team_tab_model.h"
#include "app/patient_notes/patient_notes_live_flag.h"
#include "bench/bench_timing.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;
using namespace np;

QString uuidFor(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

QList<PatientCareTeamInvitation> invitations(int first, int count)
{
    QList<PatientCareTeamInvitation> entries;
    entries.reserve(count);
    for (int n = first; n < first + count; ++n) {
        PatientCareTeamInvitation entry;
        entry.ref = {uuidFor(n), 1};
        entry.recipientDisplayName = QStringLiteral("Dr. Invited Clinician %1").arg(n);
        entry.organizationName = QStringLiteral("Riverside Family Practice");
        entries << entry;
    }
    return entries;
}

std::shared_ptr<const PatientCareTeamTabPresentation> listing(int count)
{
    auto presentation = std::make_shared<PatientCareTeamTabPresentation>();
    presentation->patientDisplayName = QStringLiteral("Avery Quinn");
    presentation->sentPage.entries = invitations(0, count);
    presentation->sentPage.nextCursor = QStringLiteral("o%1").arg(count);
    return presentation;
}

// A server that answers the next sent page at once.
std::shared_ptr<const PatientCareTeamActions> answering(const PatientCareTeamInvitationPage &page)
{
    auto actions = std::make_shared<PatientCareTeamActions>();
    actions->loadInvitationPage =
        [page](PatientCareTeamInvitationDirection,
               std::optional<QString>) -> QCoro::Task<PatientCareTeamInvitationPage> { co_return page; };
    return actions;
}

struct Rebuilds {
    int resets = 0;
    int changedRows = 0;
    int layouts = 0;
    int insertedBefore = 0; // rows inserted anywhere but at the end
};

// One "Load more" on a fresh tab listing `listed`; seconds of the append alone.
double appendOnce(int listed, PatientNotesLiveFlag &live, Rebuilds &rebuilds, bool &appended)
{
    PatientCareTeamTabModel tab;
    PatientCareTeamInvitationPage page;
    page.entries = invitations(listed, 20);
    page.nextCursor = QStringLiteral("o%1").arg(listed + 20);
    tab.setInputs(listing(listed), answering(page), &live);
    PatientCareTeamInvitationListModel *list = tab.sentInvitations();
    QObject::connect(list, &QAbstractItemModel::modelReset, [&rebuilds] { ++rebuilds.resets; });
    QObject::connect(list, &QAbstractItemModel::dataChanged, [&rebuilds] { ++rebuilds.changedRows; });
    QObject::connect(list, &QAbstractItemModel::layoutChanged, [&rebuilds] { ++rebuilds.layouts; });
    QObject::connect(list, &QAbstractItemModel::rowsInserted,
                     [&rebuilds, listed](const QModelIndex &, int first, int) {
                         if (first != listed)
                             ++rebuilds.insertedBefore;
                     });
    const auto start = Clock::now();
    tab.loadMore(false);
    const double seconds = np::bench::secondsOf(start);
    appended = list->count() == listed + 20 && !tab.busy() && tab.errorText().isEmpty();
    return seconds;
}

void loadMoreOnALongList(benchmark::State &state)
{
    PatientNotesLiveFlag live;
    live.set(true);
    Rebuilds rebuilds;
    bool appended = true;
    double shortList = 0;
    double longList = 0;
    for (auto _ : state) {
        bool ok = false;
        shortList += appendOnce(20, live, rebuilds, ok);
        appended = appended && ok;
        longList += appendOnce(2000, live, rebuilds, ok);
        appended = appended && ok;
    }
    if (!appended)
        state.SkipWithError("a page was not appended whole");
    if (rebuilds.resets + rebuilds.changedRows + rebuilds.layouts + rebuilds.insertedBefore != 0)
        state.SkipWithError("appending rebuilt rows already listed");
    const double iterations = double(state.iterations());
    state.counters["append_2000_us"] = benchmark::Counter(longList * 1e6 / iterations);
    state.counters["append_20_us"] = benchmark::Counter(shortList * 1e6 / iterations);
    state.counters["ratio"] = benchmark::Counter(longList / shortList);
}
BENCHMARK(loadMoreOnALongList)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return np::bench::runInApplication(argc, argv);
}
