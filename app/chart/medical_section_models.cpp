/*
 * Feeds a chart's medical sections to the screen, either as one list model per card or as a single
 * list with headers and placeholders. MedicalSectionsView listens to the chart, and each state
 * change passes through onChartState and applySections into apply(), which touches only the rows
 * that differ. Actions go the other way: runAction checks them against the row's menu, then opens
 * the condition dialog or sends a status update through the chart's notifier. Coroutines hold
 * QPointers, because the view, notifier or navigator may be gone when an answer arrives.
 */
#include "app/chart/medical_section_models.h"

#include "app/chart/condition_form_model.h"
#include "app/chart/patient_chart_model.h"
#include "app/chart/patient_detail_notifier.h"
#include "app/ui/app_navigator.h"
#include "foundation/spawn.h"

#include <QVariantList>
#include <QVariantMap>

#include <algorithm>

namespace np {

namespace {

// Ties the key that rows() looks up to a pointer to member, so that one loop can fill all the
// cards.
struct CardSection {
    const char *key;
    MedicalRows MedicalSections::*rows;
    MedicalRowKind kind;
};

// The cards that draw rows; the family history, lab results and genomic
// cards never do.
const CardSection kCardSections[] = {
    {"encounterDiagnoses", &MedicalSections::encounterDiagnoses, MedicalRowKind::encounterDiagnosis},
    {"problemList", &MedicalSections::problemList, MedicalRowKind::currentProblem},
    {"problemReview", &MedicalSections::problemReview, MedicalRowKind::suggestedProblem},
    {"pastMedicalHistory", &MedicalSections::pastMedicalHistory, MedicalRowKind::historicalProblem},
    {"pastSurgicalHistory", &MedicalSections::pastSurgicalHistory, MedicalRowKind::surgicalProcedure},
    {"medications", &MedicalSections::medications, MedicalRowKind::medication},
    {"inactiveMedications", &MedicalSections::inactiveMedications, MedicalRowKind::medication},
    {"allergies", &MedicalSections::allergies, MedicalRowKind::allergy},
    {"socialHistory", &MedicalSections::socialHistory, MedicalRowKind::socialHistory},
    {"vitalSigns", &MedicalSections::vitalSigns, MedicalRowKind::vitalSign},
    {"imagingReports", &MedicalSections::imagingReports, MedicalRowKind::imaging},
    {"personalizedMedicine", &MedicalSections::personalizedMedicine, MedicalRowKind::personalizedMedicine},
    {"communications", &MedicalSections::immunizations, MedicalRowKind::immunization},
};

// One section of the single list. The placeholder texts are drawn when the section's rows are
// empty or when it has no rows member at all.
struct ListSection {
    const char *header;
    MedicalRows MedicalSections::*rows; // null: always the placeholder
    MedicalRowKind kind;
    const char *placeholderTitle;
    const char *placeholderMessage;
};

// Sections appear in this order. Where the rows are null the kind is only a filler, since
// makeEntry uses it for row items alone.
const ListSection kListSections[] = {
    {"Problem List", &MedicalSections::problemList, MedicalRowKind::listProblem, "Active Problems",
     "No problems listed"},
    {"Past Medical History", &MedicalSections::pastMedicalHistory, MedicalRowKind::listHistoricalProblem,
     "Historical Problems", "No data available"},
    {"Past Surgical History", &MedicalSections::pastSurgicalHistory, MedicalRowKind::listSurgicalProcedure,
     "Surgical Procedures", "No data available"},
    {"Active Medications", &MedicalSections::medications, MedicalRowKind::medication, "Medications",
     "No medications listed"},
    {"Inactive Medications", &MedicalSections::inactiveMedications, MedicalRowKind::medication, "Medications",
     "No medications listed"},
    {"Allergies", &MedicalSections::allergies, MedicalRowKind::allergy, "Drug Allergies",
     "No known drug allergies"},
    {"Family History", nullptr, MedicalRowKind::medication, "Family Medical History",
     "No family medical history"},
    {"Social History", &MedicalSections::socialHistory, MedicalRowKind::socialHistory, "Social History",
     "Not specified"},
    {"Vital Signs", &MedicalSections::vitalSigns, MedicalRowKind::vitalSign, "Blood Pressure",
     "Not recorded"},
    {"Lab Results", nullptr, MedicalRowKind::medication, "Recent Lab Results", "No lab results available"},
    {"Imaging Reports", &MedicalSections::imagingReports, MedicalRowKind::imaging, "Recent Imaging",
     "No imaging reports available"},
    {"Genomic Information", nullptr, MedicalRowKind::medication, "Genomic Information",
     "No genomic information available"},
    {"Personalized Medicine", &MedicalSections::personalizedMedicine,
     MedicalRowKind::listPersonalizedMedicine, "Personalized Medicine", "No data available"},
    {"Immunizations", &MedicalSections::immunizations, MedicalRowKind::immunization, "Recorded Immunizations",
     "No immunizations on file"},
};

QList<MedicalListItem> rowItems(const MedicalRows &rows, MedicalRowKind kind)
{
    QList<MedicalListItem> items;
    items.reserve(rows.size());
    for (const MedicalRow &row : rows)
        items.append(MedicalListItem{MedicalListItem::Type::row, kind, row, {}, {}, false});
    return items;
}

// The row as the condition dialog reads it: its plain values only.
nlohmann::ordered_json conditionJson(const MedicalRow &row)
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        const QVariant &value = it.value();
        const std::string key = it.key().toStdString();
        // Only the types named here are copied, with both integer types stored as 64-bit numbers.
        // An invalid or null value of another type becomes JSON null, and anything else, such as
        // the FactMeta under "meta", is left out together with its key.
        switch (value.typeId()) {
        case QMetaType::QString:
            json[key] = value.toString().toStdString();
            break;
        case QMetaType::Bool:
            json[key] = value.toBool();
            break;
        case QMetaType::Int:
        case QMetaType::LongLong:
            json[key] = value.toLongLong();
            break;
        case QMetaType::Double:
            json[key] = value.toDouble();
            break;
        default:
            if (!value.isValid() || value.isNull())
                json[key] = nullptr;
            break;
        }
    }
    return json;
}

// The id chooses the call: with one, the payload changes that condition; without one, it creates a
// new condition. If the notifier has gone by the time the payload arrives, the save reports false.
QCoro::Task<bool> saveCondition(QPointer<PatientDetailNotifier> notifier, std::optional<QString> conditionId,
                                nlohmann::ordered_json payload)
{
    if (!notifier)
        co_return false;
    if (conditionId)
        co_return co_await notifier->editCondition(*conditionId, std::move(payload));
    co_return co_await notifier->createCondition(std::move(payload));
}

void showConditionDialog(QPointer<PatientDetailNotifier> notifier,
                         std::optional<nlohmann::ordered_json> condition, std::optional<QString> conditionId)
{
    if (!notifier || appNavigatorKey() == nullptr)
        return;
    // The lambda does not keep the notifier alive: the dialog may outlast the chart, and
    // saveCondition checks the pointer when the payload arrives.
    spawn(ConditionFormModel::show(std::move(condition),
                                   [notifier, conditionId](nlohmann::ordered_json payload) {
                                       return saveCondition(notifier, conditionId, std::move(payload));
                                   }));
}

} // namespace

// Each section gives a header and then either its rows or one placeholder, so the result is never
// empty. With no rows at all, the 14 sections give 28 items.
QList<MedicalListItem> medicalListItems(const MedicalSections &sections)
{
    QList<MedicalListItem> items;
    for (const ListSection &section : kListSections) {
        MedicalListItem header{MedicalListItem::Type::header,     section.kind, {},
                               QString::fromUtf8(section.header), {},           false};
        // Comparing the member pointer finds the problem list without relying on its header text.
        // The count comes from problemCounts.active and not from the number of rows drawn; with 3
        // active the header reads "Problem List (3)".
        if (section.rows == &MedicalSections::problemList) {
            header.text += QStringLiteral(" (%1)").arg(sections.problemCounts.active);
            header.addCondition = true;
        }
        items.append(std::move(header));
        const MedicalRows *rows = section.rows ? &(sections.*section.rows) : nullptr;
        if (rows == nullptr || rows->isEmpty()) {
            items.append(MedicalListItem{MedicalListItem::Type::placeholder,
                                         section.kind,
                                         {},
                                         QString::fromUtf8(section.placeholderTitle),
                                         QString::fromUtf8(section.placeholderMessage),
                                         false});
            continue;
        }
        items.append(rowItems(*rows, section.kind));
    }
    return items;
}

MedicalRowListModel::MedicalRowListModel(bool editConditions, QObject *parent)
    : QAbstractListModel(parent)
    , m_editConditions(editConditions)
{
}

int MedicalRowListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant MedicalRowListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const Entry &entry = m_entries[static_cast<size_t>(index.row())];
    // Headers and placeholders have an empty view, so the roles that read it give empty values for
    // them. Their title comes from the item's own text instead.
    switch (role) {
    case TypeRole:
        switch (entry.item.type) {
        case MedicalListItem::Type::row:
            return QStringLiteral("row");
        case MedicalListItem::Type::header:
            return QStringLiteral("header");
        case MedicalListItem::Type::placeholder:
            return QStringLiteral("placeholder");
        }
        return {};
    case Qt::DisplayRole:
    case TitleRole:
        return entry.item.type == MedicalListItem::Type::row ? entry.view.title : entry.item.text;
    case DetailsRole:
        return entry.view.details;
    case IconRole:
        return entry.view.icon;
    case ColorRoleRole:
        return entry.view.colorRole;
    case ChipsRole:
        return entry.view.chips;
    case MenuRole: {
        // FactMenuEntry is a plain struct without Q_GADGET, so QML could not read its fields; each
        // entry goes out as a map with the same three names.
        QVariantList menu;
        for (const FactMenuEntry &item : entry.view.menu)
            menu.append(QVariantMap{{QStringLiteral("action"), item.action},
                                    {QStringLiteral("label"), item.label},
                                    {QStringLiteral("icon"), item.icon}});
        return menu;
    }
    case FactIdRole:
        return entry.view.factId;
    case FactTypeRole:
        return entry.view.factType;
    case MessageRole:
        return entry.item.message;
    case AddConditionRole:
        return entry.item.addCondition;
    default:
        return {};
    }
}

QHash<int, QByteArray> MedicalRowListModel::roleNames() const
{
    return {{TypeRole, "type"},
            {TitleRole, "title"},
            {DetailsRole, "details"},
            {IconRole, "iconName"},
            {ColorRoleRole, "colorRole"},
            {ChipsRole, "chips"},
            {MenuRole, "menu"},
            {FactIdRole, "factId"},
            {FactTypeRole, "factType"},
            {MessageRole, "message"},
            {AddConditionRole, "addCondition"}};
}

// The view is worked out once, when the item enters the model, and data() only reads it. An entry
// whose item changes must therefore be rebuilt here.
MedicalRowListModel::Entry MedicalRowListModel::makeEntry(MedicalListItem item) const
{
    Entry entry{std::move(item), {}};
    if (entry.item.type == MedicalListItem::Type::row)
        entry.view = presentMedicalRow(entry.item.kind, entry.item.row, m_editConditions);
    return entry;
}

// Equal items at the front and back are left alone, and only the middle is updated, then grown or
// shrunk. A model reset would make views rebuild all their rows. From A B C D to A X D, prefix and
// suffix are both 1, the old middle is 2 and the new one 1: row 1 becomes X and row 2 is removed.
void MedicalRowListModel::apply(QList<MedicalListItem> items)
{
    const int oldCount = count();
    const int newCount = static_cast<int>(items.size());
    int prefix = 0;
    while (prefix < oldCount && prefix < newCount
           && m_entries[static_cast<size_t>(prefix)].item == items[prefix])
        ++prefix;
    // The suffix must stop where the prefix ends, or an item would count twice. From A A to A, the
    // prefix is 1 and the suffix stays 0; a suffix of 1 would make the new middle 1 - 1 - 1 = -1.
    int suffix = 0;
    while (suffix < oldCount - prefix && suffix < newCount - prefix
           && m_entries[static_cast<size_t>(oldCount - 1 - suffix)].item == items[newCount - 1 - suffix])
        ++suffix;
    const int oldMiddle = oldCount - prefix - suffix;
    const int newMiddle = newCount - prefix - suffix;
    const int common = std::min(oldMiddle, newMiddle);

    for (int offset = 0; offset < common; ++offset) {
        const int at = prefix + offset;
        Entry &entry = m_entries[static_cast<size_t>(at)];
        // Items within the middle can still be equal, and those need no signal.
        if (entry.item == items[at])
            continue;
        entry = makeEntry(std::move(items[at]));
        emit dataChanged(index(at), index(at));
    }
    // The common part is settled, so at most one of these branches runs. From A D to A B C D,
    // prefix and suffix are 1 and common is 0, so rows 1 to 2 are inserted.
    if (newMiddle > oldMiddle) {
        const int first = prefix + common;
        const int last = prefix + newMiddle - 1;
        // The new entries are built apart and moved in with one insert; Qt requires the change to
        // the data to fall between the begin and end calls.
        beginInsertRows({}, first, last);
        std::vector<Entry> added;
        added.reserve(static_cast<size_t>(last - first + 1));
        for (int at = first; at <= last; ++at)
            added.push_back(makeEntry(std::move(items[at])));
        m_entries.insert(m_entries.begin() + first, std::make_move_iterator(added.begin()),
                         std::make_move_iterator(added.end()));
        endInsertRows();
    } else if (oldMiddle > newMiddle) {
        const int first = prefix + common;
        const int last = prefix + oldMiddle - 1;
        // beginRemoveRows takes an inclusive last row, but erase takes an exclusive end, hence the
        // + 1 below.
        beginRemoveRows({}, first, last);
        m_entries.erase(m_entries.begin() + first, m_entries.begin() + last + 1);
        endRemoveRows();
    }
    // Sent last, when the rows are already in place; replaced rows alone do not change the count.
    if (oldCount != newCount)
        emit countChanged();
}

// The pointer leads into m_entries, so it must not be kept across a call of apply(), which can
// move or replace entries.
const MedicalListItem *MedicalRowListModel::itemAt(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    return &m_entries[static_cast<size_t>(index)].item;
}

const MedicalRowView *MedicalRowListModel::viewAt(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    return &m_entries[static_cast<size_t>(index)].view;
}

// The list model is made with editConditions true and the card models with false, so "Edit" is
// offered in the list but not on the cards. The view is the parent of its models and deletes them
// with itself.
MedicalSectionsView::MedicalSectionsView(QObject *parent)
    : QObject(parent)
    , m_listModel(new MedicalRowListModel(true, this))
{
}

MedicalSectionsView::~MedicalSectionsView() = default;

void MedicalSectionsView::setChart(PatientChartModel *chart)
{
    if (m_chart == chart)
        return;
    // The old chart is disconnected first, so that its later changes no longer reach this view.
    // onChartState is then called directly, because a chart that has already loaded may send no
    // further signal.
    QObject::disconnect(m_connection);
    m_chart = chart;
    if (m_chart)
        m_connection =
            connect(m_chart, &PatientChartModel::stateChanged, this, &MedicalSectionsView::onChartState);
    emit chartChanged();
    onChartState();
}

void MedicalSectionsView::setListMode(bool listMode)
{
    if (m_listMode == listMode)
        return;
    m_listMode = listMode;
    emit chartChanged();
    // applySections skips the models of the mode not in use, so those of the mode just entered may
    // hold old rows until this call.
    onChartState();
}

// The card models are made once, when applySections first runs in card mode, and are then reused,
// so a pointer from rows() stays good while the view lives.
void MedicalSectionsView::ensureModels()
{
    if (!m_cardModels.isEmpty())
        return;
    for (const CardSection &section : kCardSections)
        m_cardModels.insert(QString::fromLatin1(section.key), new MedicalRowListModel(false, this));
}

// Gives null for an unknown key, and also for a known one until ensureModels has run.
MedicalRowListModel *MedicalSectionsView::rows(const QString &sectionKey) const
{
    return m_cardModels.value(sectionKey, nullptr);
}

void MedicalSectionsView::onChartState()
{
    // Rows are shown only once they have loaded: the empty sections of a
    // chart that has not loaded would read as "none known".
    applySections(loaded() ? m_chart->state().medicalSections : MedicalSections::empty());
    emit stateChanged();
}

void MedicalSectionsView::applySections(const MedicalSections &sections)
{
    if (m_listMode) {
        m_listModel->apply(medicalListItems(sections));
        return;
    }
    ensureModels();
    for (const CardSection &section : kCardSections)
        m_cardModels.value(QString::fromLatin1(section.key))
            ->apply(rowItems(sections.*section.rows, section.kind));
}

// True only for a first load; a later one, with hasLoaded already set, shows in retrying() alone.
bool MedicalSectionsView::loading() const
{
    return m_chart && m_chart->state().isLoadingMedical && !m_chart->state().hasLoaded;
}

bool MedicalSectionsView::loaded() const
{
    return m_chart && m_chart->state().medicalSectionsLoaded;
}

bool MedicalSectionsView::canRetry() const
{
    return m_chart && m_chart->notifier() && m_chart->state().medicalSectionsFailed
           && !m_chart->state().isLoadingMedical && !m_chart->accessRestricted();
}

bool MedicalSectionsView::retrying() const
{
    return m_chart && m_chart->state().isLoadingMedical;
}

// A 0 can mean none or not loaded yet; loaded() tells the two apart. The other counts behave
// alike.
int MedicalSectionsView::encounterDiagnosisCount() const
{
    return loaded() ? static_cast<int>(m_chart->state().medicalSections.encounterDiagnoses.size()) : 0;
}

int MedicalSectionsView::activeProblemCount() const
{
    return loaded() ? m_chart->state().medicalSections.problemCounts.active : 0;
}

int MedicalSectionsView::suggestedProblemCount() const
{
    return loaded() ? static_cast<int>(m_chart->state().medicalSections.problemReview.size()) : 0;
}

void MedicalSectionsView::runAction(MedicalRowListModel *model, int index, const QString &action)
{
    if (model == nullptr || !m_chart || !m_chart->notifier())
        return;
    const MedicalListItem *item = model->itemAt(index);
    const MedicalRowView *view = model->viewAt(index);
    if (item == nullptr || view == nullptr || item->type != MedicalListItem::Type::row)
        return;
    // An action must be in the row's present menu to run. If the row has changed since its menu
    // was opened, the current state decides.
    const bool offered =
        std::any_of(view->menu.cbegin(), view->menu.cend(),
                    [&action](const FactMenuEntry &entry) { return entry.action == action; });
    if (!offered)
        return;
    QPointer<PatientDetailNotifier> notifier(m_chart->notifier().get());
    if (action == QLatin1String("edit")) {
        if (view->conditionId.isEmpty())
            return;
        showConditionDialog(notifier, conditionJson(item->row), view->conditionId);
        return;
    }
    // The ids are copied into the coroutine's parameters, because view points into the model and a
    // refresh can replace that entry before the answer comes.
    if (const std::optional<QString> word = factActionWord(action))
        spawn(updateFact(QPointer(this), notifier, *word, view->factId, view->factType));
}

void MedicalSectionsView::addCondition()
{
    if (m_chart && m_chart->notifier())
        showConditionDialog(QPointer<PatientDetailNotifier>(m_chart->notifier().get()), std::nullopt,
                            std::nullopt);
}

void MedicalSectionsView::retry()
{
    if (canRetry())
        m_chart->refreshMedicalSections();
}

QCoro::Task<void> MedicalSectionsView::updateFact(QPointer<MedicalSectionsView> self,
                                                  QPointer<PatientDetailNotifier> notifier, QString word,
                                                  QString factId, QString factType)
{
    // Looked up before the wait: the answer goes where the action was taken.
    QPointer<AppNavigator> navigator(appNavigatorKey());
    // With the notifier gone nothing is sent, and neither a message nor factActionFinished
    // follows.
    if (!notifier)
        co_return;
    const bool updated = co_await notifier->updateFact(word, factId, factType);
    // The navigator and the view are checked separately: the message is still shown if the view
    // was closed during the wait, and only the signal needs the view.
    if (navigator) {
        if (updated)
            navigator->showSnackBar(tr("Fact updated"), AppNavigator::SnackBarKind::Success);
        else
            navigator->showSnackBar(tr("Failed to update fact"), AppNavigator::SnackBarKind::Error);
    }
    if (self)
        emit self->factActionFinished(updated);
}

} // namespace np
