/*
 * Checks how the medical sections of a patient's chart become rows, menus, texts and change
 * signals, first on the bare models and then on the QML screens drawn in a window. The model tests
 * build MedicalSections by hand from factRow, pass them to a MedicalSectionsView or to
 * presentMedicalRow, and read the results back without a server. The screen tests share a fixture
 * that opens a component over a PatientChartModel, waits for its loading to end, and then drives
 * it by mouse, keyboard or form model while the test backend records requests and injects faults.
 * Order matters there: SetUp creates the navigator before a screen opens, and waitForSections
 * comes before rows are read.
 */
#include "chart_fixture.h"

#include "app/chart/condition_form_model.h"
#include "app/chart/medical_row_view.h"
#include "app/chart/medical_section_models.h"
#include "app/chart/patient_chart_model.h"
#include "app/ui/app_navigator.h"
#include "app/ui/theme.h"
#include "foundation/provider_container.h"
#include "tests/support/accessible_actions.h"
#include "tests/support/four_themes.h"

#include <QAbstractItemModelTester>
#include <QTest>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// A null source leaves sourceType as FactMeta creates it, while an empty string sets it to an
// empty text. The chip checks use both to show that neither gives a source chip.
FactMeta sourced(const char *sourceType)
{
    FactMeta meta;
    meta.approvalStatus = QStringLiteral("accepted");
    if (sourceType != nullptr)
        meta.sourceType = QString::fromLatin1(sourceType);
    return meta;
}

// The given keys win over the three defaults, because inserting a whole map replaces entries with
// the same key. Menu cases rely on this: an empty "factId" blanks the id, and a null "factType"
// takes the type away while the rest of the row stays valid.
MedicalRow factRow(const char *factType, QVariantMap keys)
{
    MedicalRow row{{QStringLiteral("factId"), QStringLiteral("fact-1")},
                   {QStringLiteral("factType"), QString::fromLatin1(factType)},
                   {QStringLiteral("meta"), QVariant::fromValue(sourced("ehr"))}};
    row.insert(keys);
    return row;
}

// An invalid variant converts to an empty list, so a row without a menu and a row with an empty
// menu compare the same. An entry without a label still adds an empty string and so shows up in a
// comparison.
QStringList labelsOf(const QVariant &menu)
{
    QStringList labels;
    for (const QVariant &entry : menu.toList())
        labels << entry.toMap().value(QStringLiteral("label")).toString();
    return labels;
}

// The menu labels `sections` gives its first fact row in the cards (the
// card with that key) and in the medical list.
std::pair<QStringList, QStringList> menusOf(const MedicalSections &sections, const QString &cardKey)
{
    // The cards and the list each get their own view, so neither mode can affect the other's
    // result. The "<no row>" marker keeps a missing row apart from a row whose menu is empty,
    // which several cases expect.
    MedicalSectionsView cards;
    cards.applySections(sections);
    MedicalRowListModel *card = cards.rows(cardKey);
    const QStringList inCards = card && card->rowCount() > 0
                                    ? labelsOf(card->data(card->index(0), MedicalRowListModel::MenuRole))
                                    : QStringList{QStringLiteral("<no row>")};
    MedicalSectionsView list;
    list.setListMode(true);
    list.applySections(sections);
    MedicalRowListModel *model = list.listModel();
    // The list mixes fact rows with rows of other types, so the type role has to be checked. Each
    // case fills one section with one fact, which makes the first "row" the fact under test.
    for (int i = 0; i < model->rowCount(); ++i) {
        if (model->data(model->index(i), MedicalRowListModel::TypeRole) == QStringLiteral("row"))
            return {inCards, labelsOf(model->data(model->index(i), MedicalRowListModel::MenuRole))};
    }
    return {inCards, {QStringLiteral("<no row>")}};
}

// Expected labels, compared as exact text and in menu order. They are separate from the action
// names such as "resolve" and "makeActive", which factActionWord and choose() work with.
const QString kResolve = QStringLiteral("Place in resolved status");
const QString kActive = QStringLiteral("Make Active");
const QString kInactive = QStringLiteral("Make Inactive");
const QString kEdit = QStringLiteral("Edit");

// Each case puts one row in one section and states the menu wanted in the cards and in the list.
// The two differ only for conditions, where the list puts "Edit" first and offers it even on a
// resolved problem, whose card menu is empty.
TEST(MedicalRowMenus, OneRulePerRowKindInTheCardsAndTheList)
{
    struct Case {
        const char *what;
        // The pointer to member lets the table say which section to fill. The card key is kept
        // beside it because the two can differ: immunizations appear in the card "communications".
        MedicalRows MedicalSections::*section;
        const char *cardKey;
        MedicalRow row;
        QStringList cards;
        QStringList list;
    };
    const auto status = [](const char *value) {
        return QVariantMap{{QStringLiteral("status"), QString::fromLatin1(value)}};
    };
    // Medications switch between active and inactive, and a missing status counts as active. Other
    // kinds with a menu offer the resolved action unless they are already resolved, with letter
    // case ignored. For immunizations "value" is the status: value "resolved" with status "active"
    // gives no menu, and value "completed" with status "resolved" still gives one. Imaging and
    // personalised medicine have no menu, nor does a row that lacks its fact id or fact type, the
    // two parts that name a fact in a server path.
    const Case cases[] = {
        {"stopped medication, any case",
         &MedicalSections::inactiveMedications,
         "inactiveMedications",
         factRow("medications", status("Stopped")),
         {kActive},
         {kActive}},
        {"entered-in-error medication",
         &MedicalSections::inactiveMedications,
         "inactiveMedications",
         factRow("medications", status("ENTERED-IN-ERROR")),
         {kActive},
         {kActive}},
        {"active medication",
         &MedicalSections::medications,
         "medications",
         factRow("medications", status("active")),
         {kInactive},
         {kInactive}},
        {"medication without status",
         &MedicalSections::medications,
         "medications",
         factRow("medications", {}),
         {kInactive},
         {kInactive}},
        {"current problem",
         &MedicalSections::problemList,
         "problemList",
         factRow("conditions", status("active")),
         {kResolve},
         {kEdit, kResolve}},
        {"resolved problem, any case",
         &MedicalSections::problemList,
         "problemList",
         factRow("conditions", status("Resolved")),
         {},
         {kEdit}},
        {"problem without status",
         &MedicalSections::problemList,
         "problemList",
         factRow("conditions", {}),
         {kResolve},
         {kEdit, kResolve}},
        {"historical problem",
         &MedicalSections::pastMedicalHistory,
         "pastMedicalHistory",
         factRow("conditions", status("inactive")),
         {kResolve},
         {kEdit, kResolve}},
        {"resolved allergy",
         &MedicalSections::allergies,
         "allergies",
         factRow("allergies", status("resolved")),
         {},
         {}},
        {"active allergy",
         &MedicalSections::allergies,
         "allergies",
         factRow("allergies", status("active")),
         {kResolve},
         {kResolve}},
        {"surgical procedure",
         &MedicalSections::pastSurgicalHistory,
         "pastSurgicalHistory",
         factRow("procedures", status("completed")),
         {kResolve},
         {kResolve}},
        {"resolved immunization: its status is its value",
         &MedicalSections::immunizations,
         "communications",
         factRow("immunizations", {{QStringLiteral("value"), QStringLiteral("resolved")},
                                   {QStringLiteral("status"), QStringLiteral("active")}}),
         {},
         {}},
        {"completed immunization, whatever a status key says",
         &MedicalSections::immunizations,
         "communications",
         factRow("immunizations", {{QStringLiteral("value"), QStringLiteral("completed")},
                                   {QStringLiteral("status"), QStringLiteral("resolved")}}),
         {kResolve},
         {kResolve}},
        {"social history has no status",
         &MedicalSections::socialHistory,
         "socialHistory",
         factRow("observations", {{QStringLiteral("title"), QStringLiteral("Smoking")}}),
         {kResolve},
         {kResolve}},
        {"vital sign has no status",
         &MedicalSections::vitalSigns,
         "vitalSigns",
         factRow("observations", {{QStringLiteral("value"), QStringLiteral("120/80")}}),
         {kResolve},
         {kResolve}},
        {"imaging",
         &MedicalSections::imagingReports,
         "imagingReports",
         factRow("procedures", status("completed")),
         {},
         {}},
        {"personalised medicine",
         &MedicalSections::personalizedMedicine,
         "personalizedMedicine",
         factRow("observations", {}),
         {},
         {}},
        {"empty fact id",
         &MedicalSections::allergies,
         "allergies",
         factRow("allergies", {{QStringLiteral("factId"), QString()}}),
         {},
         {}},
        {"no fact type",
         &MedicalSections::problemList,
         "problemList",
         factRow("conditions", {{QStringLiteral("factType"), QVariant()}}),
         {},
         {}},
    };
    // Sections are built anew for each case, so no row carries over. The checks are EXPECT, so a
    // failing case is reported by its `what` text and the remaining ones still run.
    for (const Case &c : cases) {
        MedicalSections sections;
        (sections.*c.section).append(c.row);
        const auto [cards, list] = menusOf(sections, QString::fromLatin1(c.cardKey));
        EXPECT_EQ(cards, c.cards) << c.what << " (cards)";
        EXPECT_EQ(list, c.list) << c.what << " (list)";
    }
}

// Calls presentMedicalRow directly with a kind, so the texts are checked without a view or model.
// The same keys can read differently under another kind, which is why each case names its kind.
TEST(MedicalRowTexts, EachKindShowsItsKeysWithTheirFallbacks)
{
    struct Case {
        const char *what;
        MedicalRowKind kind;
        MedicalRow row;
        QString title;
        QStringList details;
    };
    // The title key depends on the kind: "name" for medications, "diagnosis_name" for problems,
    // "title" for imaging. A null dosage drops its line, while a missing status stays as "Status:
    // Unknown". A list problem takes its status from "clinical_status", and a code without a
    // system is labelled SNOMED, so 195967001 becomes "Code: SNOMED | 195967001". The category
    // "encounter-diagnosis" adds "• Encounter" to the status line. A vital sign with no keys has a
    // title but no details, whereas social history shows its fallback in both places.
    const Case cases[] = {
        {"medication with dose and route",
         MedicalRowKind::medication,
         {{QStringLiteral("name"), QStringLiteral("Digoxin")},
          {QStringLiteral("dosage"), QStringLiteral("0.25 mg")},
          {QStringLiteral("route"), QStringLiteral("Oral")},
          {QStringLiteral("status"), QStringLiteral("active")}},
         QStringLiteral("Digoxin"),
         {QStringLiteral("Dosage: 0.25 mg"), QStringLiteral("Route: Oral"),
          QStringLiteral("Status: active")}},
        {"medication with nothing",
         MedicalRowKind::medication,
         {{QStringLiteral("dosage"), QVariant()}},
         QStringLiteral("Unknown"),
         {QStringLiteral("Status: Unknown")}},
        {"current problem of the encounter",
         MedicalRowKind::currentProblem,
         {{QStringLiteral("diagnosis_name"), QStringLiteral("Asthma")},
          {QStringLiteral("status"), QStringLiteral("active")},
          {QStringLiteral("category"), QStringLiteral("encounter-diagnosis")}},
         QStringLiteral("Asthma"),
         {QStringLiteral("Status: active • Encounter")}},
        {"list problem with a code and no system",
         MedicalRowKind::listProblem,
         {{QStringLiteral("diagnosis_name"), QStringLiteral("Asthma")},
          {QStringLiteral("clinical_status"), QStringLiteral("relapse")},
          {QStringLiteral("primary_code"), QStringLiteral("195967001")}},
         QStringLiteral("Asthma"),
         {QStringLiteral("Status: relapse"), QStringLiteral("Code: SNOMED | 195967001")}},
        {"imaging shows its title, date and status",
         MedicalRowKind::imaging,
         {{QStringLiteral("title"), QStringLiteral("Chest X-ray")},
          {QStringLiteral("date"), QStringLiteral("2025-10-01T00:00:00.000Z")},
          {QStringLiteral("status"), QStringLiteral("completed")}},
         QStringLiteral("Chest X-ray"),
         {QStringLiteral("Date: 2025-10-01T00:00:00.000Z"), QStringLiteral("Status: completed")}},
        {"social history with nothing",
         MedicalRowKind::socialHistory,
         {},
         QStringLiteral("Not specified"),
         {QStringLiteral("Not specified")}},
        {"vital sign with nothing", MedicalRowKind::vitalSign, {}, QStringLiteral("Not recorded"), {}},
        {"list history row",
         MedicalRowKind::listHistoricalProblem,
         {{QStringLiteral("diagnosis_name"), QStringLiteral("Appendicitis")},
          {QStringLiteral("status"), QStringLiteral("resolved")}},
         QStringLiteral("Appendicitis"),
         {QStringLiteral("Status: resolved")}},
    };
    for (const Case &c : cases) {
        const MedicalRowView view = presentMedicalRow(c.kind, c.row, false);
        EXPECT_EQ(view.title, c.title) << c.what;
        EXPECT_EQ(view.details, c.details) << c.what;
    }

    // The chip text comes from the source type in the row's meta, which factRow sets to "ehr". The
    // same row is then shown as imaging, so the missing chip there follows from the kind and not
    // from the data.
    MedicalRow row = factRow("allergies", {{QStringLiteral("substance"), QStringLiteral("Penicillin")}});
    EXPECT_EQ(presentMedicalRow(MedicalRowKind::allergy, row, false).chips,
              QStringList{QStringLiteral("Source: ehr")});
    EXPECT_TRUE(presentMedicalRow(MedicalRowKind::imaging, row, false).chips.isEmpty())
        << "imaging: no chips";
    // Inserting under "meta" again replaces the earlier value, so the same row is tried with an
    // empty source and then with none set.
    row.insert(QStringLiteral("meta"), QVariant::fromValue(sourced("")));
    EXPECT_TRUE(presentMedicalRow(MedicalRowKind::allergy, row, false).chips.isEmpty()) << "an empty source";
    row.insert(QStringLiteral("meta"), QVariant::fromValue(sourced(nullptr)));
    EXPECT_TRUE(presentMedicalRow(MedicalRowKind::allergy, row, false).chips.isEmpty()) << "no source";

    // Translates a menu action into the word used in the update request, so "makeActive" becomes
    // "activate". "edit" has no such word because it opens the condition dialog instead of sending
    // a fact action.
    EXPECT_EQ(factActionWord(QStringLiteral("makeActive")), QStringLiteral("activate"));
    EXPECT_EQ(factActionWord(QStringLiteral("makeInactive")), QStringLiteral("inactivate"));
    EXPECT_EQ(factActionWord(QStringLiteral("resolve")), QStringLiteral("resolve"));
    EXPECT_EQ(factActionWord(QStringLiteral("edit")), std::nullopt);
}

// What a model told its views, in order.
struct ModelLog {
    // The lambdas write through `this`, and the model is the context object, so the connections
    // end with the model and not with the log. A log must therefore stay at the same address for
    // as long as its model can still signal.
    explicit ModelLog(QAbstractItemModel &model)
    {
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &model,
                         [this](const QModelIndex &from, const QModelIndex &to) {
                             // Only row numbers are kept, not columns or roles. A change to the
                             // third row alone reads "changed 2-2".
                             events << QStringLiteral("changed %1-%2").arg(from.row()).arg(to.row());
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model,
                         [this](const QModelIndex &, int from, int to) {
                             events << QStringLiteral("inserted %1-%2").arg(from).arg(to);
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model,
                         [this](const QModelIndex &, int from, int to) {
                             events << QStringLiteral("removed %1-%2").arg(from).arg(to);
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &model,
                         [this] { events << QStringLiteral("reset"); });
    }
    // Hands over the events and empties the log in one step, so each check sees only what happened
    // since the check before it.
    QStringList take() { return std::exchange(events, {}); }
    QStringList events;
};

// Ids and names are numbered from 0, so two calls with the same count give rows equal in content.
// A larger count gives rows with new ids: allergyRows(7).at(6) is "allergy-6", which a set of five
// does not contain.
MedicalRows allergyRows(int count)
{
    MedicalRows rows;
    for (int i = 0; i < count; ++i)
        rows << factRow("allergies", {{QStringLiteral("factId"), QStringLiteral("allergy-%1").arg(i)},
                                      {QStringLiteral("substance"), QStringLiteral("Allergen %1").arg(i)},
                                      {QStringLiteral("status"), QStringLiteral("active")}});
    return rows;
}

// Runs the same chain of reloads over a card model and over the list model. Each step starts from
// the sections of the step before and changes one thing, so the log must hold exactly one event,
// or none for the equal reload.
TEST(MedicalRowModels, AReloadTouchesOnlyTheRowsThatChanged)
{
    for (const bool listMode : {false, true}) {
        SCOPED_TRACE(listMode ? "list" : "cards");
        MedicalSectionsView view;
        // The mode is set before the first sections go in and does not change afterwards, so the
        // events logged come from the reloads alone.
        view.setListMode(listMode);
        MedicalSections sections;
        sections.allergies = allergyRows(5);
        view.applySections(sections);
        MedicalRowListModel *model = listMode ? view.listModel() : view.rows(QStringLiteral("allergies"));
        // Fatal mode ends the run at the first breach of the item model rules, such as a row count
        // that does not fit the announced insert or remove. The tester and the log are attached
        // after the first fill, so that fill is not logged.
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        ModelLog log(*model);
        // Where the allergies start: after their header in the list.
        int first = 0;
        // Rows of the list that come before the allergies shift the row numbers, so expected
        // events are offset by `first`. If the allergies began at row 7, the change to the third
        // one would read "changed 9-9". In a card the offset stays 0.
        if (listMode) {
            while (model->data(model->index(first), MedicalRowListModel::TitleRole)
                   != QStringLiteral("Allergen 0"))
                ++first;
        }

        // The new rows are equal in value but are not copies of the old ones, so silence here
        // shows that the update compares contents.
        MedicalSections same = sections;
        same.allergies = allergyRows(5); // equal, built afresh
        view.applySections(same);
        EXPECT_EQ(log.take(), QStringList()) << "an unchanged reload tells nobody";

        MedicalSections resolved = same;
        // The status feeds two roles of the row: its detail line and its menu. Both are read back,
        // since a resolved allergy must also lose its resolve action.
        resolved.allergies[2].insert(QStringLiteral("status"), QStringLiteral("resolved"));
        view.applySections(resolved);
        EXPECT_EQ(log.take(), QStringList{QStringLiteral("changed %1-%1").arg(first + 2)});
        EXPECT_EQ(model->data(model->index(first + 2), MedicalRowListModel::DetailsRole).toStringList(),
                  QStringList{QStringLiteral("Status: resolved")});
        EXPECT_EQ(labelsOf(model->data(model->index(first + 2), MedicalRowListModel::MenuRole)),
                  QStringList());

        MedicalSections fewer = resolved;
        // The rows below the removed one move up by a position. One "removed" event with no
        // changes after it shows that rows are matched by what they are and not by their index.
        fewer.allergies.removeAt(1);
        view.applySections(fewer);
        EXPECT_EQ(log.take(), QStringList{QStringLiteral("removed %1-%1").arg(first + 1)});

        MedicalSections more = fewer;
        // The new row goes in front of the others, which in the list means right after the header.
        // The four remaining rows must be recognised as the same ones, so no further event may
        // come with the insert.
        more.allergies.prepend(allergyRows(7).at(6));
        view.applySections(more);
        EXPECT_EQ(log.take(), QStringList{QStringLiteral("inserted %1-%1").arg(first)});
    }
}

// The chart's medical cards or list in the theme's style over a chart
// attached to the signed-in application, with the navigator's snack bar
// and dialogs.
class MedicalSectionsScreen : public SignedInChartTest {
protected:
    void SetUp() override
    {
        // The theme takes its light or dark setting from `appearance`, a member that ends with the
        // fixture. TearDown therefore detaches it again through setSystemAppearance(nullptr).
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        SignedInChartTest::SetUp();
        // The base SetUp can skip the test. Returning here leaves the navigator null, which
        // TearDown allows for.
        if (IsSkipped())
            return;
        theme->applyMaterialStyle(&window, &engine);
        navigator = std::make_unique<AppNavigator>(&engine, std::vector<RouteDefinition>{});
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("Home"), {{QStringLiteral("pageName"), QStringLiteral("Home")}});
        setAppNavigatorKey(navigator.get());
        // Dialogs are drawn in this item, and z 10 lifts it over siblings with a lower z, so the
        // screen does not cover them. Its size is taken once and does not follow a later resize of
        // the window. The window's content item owns it.
        host = new QQuickItem(window.contentItem());
        host->setZ(10);
        host->setSize(window.size());
        navigator->setDialogHost(host);
    }

    void TearDown() override
    {
        // The navigator lets go of the host and of its global key first, so neither is reachable
        // through it while the objects are taken down. It is null if SetUp was skipped.
        if (navigator) {
            navigator->setDialogHost(nullptr);
            setAppNavigatorKey(nullptr);
        }
        // The screen goes before the chart because its "chart" property points at the model. A
        // test may already have deleted either one: the guarded pointer is then null, and deleting
        // null does nothing.
        delete screen.data();
        delete chart.data();
        settle();
        navigator.reset();
        SignedInChartTest::TearDown();
        theme->setSystemAppearance(nullptr);
    }

    // The patient and user are set before the chart is attached to the container, and the finished
    // chart is passed to the component as its "chart" property. The chart has no parent, so a test
    // that opens a second screen must delete the old screen and chart first, in that order.
    QQuickItem *open(const char *component, const QString &patientId)
    {
        chart = new PatientChartModel();
        const PatientDetailArgs args = argsFor(patientId);
        chart->setPatient(QVariant::fromValue(args.patient));
        chart->setUser(QVariant::fromValue(args.user));
        chart->attach(*container);
        screen = loadIntoWindow(
            engine, window,
            QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Chart/%1.qml").arg(QString::fromLatin1(component))),
            {{QStringLiteral("chart"), QVariant::fromValue<QObject *>(chart.data())}},
            QByteArray(component) == "PatientMedicalList");
        return screen;
    }

    // Needs a chart made by open(). The full summary page is loaded without one, so its test waits
    // on what is shown instead.
    const PatientDetailState &state() const { return chart->state(); }
    bool waitForSections()
    {
        // Loading can end in three ways: sections loaded, sections failed, or a restricted patient
        // whose chart has loaded. A true result means only that waiting is over, so tests still
        // check which outcome they got.
        const bool done = spinUntil([this] {
            return !state().isLoadingMedical
                   && (state().medicalSectionsLoaded || state().medicalSectionsFailed
                       || (chart->accessRestricted() && state().hasLoaded));
        });
        settle();
        return done;
    }

    // The items named `name` under `root`, as drawn: lists and popups make
    // their items without an object parent.
    static void collect(QQuickItem *root, const QString &name, QList<QQuickItem *> &found)
    {
        // Walks the visual tree depth first and appends to `found` without clearing it, a parent
        // before its children. A null root adds nothing, so searching before a screen exists is
        // harmless.
        if (root == nullptr)
            return;
        if (root->objectName() == name)
            found << root;
        for (QQuickItem *child : root->childItems())
            collect(child, name, found);
    }

    // A part of the screen by name: the one shown, else the first.
    QQuickItem *find(const char *name) const
    {
        // Several items can share a name, some of them hidden. isVisible() is also false when an
        // ancestor is hidden, so the content of a closed part does not win over one that is drawn.
        QList<QQuickItem *> found;
        collect(screen, QString::fromLatin1(name), found);
        for (QQuickItem *item : found) {
            if (item->isVisible())
                return item;
        }
        return found.value(0, nullptr);
    }
    bool shown(const char *name) const
    {
        // False both for an item that is hidden and for one that was never made.
        QQuickItem *item = find(name);
        return item && item->isVisible();
    }
    QString text(const char *name) const
    {
        // "<missing>" tells an absent item from one whose text is empty.
        QQuickItem *item = find(name);
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }

    // Anything on the window, popups and dialogs included.
    QQuickItem *anywhere(const char *name) const
    {
        // The search starts at the window's content item because popups and dialogs lie outside
        // the screen's own subtree. If the visual walk finds nothing, findItem is asked as a last
        // resort.
        QList<QQuickItem *> found;
        collect(window.contentItem(), QString::fromLatin1(name), found);
        for (QQuickItem *item : found) {
            if (item->isVisible())
                return item;
        }
        return found.value(0, findItem(window.contentItem(), name));
    }

    void click(QQuickItem *item)
    {
        // A failed ASSERT leaves only this helper and records the failure; the calling test goes
        // on. The click goes to the window at the item's centre, so it reaches whatever lies on
        // top there, as a real pointer would.
        ASSERT_NE(item, nullptr);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
        settle();
    }

    // The rows of a card or of the list, top to bottom.
    QList<QQuickItem *> rows(const char *rowName) const
    {
        // Hidden rows are left out, so the rows of a closed card do not count.
        QList<QQuickItem *> all;
        collect(screen, QString::fromLatin1(rowName), all);
        QList<QQuickItem *> found;
        for (QQuickItem *item : all) {
            if (item->isVisible())
                found << item;
        }
        // The order of child items need not match the layout, so rows are sorted by their vertical
        // place in the scene. Tests can then take index 0 as the topmost row.
        std::sort(found.begin(), found.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
        });
        return found;
    }

    // Opens or closes a card from the keyboard.
    void toggle(const char *header)
    {
        // Space goes to whichever item has the focus, so the header must take it first. The key
        // flips the state: a second call on the same header closes the card again.
        settle();
        QQuickItem *item = find(header);
        ASSERT_NE(item, nullptr);
        item->forceActiveFocus();
        QTest::keyClick(&window, Qt::Key_Space);
        settle();
    }

    // Chooses `action` from the menu of `row`, as a pointer user does.
    void choose(QQuickItem *row, const char *action)
    {
        // The button is looked up inside the given row, so the menu opened belongs to that row.
        QList<QQuickItem *> buttons;
        collect(row, QStringLiteral("factActionsButton"), buttons);
        QQuickItem *button = buttons.value(0);
        ASSERT_NE(button, nullptr);
        click(button);
        const QByteArray name = QByteArray("factAction_") + action;
        // The menu is a popup outside the row and may take some turns of the event loop to appear,
        // hence the wait and the search of the whole window. The action "resolve" is looked up as
        // "factAction_resolve".
        ASSERT_TRUE(
            spinUntil([&] { return anywhere(name.constData()) && anywhere(name.constData())->isVisible(); }));
        click(anywhere(name.constData()));
    }

    // Gives the dialog only while it is the top route and has the expected name. Null therefore
    // also means "closed", which the save tests wait for.
    QObject *formDialog() const
    {
        const Route *top = navigator->currentRoute();
        QObject *dialog = top && top->isDialog() ? top->item() : nullptr;
        return dialog && dialog->objectName() == QLatin1String("conditionFormDialog") ? dialog : nullptr;
    }
    // Tests call this anew at each step and keep no pointer, because the model may go away when a
    // successful save closes the dialog.
    ConditionFormModel *formModel() const
    {
        QObject *dialog = formDialog();
        return dialog ? qvariant_cast<ConditionFormModel *>(dialog->property("model")) : nullptr;
    }

    void keep(const QString &name)
    {
        // The lambda reads the scaffold background at the moment of each picture, so the window
        // colour matches the theme then in force. It settles first to let the screen take up that
        // theme.
        keepInFourThemes(appearance, name, [this] {
            settle();
            window.setColor(theme->scaffoldBackground());
            return window.grabWindow();
        });
    }

    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    std::unique_ptr<AppNavigator> navigator;
    QQuickItem *host = nullptr;
    // A guarded pointer, not an owner: it turns null when the chart is deleted, which lets a test
    // delete the chart itself before TearDown does.
    QPointer<PatientChartModel> chart;
};

TEST_F(MedicalSectionsScreen, CardsShowTheRecordOnceLoadedWithCountsAndPlaceholders)
{
    ASSERT_NE(open("PatientMedicalSections", QStringLiteral("patient-2")), nullptr);
    // Loading does not finish inside open(), so this is the moment to check what a user sees while
    // the record is still on its way.
    EXPECT_FALSE(state().medicalSectionsLoaded);
    EXPECT_FALSE(shown("medicalSectionCards")) << "nothing that reads as the record before it loads";
    ASSERT_TRUE(waitForSections());
    ASSERT_TRUE(shown("medicalSectionCards"));
    EXPECT_FALSE(shown("medicalNotLoaded"));

    // The expected count is read from the loaded state, so the title is checked against the data
    // behind it and not against a number repeated here.
    const MedicalSections &sections = state().medicalSections;
    EXPECT_EQ(text("problemListCardTitle"),
              QStringLiteral("Problem List (%1 current)").arg(sections.problemCounts.active));
    EXPECT_EQ(text("encounterDiagnosesCardTitle"), QStringLiteral("Encounter Diagnosis (0 items)"));
    EXPECT_EQ(text("problemReviewCardTitle"), QStringLiteral("Problem Review (0 suggested)"));

    // Open: the header says so, and the card shows its rows or its one placeholder.
    QQuickItem *header = find("allergiesCardHeader");
    EXPECT_EQ(accessibleName(header), QStringLiteral("Allergies collapsed"));
    // Does by hand what toggle() does, since the header's accessible name is compared before and
    // after the key press.
    header->forceActiveFocus();
    QTest::keyClick(&window, Qt::Key_Space);
    settle();
    EXPECT_EQ(accessibleName(header), QStringLiteral("Allergies expanded"));
    EXPECT_TRUE(chart->isExpanded(QStringLiteral("allergies"))) << "the chart keeps the expansion";
    EXPECT_EQ(accessibleName(find("allergiesEmpty")),
              QStringLiteral("Drug Allergies, No known drug allergies"));
    toggle("familyHistoryCardHeader");
    EXPECT_TRUE(shown("familyHistoryEmpty")) << "always its placeholder";
    toggle("medicationsCardHeader");
    const QList<QQuickItem *> medications = rows("medicationsRow");
    ASSERT_EQ(medications.size(), 1);
    // Only the start is compared, as the accessible name may go on after the status.
    EXPECT_TRUE(accessibleName(medications[0])
                    .startsWith(QLatin1String("Ibuprofen, Dosage: 400 mg, Route: Oral, Status: active")))
        << accessibleName(medications[0]).toStdString();
    toggle("clinicalDataCardHeader");
    toggle("vitalSignsCardHeader");
    EXPECT_EQ(accessibleName(find("vitalSignsEmpty")), QStringLiteral("Blood Pressure, Not recorded"));
    keep(QStringLiteral("chart-medical-cards"));
    // The width is set on the screen as well as on the window, so the narrow layout does not
    // depend on the screen following the window.
    window.resize(320, 900);
    screen->setWidth(320);
    keep(QStringLiteral("chart-medical-cards-narrow"));
}

TEST_F(MedicalSectionsScreen, UnloadedFailedAndRestrictedSectionsMakeNoClaim)
{
    // The fault hits one of the clinical lists, and only once. That is enough to mark the sections
    // as failed, and the retry further down then gets a normal answer.
    backend.injectFault("GET",
                        ClinicalContract::listPath(QStringLiteral("patient-2"), QStringLiteral("allergies")),
                        ContractFault::status(500).once());
    ASSERT_NE(open("PatientMedicalSections", QStringLiteral("patient-2")), nullptr);
    ASSERT_TRUE(waitForSections());
    EXPECT_TRUE(state().medicalSectionsFailed);
    EXPECT_TRUE(shown("medicalNotLoaded"));
    EXPECT_EQ(text("medicalNotLoaded"), QStringLiteral("Clinical data is not loaded."));
    EXPECT_FALSE(shown("medicalSectionCards")) << "never \"No known drug allergies\"";
    ASSERT_TRUE(shown("medicalRetry"));
    click(find("medicalRetry"));
    ASSERT_TRUE(waitForSections());
    EXPECT_TRUE(shown("medicalSectionCards"));
    EXPECT_FALSE(shown("medicalNotLoaded"));

    // Makes room for a second open() in the same test: the screen first, then the chart it refers
    // to.
    delete screen.data();
    delete chart.data();
    ASSERT_NE(open("PatientMedicalList", QStringLiteral("patient-4")), nullptr);
    ASSERT_TRUE(chart->accessRestricted());
    ASSERT_TRUE(waitForSections());
    EXPECT_TRUE(shown("medicalNotLoaded"));
    EXPECT_FALSE(shown("medicalRetry")) << "nothing to retry for a restricted patient";
    EXPECT_FALSE(shown("medicalList"));
}

TEST_F(MedicalSectionsScreen, AFactActionReachesTheServerAndSaysHowItWent)
{
    ASSERT_NE(open("PatientMedicalSections", QStringLiteral("patient-2")), nullptr);
    ASSERT_TRUE(waitForSections());
    toggle("problemListCardHeader");
    QList<QQuickItem *> problems = rows("problemListRow");
    ASSERT_EQ(problems.size(), 1);
    QQuickItem *row = problems[0];

    // The fault sits on the path of the very fact the row stands for and is used up by one
    // request. The first choice therefore fails, and the same choice made again succeeds.
    backend.injectFault("PUT",
                        ClinicalContract::factPath(QStringLiteral("conditions"), QStringLiteral("p2-cond-1")),
                        ContractFault::status(500).once());
    choose(row, "resolve");
    ASSERT_TRUE(spinUntil([this] { return !navigator->snackBarText().isEmpty(); }));
    EXPECT_EQ(navigator->snackBarText(), QStringLiteral("Failed to update fact"));
    EXPECT_TRUE(navigator->snackBarIsError());
    navigator->hideSnackBar();

    // The same row item is used again, so a failed update has to leave the row in place with its
    // menu still offering the action.
    choose(row, "resolve");
    ASSERT_TRUE(spinUntil([this] { return navigator->snackBarText() == QLatin1String("Fact updated"); }));
    EXPECT_TRUE(navigator->snackBarIsSuccess());
    ASSERT_FALSE(clinical->updates().isEmpty());
    EXPECT_EQ(clinical->updates().last().second, (Json{{"action", "resolve"}}));
    // The saved action is followed by a reload, and both the medical and the clinical loading must
    // end before rows are counted. From here on `row` may point to a deleted item and is not used
    // again.
    ASSERT_TRUE(spinUntil([this] { return !state().isLoadingMedical && !state().isLoadingClinical; }));
    settle();
    EXPECT_EQ(rows("problemListRow").size(), 0) << "resolved: no longer current";
}

TEST_F(MedicalSectionsScreen, TheListAddsAndEditsConditionsAndARefusedSaveKeepsWhatWasTyped)
{
    ASSERT_NE(open("PatientMedicalList", QStringLiteral("patient-2")), nullptr);
    ASSERT_TRUE(waitForSections());
    const QList<QQuickItem *> headers = rows("medicalListHeaderText");
    ASSERT_FALSE(headers.isEmpty());
    EXPECT_EQ(headers[0]->property("text").toString(),
              QStringLiteral("Problem List (%1)").arg(state().medicalSections.problemCounts.active));
    // Sections without facts show a placeholder row. This patient has a problem on record, so the
    // placeholder for problems must be absent while those for allergies and family history are
    // there.
    QStringList placeholders;
    for (QQuickItem *row : rows("medicalListPlaceholder"))
        placeholders << accessibleName(row);
    EXPECT_TRUE(placeholders.contains(QStringLiteral("Drug Allergies, No known drug allergies")));
    EXPECT_TRUE(placeholders.contains(QStringLiteral("Family Medical History, No family medical history")));
    EXPECT_FALSE(placeholders.contains(QStringLiteral("Active Problems, No problems listed")));
    keep(QStringLiteral("chart-medical-list"));

    // Refused, then saved: the dialog keeps the text until the server took it.
    backend.injectFault("POST", QStringLiteral("/api/v2/patients/patient-2/conditions"),
                        ContractFault::status(500).once());
    click(anywhere("addConditionButton"));
    ASSERT_TRUE(spinUntil([this] { return formModel() != nullptr; }));
    // The form is filled through its model and not by typing, so the test covers the save path and
    // the dialog's life, not the text fields.
    formModel()->setName(QStringLiteral("Gout"));
    formModel()->submit();
    // The end of `submitting` marks the server's answer. Asking for formModel() again in the
    // condition keeps it false if the dialog has closed.
    ASSERT_TRUE(spinUntil([this] { return formModel() && !formModel()->submitting(); }));
    ASSERT_NE(formDialog(), nullptr) << "a refused save keeps the dialog open";
    EXPECT_EQ(formModel()->name(), QStringLiteral("Gout"));
    EXPECT_FALSE(formModel()->errorText().isEmpty());
    // Nothing is typed again: the second submit sends the name that the refused one left in the
    // model. The fault is used up, so this save goes through and closes the dialog.
    formModel()->submit();
    ASSERT_TRUE(spinUntil([this] { return formDialog() == nullptr; }));
    const QList<Json> added = patients->conditions(QStringLiteral("patient-2"));
    ASSERT_FALSE(added.isEmpty());
    EXPECT_EQ(added.last().value("display", std::string()), "Gout");
    // No status was chosen in the dialog, so a new condition is stored as "active" without one.
    EXPECT_EQ(added.last().value("clinicalStatus", std::string()), "active");

    // "Edit" comes first on a condition and opens the dialog on it.
    ASSERT_TRUE(spinUntil([this] { return !state().isLoadingMedical; }));
    settle();
    const std::string goutId = added.last().value("id", std::string());
    QQuickItem *gout = nullptr;
    for (QQuickItem *row : rows("medicalListRow")) {
        if (accessibleName(row).startsWith(QLatin1String("Gout")))
            gout = row;
    }
    ASSERT_NE(gout, nullptr);
    // Invokes actionChosen on the row directly with the action name, skipping the button and popup
    // that choose() goes through.
    QMetaObject::invokeMethod(gout, "actionChosen", Q_ARG(QString, QStringLiteral("edit")));
    ASSERT_TRUE(spinUntil([this] { return formModel() != nullptr; }));
    EXPECT_TRUE(formModel()->editMode());
    EXPECT_EQ(formModel()->name(), QStringLiteral("Gout"));
    formModel()->chooseClinicalStatus(3); // "Inactive"
    formModel()->setNotes(QStringLiteral("Better with diet"));
    formModel()->submit();
    ASSERT_TRUE(spinUntil([this] { return formDialog() == nullptr; }));
    bool edited = false;
    // Looks through the recorded requests for a PATCH whose path ends in the id of the condition
    // added above, which proves that the dialog was opened on the right row. The body is parsed
    // only for such a request, and `edited` needs both the chosen status and the typed notes.
    for (const auto &request : backend.requests()) {
        if (request.method == "PATCH"
            && request.path
                   == QStringLiteral("/api/v2/patients/patient-2/conditions/")
                          + QString::fromStdString(goutId)) {
            const Json body = Json::parse(request.body.toStdString());
            edited = body.value("clinicalStatus", std::string()) == "inactive"
                     && body.value("notes", std::string()) == "Better with diet";
        }
    }
    EXPECT_TRUE(edited) << "the edit's payload reaches the server for the row's condition";
}

TEST_F(MedicalSectionsScreen, TheFullSummaryPageShowsItsExportAndListOnlyWithItsPatient)
{
    const QUrl page(QStringLiteral("qrc:/qt/qml/NolderParvex/Chart/FullClinicalSummaryScreen.qml"));
    const PatientDetailArgs args = argsFor(QStringLiteral("patient-2"));
    // The page gets a patient and a user but no chart, and it is stored in `screen` so that find()
    // and shown() work on it. The fixture's own chart stays null here.
    screen = loadIntoWindow(engine, window, page,
                            {{QStringLiteral("patient"), QVariant::fromValue(args.patient)},
                             {QStringLiteral("user"), QVariant::fromValue(args.user)}},
                            true);
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(spinUntil([this] { return shown("medicalList"); }));
    EXPECT_TRUE(shown("exportClinicalSummary"));
    EXPECT_TRUE(shown("fullClinicalSummaryBack"));
    EXPECT_FALSE(shown("missingArguments"));
    EXPECT_FALSE(rows("medicalListHeaderText").isEmpty());
    QQuickItem *list = find("fullClinicalSummaryList");
    ASSERT_NE(list, nullptr);
    // A list as tall as its whole content would have to create a row for each entry. A height
    // within the window shows that it is a scrolling viewport.
    EXPECT_LE(list->height(), window.height()) << "the list scrolls itself, making only the rows in sight";
    delete screen.data();
    settle();

    // Counted after the first page is gone and the event loop has settled, so that page's requests
    // are part of the baseline and not blamed on the second one.
    const qsizetype asked = backend.requests().size();
    screen = loadIntoWindow(engine, window, page, {}, true);
    ASSERT_NE(screen, nullptr);
    settle();
    EXPECT_TRUE(shown("missingArguments"));
    EXPECT_FALSE(shown("exportClinicalSummary"));
    EXPECT_FALSE(shown("medicalList"));
    EXPECT_EQ(backend.requests().size(), asked) << "a page without its patient asks the server nothing";
}

} // namespace
} // namespace np::test
