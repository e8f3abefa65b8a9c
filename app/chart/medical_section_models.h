#pragma once

#include "app/chart/medical_row_view.h"
#include "app/chart/medical_sections.h"
#include "app/chart/patient_chart_model.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace np {

class PatientDetailNotifier;

// One entry of a medical row list: a fact row, or, in the medical list, a
// section's header or the placeholder of an empty section.
struct MedicalListItem {
    enum class Type { row, header, placeholder };

    Type type = Type::row;
    MedicalRowKind kind = MedicalRowKind::medication;
    MedicalRow row;
    // A header's text, or a placeholder's label and message.
    QString text;
    QString message;
    // The header of the problem list carries "Add Condition".
    bool addCondition = false;

    bool operator==(const MedicalListItem &) const = default;
};

// The rows of one list as drawn. A new list is applied by comparing it with
// the one shown: an equal reload changes nothing, a changed row is redrawn
// on its own (dataChanged) and only rows that came or went are inserted or
// removed, so the view keeps its delegates, focus and scroll position.
class MedicalRowListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by MedicalSectionsView")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        TypeRole = Qt::UserRole + 1,
        TitleRole,
        DetailsRole,
        IconRole,
        ColorRoleRole,
        ChipsRole,
        MenuRole,
        FactIdRole,
        FactTypeRole,
        MessageRole,
        AddConditionRole,
    };

    explicit MedicalRowListModel(bool editConditions, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return static_cast<int>(m_entries.size()); }

    void apply(QList<MedicalListItem> items);
    // The item shown at `index`; null beyond the end.
    const MedicalListItem *itemAt(int index) const;
    const MedicalRowView *viewAt(int index) const;

signals:
    void countChanged();

private:
    struct Entry {
        MedicalListItem item;
        MedicalRowView view;
    };
    Entry makeEntry(MedicalListItem item) const;

    bool m_editConditions;
    std::vector<Entry> m_entries;
};

// The medical sections of one chart as the chart's cards or the medical list
// draw them: the row models, the counts of the titles, whether the sections
// have loaded, and the fact actions and condition dialogs those rows start.
// In cards mode every card has a model of its own (rows("problemList"));
// in list mode one model holds the fourteen sections with their headers
// and placeholders.
class MedicalSectionsView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(np::PatientChartModel *chart READ chart WRITE setChart NOTIFY chartChanged)
    Q_PROPERTY(bool listMode READ listMode WRITE setListMode NOTIFY chartChanged)
    Q_PROPERTY(np::MedicalRowListModel *listModel READ listModel CONSTANT)
    // The first load runs: only progress shows.
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    // The sections have loaded since this chart was made; until then no row,
    // not even "none known", is shown.
    Q_PROPERTY(bool loaded READ loaded NOTIFY stateChanged)
    // The last load failed and may be retried.
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY stateChanged)
    Q_PROPERTY(bool retrying READ retrying NOTIFY stateChanged)
    Q_PROPERTY(int encounterDiagnosisCount READ encounterDiagnosisCount NOTIFY stateChanged)
    Q_PROPERTY(int activeProblemCount READ activeProblemCount NOTIFY stateChanged)
    Q_PROPERTY(int suggestedProblemCount READ suggestedProblemCount NOTIFY stateChanged)

public:
    explicit MedicalSectionsView(QObject *parent = nullptr);
    ~MedicalSectionsView() override;

    PatientChartModel *chart() const { return m_chart; }
    void setChart(PatientChartModel *chart);
    bool listMode() const { return m_listMode; }
    void setListMode(bool listMode);
    MedicalRowListModel *listModel() const { return m_listModel; }

    bool loading() const;
    bool loaded() const;
    bool canRetry() const;
    bool retrying() const;
    int encounterDiagnosisCount() const;
    int activeProblemCount() const;
    int suggestedProblemCount() const;

    // The model of the card with this section key ("problemList",
    // "vitalSigns", ...); null for a key without rows.
    Q_INVOKABLE np::MedicalRowListModel *rows(const QString &sectionKey) const;

    // Runs a menu entry of the row at `index` of `model`: "edit" opens the
    // condition dialog on it, the others change the fact's status.
    Q_INVOKABLE void runAction(np::MedicalRowListModel *model, int index, const QString &action);
    Q_INVOKABLE void addCondition();
    Q_INVOKABLE void retry();

    // Applies the chart's sections now (also done on every chart state).
    void applySections(const MedicalSections &sections);

signals:
    void chartChanged();
    void stateChanged();
    // A fact action has finished; `updated` as the snack bar says.
    void factActionFinished(bool updated);

private:
    void onChartState();
    void ensureModels();
    static QCoro::Task<void> updateFact(QPointer<MedicalSectionsView> self,
                                        QPointer<PatientDetailNotifier> notifier, QString word,
                                        QString factId, QString factType);

    QPointer<PatientChartModel> m_chart;
    bool m_listMode = false;
    MedicalRowListModel *m_listModel;
    QHash<QString, MedicalRowListModel *> m_cardModels;
    QMetaObject::Connection m_connection;
};

// The medical list's items for `sections`: fourteen headers, each followed
// by its rows or its placeholder.
QList<MedicalListItem> medicalListItems(const MedicalSections &sections);

} // namespace np
