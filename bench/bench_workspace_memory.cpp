// What the clinical note workspace costs in memory and what it keeps after
// it closes. In this process: the demo clinician signed in against the
// contract backend on loopback, the real navigator showing its pages in a
// StackView of a 1280 by 720 Qt Quick window in the application's theme,
// and the note workspace of the demo draft opened through the navigator
// and left again. Beside it, in the same run and on the same display
// platform, the bare Qt Quick window of bench_bare_window (started as its
// own process, measured once its first frame is drawn). Counters, resident
// set sizes from /proc/<pid>/statm:
// - bare_MiB: the bare window;
// - open_MiB: this process with the workspace open (after the warm-up);
//   openToBare = open / bare;
// - growth_MiB: what 100 visits after 5 warm-up visits added (the median
//   resident size after the last ten visits less that after the first ten,
//   each taken once the script engine collected), goal <= 1;
// - visit_KiB: the same per visit.
//
//   dbus-run-session -- bash scripts/with-test-services build/ci/bin/bench_workspace_memory
// Both processes draw on the services' X display (xcb, OpenGL on llvmpipe)
// unless QT_QPA_PLATFORM says otherwise; offscreen where there is none.

#include "bench/signed_in_clinician.h"

#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
#include "app/ui/theme.h"
#include "app/workspace/draft_controller.h"
#include "app/workspace/sign_off_controller.h"
#include "app/workspace/workspace_opening.h"
#include "app/workspace/workspace_route_args.h"
#include "app/workspace/workspace_route_state.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/note_context_contract.h"
#include "tests/support/patients_contract.h"
#include "tests/support/signature_contract.h"
#include "tests/support/workspace_contract.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <unistd.h>

Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_WorkspacePlugin)

namespace {

constexpr int kWarmUpVisits = 5;
constexpr int kVisits = 100;
constexpr int kSampled = 10;
constexpr double kMiB = 1024.0 * 1024.0;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "bench_workspace_memory: %s\n", what);
    std::abort();
}

// Resident bytes of a process, from the second field of its statm.
double residentBytes(const QString &pid = QStringLiteral("self"))
{
    QFile statm(QStringLiteral("/proc/") + pid + QStringLiteral("/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) : 0;
}

bool spinUntil(const std::function<bool()> &condition, int deadlineMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > deadlineMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void settle()
{
    for (int round = 0; round < 20; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The bare window's resident size once its first frame is drawn.
double bareWindowBytes()
{
    QTemporaryDir dir;
    const QString stamps = dir.filePath(QStringLiteral("frames"));
    QProcess bare;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NP_FRAME_STAMPS"), stamps);
    bare.setProcessEnvironment(environment);
    bare.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_bare_window"));
    if (!bare.waitForStarted())
        fail("the bare window did not start");
    if (!spinUntil([&stamps] { return QFile(stamps).size() > 0; }))
        fail("the bare window drew no frame");
    // A few more turns of its loop, as the workspace is measured once drawn and idle.
    QElapsedTimer idle;
    idle.start();
    spinUntil([&idle] { return idle.elapsed() > 300; });
    const double bytes = residentBytes(QString::number(bare.processId()));
    bare.kill();
    bare.waitForFinished();
    return bytes;
}

// The navigator's pages in a StackView, as the root window shows them.
const char *const kRootQml = R"(import QtQuick
import QtQuick.Controls
Item {
    id: root
    required property var navigator
    anchors.fill: parent
    function syncPages() {
        const pages = []
        for (const page of root.navigator.pages)
            pages.push(page)
        let common = 0
        while (common < stack.depth && common < pages.length && stack.get(common) === pages[common])
            ++common
        if (common === stack.depth && common === pages.length)
            return
        if (common === stack.depth)
            stack.push(pages.slice(common))
        else if (common === pages.length && common > 0)
            stack.pop(pages[common - 1])
        else {
            stack.clear(StackView.Immediate)
            stack.push(pages, StackView.Immediate)
        }
    }
    StackView { id: stack; anchors.fill: parent }
    Component.onCompleted: {
        root.navigator.dialogHost = root
        stack.busyChanged.connect(() => root.navigator.viewBusy = stack.busy)
        root.navigator.routesChanged.connect(root.syncPages)
        root.syncPages()
    }
})";

class ShownWorkspace {
public:
    ShownWorkspace()
    {
        clinician.prepare();
        const auto patients = np::test::installPatientsContract(clinician.backend);
        const auto encounters = np::test::installEncountersContract(clinician.backend);
        const auto signatures = np::test::installSignatureContract(clinician.backend);
        np::test::installWorkspaceContract(clinician.backend, signatures, patients, encounters);
        np::test::installNoteContextContract(clinician.backend);
        clinician.signIn();

        theme = np::Theme::install(QCoreApplication::applicationDirPath() + QStringLiteral("/data"), nullptr);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        theme->applyMaterialStyle(&window, &engine);
        np::setQmlProviderContainer(engine, clinician.container);
        np::RouteDefinition workspace;
        workspace.name = QString(np::route::noteWorkspace);
        workspace.pageName = QStringLiteral("CanonicalWorkspaceRoute");
        workspace.title = QStringLiteral("Clinical note");
        workspace.page =
            QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Workspace/CanonicalWorkspaceRoute.qml"));
        workspace.arguments = [](const QVariant &args) {
            return QVariantMap{{QStringLiteral("args"), args}};
        };
        navigator = std::make_unique<np::AppNavigator>(&engine, std::vector<np::RouteDefinition>{workspace});
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("Home"), {{QStringLiteral("pageName"), QStringLiteral("Home")}});
        np::setAppNavigatorKey(navigator.get());

        window.resize(1280, 720);
        window.show();
        QQmlComponent component(&engine);
        component.setData(kRootQml, QUrl(QStringLiteral("qrc:/np_bench/Root.qml")));
        root.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
            {{QStringLiteral("navigator"), QVariant::fromValue(navigator.get())}})));
        if (!root)
            fail(qPrintable(component.errorString()));
        root->setParentItem(window.contentItem());
        window.grabWindow();
    }

    ~ShownWorkspace()
    {
        root.reset();
        np::setAppNavigatorKey(nullptr);
        navigator.reset();
        settle();
        np::setQmlProviderContainer(engine, nullptr);
        clinician.signOff();
    }

    // Opens the demo draft's workspace and waits until its draft is shown.
    void open()
    {
        const auto args = np::CanonicalWorkspaceRouteArgs::capture(
            QStringLiteral("enc-1"), QStringLiteral("cn-ambient-draft"), QStringLiteral("patient-1"));
        if (!args)
            fail("no workspace arguments for the signed-in clinician");
        visit.emplace(navigator->pushNamed(QString(np::route::noteWorkspace), QVariant::fromValue(*args)));
        auto *state = navigator->pageItems().last()->findChild<np::CanonicalWorkspaceRouteState *>();
        if (state == nullptr)
            fail("the route shows no workspace");
        if (!spinUntil([state] { return state->draftController() && state->draftController()->isLoaded(); }))
            fail("the draft did not load");
        settle();
        window.grabWindow();
    }

    // Leaves it as its Back button does, and lets the view finish.
    void close()
    {
        navigator->pop();
        spinUntil([this] { return visit->isReady() && !navigator->viewBusy(); });
        visit.reset();
        settle();
        window.grabWindow();
        settle();
    }

    np::bench::SignedInClinician clinician;
    np::Theme *theme = nullptr;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<np::AppNavigator> navigator;
    std::unique_ptr<QQuickItem> root;
    std::optional<QCoro::Task<QVariant>> visit;
};

// The resident size once the script engine has collected what the closed
// pages left to it, so a collection that happens to fall between two
// samples is not counted as growth.
double residentAfterCollection(QQmlEngine &engine)
{
    engine.collectGarbage();
    settle();
    return residentBytes();
}

void BM_WorkspaceVisits(benchmark::State &state)
{
    for (auto _ : state) {
        const double bare = bareWindowBytes();
        ShownWorkspace shown;
        for (int visit = 0; visit < kWarmUpVisits; ++visit) {
            shown.open();
            shown.close();
        }
        shown.open();
        const double open = residentBytes();
        shown.close();
        // Sampled after every visit; the trend is the median of the last ten
        // against the median of the first ten, so that where an allocation
        // or a collection happens to fall does not count as growth.
        std::vector<double> samples;
        for (int visit = 0; visit < kVisits; ++visit) {
            shown.open();
            shown.close();
            samples.push_back(residentAfterCollection(shown.engine));
        }
        const double before = medianOf({samples.begin(), samples.begin() + kSampled});
        const double after = medianOf({samples.end() - kSampled, samples.end()});
        state.counters["bare_MiB"] = bare / kMiB;
        state.counters["open_MiB"] = open / kMiB;
        state.counters["openToBare"] = open / bare;
        state.counters["growth_MiB"] = (after - before) / kMiB;
        state.counters["visit_KiB"] = (after - before) / 1024.0 / kVisits;
    }
}
BENCHMARK(BM_WorkspaceVisits)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    // On the test services' X display, where Qt Quick draws with OpenGL as
    // on a desktop (the bare window inherits it); offscreen without one.
    const QByteArray display = qgetenv("NP_TEST_DISPLAY");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        if (display.isEmpty()) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        } else {
            qputenv("QT_QPA_PLATFORM", "xcb");
            qputenv("DISPLAY", display);
        }
    }
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
