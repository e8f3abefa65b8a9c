#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <nlohmann/json.hpp>

#include <QList>

#include <vector>

namespace np {

// The rows of one demographics list editor (guardians or advance
// directives): JSON objects as the profile carries them, edited field by
// field. After every change the whole list is reported through
// `rowsEdited`. Keys the editor does not show, and values it cannot show as
// they are, stay in the row untouched until the user replaces them.
class DemographicsRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Kind kind READ kind WRITE setKind NOTIFY kindChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum class Kind { Guardians, AdvanceDirectives };
    Q_ENUM(Kind)

    enum Role {
        // Key to the text its field shows, for every text field of the row.
        FieldsRole = Qt::UserRole + 1,
        LegalGuardianRole,
        TypeOptionsRole,
        TypeIndexRole,
        StatusOptionsRole,
        StatusIndexRole,
    };

    using Row = nlohmann::ordered_json;
    using Rows = QList<Row>;

    explicit DemographicsRowsModel(QObject *parent = nullptr);

    Kind kind() const { return m_kind; }
    void setKind(Kind kind);

    // A fresh copy of the list to edit; reports nothing.
    void setRows(Rows rows);
    const Rows &rows() const { return m_rows; }
    int count() const { return int(m_rows.size()); }

    Q_INVOKABLE void add();
    Q_INVOKABLE void remove(int row);
    // The raw text under `key`: not trimmed, an empty text included.
    Q_INVOKABLE void setText(int row, const QString &key, const QString &text);
    Q_INVOKABLE void setLegalGuardian(int row, bool on);
    // By the entry's place in the row's own option list.
    Q_INVOKABLE void chooseType(int row, int index);
    Q_INVOKABLE void chooseStatus(int row, int index);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The stored values of the two dropdowns with the labels they show.
    struct Option {
        const char *value;
        const char *label;
    };
    static const std::vector<Option> &typeOptions();
    static const std::vector<Option> &statusOptions();

signals:
    void kindChanged();
    void countChanged();
    void rowsEdited();

private:
    bool validRow(int row) const { return row >= 0 && row < count(); }
    void choose(int row, const char *key, const std::vector<Option> &options, int index);
    void rowChanged(int row);

    Kind m_kind = Kind::Guardians;
    Rows m_rows;
};

} // namespace np
