// A care-team state document at the contract's 2 MiB cap: 199 roster
// entries whose names are 255 accented characters each, written as JSON
// escapes, indented as a server may pretty-print it. Read from its bytes into
// the care-team presentation (the bounded reader, then the strict decoder),
// against the bounded reader alone on the same bytes, interleaved in one loop.

#include "app/care_team/patient_care_team_decoders.h"
#include "app/care_team/patient_care_team_gateway.h"
#include "bench/bench_timing.h"
#include "foundation/json_document.h"
#include "tests/support/care_team_contract.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

// The widest indentation that keeps the document within the cap.
QByteArray stateAtTheCap()
{
    np::test::CareTeamContract contract;
    const QString patient = QStringLiteral("patient-1");
    contract.setLargeRoster(patient, 199, 255, QChar(0x00E9));
    const Json document = contract.stateDocument(patient);
    QByteArray best;
    for (int indent = 0; indent < 400; ++indent) {
        const std::string text = document.dump(indent, ' ', /*ensure_ascii=*/true);
        if (qint64(text.size()) > np::SessionPatientCareTeamGateway::bodyCap)
            break;
        best = QByteArray::fromStdString(text);
    }
    return best;
}

void stateAgainstBoundedParse(benchmark::State &state)
{
    const QByteArray bytes = stateAtTheCap();
    const np::JsonDocumentLimits limits{.maxBytes = np::SessionPatientCareTeamGateway::bodyCap,
                                        .root = np::JsonRoot::Any};
    const QString patient = QStringLiteral("patient-1");
    const QString organization = np::test::CareTeamContract::organizationId();

    double parses = 0;
    double loads = 0;
    qsizetype members = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(np::parseJsonDocument(bytes, limits));
        parses += np::bench::secondsOf(start);

        start = Clock::now();
        const np::PatientCareTeamTabPresentation presentation =
            np::decodePatientCareTeamState(np::parseJsonDocument(bytes, limits), patient, organization);
        loads += np::bench::secondsOf(start);
        members = presentation.roster.size();
        benchmark::DoNotOptimize(presentation);
    }
    if (members != 199)
        state.SkipWithError("the roster was not read whole");
    const double iterations = double(state.iterations());
    state.counters["decode_ms"] = benchmark::Counter(loads * 1e3 / iterations);
    state.counters["anchor_ms"] = benchmark::Counter(parses * 1e3 / iterations);
    state.counters["ratio"] = benchmark::Counter(loads / parses);
    state.counters["bytes"] = benchmark::Counter(double(bytes.size()));
    state.counters["members"] = benchmark::Counter(double(members));
}
BENCHMARK(stateAgainstBoundedParse)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return np::bench::runInApplication(argc, argv);
}
