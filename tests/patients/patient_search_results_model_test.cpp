// The card models lay a new list over the old one row by row.

#include "app/patients/patient_search_results_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace np::test {
namespace {

// Checks that a results model given a second patient list ends up with exactly that list without a
// reset, inserts rows just for patients it did not hold, and derives its card texts from the
// records. One helper builds a record from an id and a name, and the other reads the ids back
// through the model's role, as a view would. The list cases share the same three starting
// patients, so the expected inserts follow from comparing ids.
Patient patient(const char *id, const char *name)
{
    Patient record;
    record.id = QString::fromLatin1(id);
    record.name = QString::fromLatin1(name);
    return record;
}

QStringList idsIn(const PatientSearchResultsModel &model)
{
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids << model.data(model.index(row), PatientSearchResultsModel::PatientIdRole).toString();
    return ids;
}

TEST(PatientSearchResultsModel, ANewListMovesChangesAndAddsRowsWithoutAReset)
{
    struct Case {
        const char *name;
        QList<Patient> next;
    };
    const QList<Patient> start{patient("a", "Ann"), patient("b", "Ben"), patient("c", "Cy")};
    const Case cases[] = {
        {"the same", start},
        {"reversed", {patient("c", "Cy"), patient("b", "Ben"), patient("a", "Ann")}},
        {"one changed, one gone, one new",
         {patient("c", "Cy"), patient("a", "Ann Lee"), patient("d", "Dee")}},
        {"all new", {patient("x", "Xi"), patient("y", "Yu")}},
        {"none", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PatientSearchResultsModel model;
        model.setPatients(start);
        // A second model keeps the starting list, because the one under test already holds the
        // next list when the inserts are counted.
        PatientSearchResultsModel shown;
        shown.setPatients(start);
        // Fails the test at the first inconsistent signal.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        // The spies are attached after the first setPatients(), so the three starting rows do not
        // count as inserts.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        model.setPatients(c.next);
        EXPECT_EQ(model.patients(), c.next);
        QStringList expected;
        for (const Patient &p : c.next)
            expected << p.id;
        EXPECT_EQ(idsIn(model), expected);
        EXPECT_EQ(resets.size(), 0);
        qsizetype added = 0;
        // A patient is new by id alone: Ann renamed to Ann Lee is still "a", so the third case
        // expects one insert, for "d", and the all-new case expects two.
        for (const Patient &p : c.next)
            added += idsIn(shown).contains(p.id) ? 0 : 1;
        qsizetype rowsInserted = 0;
        // One signal can cover a block of rows, with its first and last row as arguments 1 and 2:
        // rows 0 to 1 give 1 - 0 + 1 = 2.
        for (const QList<QVariant> &signal : inserted)
            rowsInserted += signal.at(2).toInt() - signal.at(1).toInt() + 1;
        EXPECT_EQ(rowsInserted, added) << "only patients not shown before get new rows";
    }
}

TEST(PatientSearchResultsModel, CardTextsFollowTheRecord)
{
    PatientSearchResultsModel model;
    Patient unnamed = patient("p", "");
    unnamed.firstName = QStringLiteral("Ann");
    unnamed.lastName = QStringLiteral("Lee");
    unnamed.searchScore = 12.34;
    model.setPatients({unnamed, patient("q", "")});
    EXPECT_EQ(model.data(model.index(0), PatientSearchResultsModel::TitleRole), QStringLiteral("Ann  Lee"))
        << "a missing middle name counts as empty text";
    EXPECT_EQ(model.data(model.index(0), PatientSearchResultsModel::AvatarRole), QStringLiteral("A"));
    // The score is taken from 100 and rounded to one decimal: 100 - 12.34 = 87.66, shown as 87.7%.
    EXPECT_EQ(model.data(model.index(0), PatientSearchResultsModel::RelevanceRole),
              QStringLiteral("Relevance: 87.7%"));
    EXPECT_EQ(model.data(model.index(0), PatientSearchResultsModel::DobRole), QString());
    // A record with no name in any field has no initial to show, so the avatar falls back to a
    // question mark.
    EXPECT_EQ(model.data(model.index(1), PatientSearchResultsModel::AvatarRole), QStringLiteral("?"));

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setOpeningKey(QStringLiteral("q"));
    EXPECT_TRUE(model.data(model.index(1), PatientSearchResultsModel::OpeningRole).toBool());
    EXPECT_FALSE(model.data(model.index(0), PatientSearchResultsModel::OpeningRole).toBool());
    // Only the card whose id matches the key has to redraw.
    EXPECT_EQ(changed.size(), 1);
}

} // namespace
} // namespace np::test
