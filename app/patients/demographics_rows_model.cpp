/*
 * Holds a list of JSON rows for a view to edit, in one of two kinds that decide what a new row
 * contains and which text fields are shown. Rows stay in their JSON form and an edit writes only
 * its own key, so other keys and unexpected values are kept. Edits that take effect emit
 * rowsEdited(), while loading through setRows() does not. Edits check the row number first, and a
 * row that is not an object reads as empty until an edit replaces it.
 */
#include "app/patients/demographics_rows_model.h"

namespace np {

namespace {

// These keys are the ones FieldsRole hands out. The legal guardian mark, the type and the status
// have roles of their own.
const char *const kGuardianTextKeys[] = {"first_name", "last_name", "relationship_code", "phone", "email"};
const char *const kDirectiveTextKeys[] = {"document_url", "note"};

// What a text field shows for a value: text as it is, nothing for an
// absent or null value, and anything else in its JSON form, so the user
// sees what the record holds.
QString shownText(const nlohmann::ordered_json &row, const char *key)
{
    const auto found = row.find(key);
    if (found == row.end() || found->is_null())
        return {};
    if (found->is_string())
        return QString::fromStdString(found->get<std::string>());
    // A stored number 12 shows as "12" and a stored true as "true".
    return QString::fromStdString(found->dump());
}

// The labels of a dropdown, with a stored value that is none of the options
// added at the end as itself, so that it shows and stays until changed.
struct Choice {
    QStringList labels;
    // Stays 0, the first option, when the row has no value.
    int index = 0;
};

// A type of "LivingWill" gives the six labels and index 4. A stored "XYZ" matches none, becomes a
// seventh label and gives index 6.
Choice choiceOf(const nlohmann::ordered_json &row, const char *key,
                const std::vector<DemographicsRowsModel::Option> &options)
{
    Choice choice;
    for (const auto &option : options)
        choice.labels.append(QString::fromUtf8(option.label));
    const auto found = row.find(key);
    if (found == row.end() || found->is_null())
        return choice;
    const QString stored = shownText(row, key);
    for (std::size_t i = 0; i < options.size(); ++i) {
        // Only a string can match an option. Other kinds of value go to the end of the list in
        // their JSON form.
        if (found->is_string() && stored == QLatin1String(options[i].value)) {
            choice.index = int(i);
            return choice;
        }
    }
    choice.labels.append(stored);
    // The old number of options is the position of the label just added.
    choice.index = int(options.size());
    return choice;
}

} // namespace

DemographicsRowsModel::DemographicsRowsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

// Pairs the stored value with its label. The order matters, because choiceOf() and choose() both
// use the position as the dropdown index.
const std::vector<DemographicsRowsModel::Option> &DemographicsRowsModel::typeOptions()
{
    static const std::vector<Option> options{
        {"DNR", "DNR"},
        {"DNI", "DNI"},
        {"POLST", "POLST"},
        {"MOLST", "MOLST"},
        {"LivingWill", "Living Will"},
        {"Other", "Other"},
    };
    return options;
}

const std::vector<DemographicsRowsModel::Option> &DemographicsRowsModel::statusOptions()
{
    static const std::vector<Option> options{
        {"active", "Active"},
        {"inactive", "Inactive"},
        {"revoked", "Revoked"},
    };
    return options;
}

void DemographicsRowsModel::setKind(Kind kind)
{
    if (m_kind == kind)
        return;
    // The kind decides which fields each row shows, so the view has to read them all again. The
    // rows themselves are kept.
    beginResetModel();
    m_kind = kind;
    endResetModel();
    emit kindChanged();
}

void DemographicsRowsModel::setRows(Rows rows)
{
    // Taken before the rows are replaced, since countChanged() is emitted only if the number
    // differs.
    const int before = count();
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (before != count())
        emit countChanged();
}

void DemographicsRowsModel::add()
{
    Row row;
    // The braces make a JSON object because each element is a pair that begins with a string. The
    // directive's defaults are the first option of each dropdown.
    if (m_kind == Kind::Guardians) {
        row = {{"role", "guardian"},     {"first_name", ""}, {"last_name", ""}, {"relationship_code", ""},
               {"legal_guardian", true}, {"phone", ""},      {"email", ""}};
    } else {
        row = {{"type", "DNR"}, {"status", "active"}, {"document_url", ""}, {"note", ""}};
    }
    // The view must be told before the row is added, so count() is still the new row's position:
    // with two rows it is 2.
    beginInsertRows({}, count(), count());
    m_rows.push_back(std::move(row));
    endInsertRows();
    emit countChanged();
    emit rowsEdited();
}

void DemographicsRowsModel::remove(int row)
{
    if (!validRow(row))
        return;
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    endRemoveRows();
    emit countChanged();
    emit rowsEdited();
}

void DemographicsRowsModel::setText(int row, const QString &key, const QString &text)
{
    if (!validRow(row) || key.isEmpty())
        return;
    Row &target = m_rows[row];
    // A key can't be written into a JSON list, number or string, for which operator[] throws, so
    // such a row is replaced by an empty object first.
    if (!target.is_object())
        target = Row::object();
    // Stores a string whatever was there before, so editing a field that held the number 12 turns
    // it into text.
    target[key.toStdString()] = text.toStdString();
    // The field already shows the text: nothing is rebuilt under the cursor.
    emit rowsEdited();
}

void DemographicsRowsModel::setLegalGuardian(int row, bool on)
{
    if (!validRow(row))
        return;
    Row &target = m_rows[row];
    if (!target.is_object())
        target = Row::object();
    target["legal_guardian"] = on;
    rowChanged(row);
    emit rowsEdited();
}

void DemographicsRowsModel::chooseType(int row, int index)
{
    choose(row, "type", typeOptions(), index);
}

void DemographicsRowsModel::chooseStatus(int row, int index)
{
    choose(row, "status", statusOptions(), index);
}

// For the status, indexes 0 to 2 store "active", "inactive" or "revoked". Index 3 is the extra
// label from choiceOf() and writes no value.
void DemographicsRowsModel::choose(int row, const char *key, const std::vector<Option> &options, int index)
{
    if (!validRow(row) || index < 0)
        return;
    Row &target = m_rows[row];
    if (!target.is_object())
        target = Row::object();
    if (index < int(options.size()))
        target[key] = options[std::size_t(index)].value;
    else if (index > int(options.size()) || !target.contains(key))
        return; // past the list, or the stored value chosen again: it stays as it is
    rowChanged(row);
    emit rowsEdited();
}

void DemographicsRowsModel::rowChanged(int row)
{
    const QModelIndex changed = index(row);
    // Names no roles, which means that all may have changed. Choosing a listed option over an
    // unlisted value changes the index and also removes the extra label.
    emit dataChanged(changed, changed);
}

int DemographicsRowsModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a row has no children.
    return parent.isValid() ? 0 : count();
}

QVariant DemographicsRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !validRow(index.row()))
        return {};
    const Row &row = m_rows[index.row()];
    // Stands in for a row that is not an object, so that reading works by key without altering
    // what is stored.
    static const Row empty = Row::object();
    const Row &object = row.is_object() ? row : empty;
    switch (role) {
    case FieldsRole: {
        QVariantMap fields;
        if (m_kind == Kind::Guardians) {
            for (const char *key : kGuardianTextKeys)
                fields.insert(QString::fromLatin1(key), shownText(object, key));
        } else {
            for (const char *key : kDirectiveTextKeys)
                fields.insert(QString::fromLatin1(key), shownText(object, key));
        }
        return fields;
    }
    case LegalGuardianRole: {
        const auto found = object.find("legal_guardian");
        // Only a JSON true counts. A missing key, the text "true" or the number 1 reads as false.
        return found != object.end() && found->is_boolean() && found->get<bool>();
    }
    // Labels and index come from the same function on the same row, so the index always fits the
    // list.
    case TypeOptionsRole:
        return choiceOf(object, "type", typeOptions()).labels;
    case TypeIndexRole:
        return choiceOf(object, "type", typeOptions()).index;
    case StatusOptionsRole:
        return choiceOf(object, "status", statusOptions()).labels;
    case StatusIndexRole:
        return choiceOf(object, "status", statusOptions()).index;
    default:
        return {};
    }
}

QHash<int, QByteArray> DemographicsRowsModel::roleNames() const
{
    return {
        {FieldsRole, "fields"},       {LegalGuardianRole, "legalGuardian"}, {TypeOptionsRole, "typeOptions"},
        {TypeIndexRole, "typeIndex"}, {StatusOptionsRole, "statusOptions"}, {StatusIndexRole, "statusIndex"},
    };
}

} // namespace np
