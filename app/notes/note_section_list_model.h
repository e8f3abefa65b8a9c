#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace np {

// The section cards of the structured editor, one row per section key.
// A row keeps its place while only its value changes, so the card built
// for it, and the text and cursor in its field, stay; rows come and go only
// when the set of sections does.
class NoteSectionListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the structured note editor")

public:
    enum Role { KeyRole = Qt::UserRole + 1, DisplayNameRole, ValueRole, ListSectionRole };

    struct Row {
        QString key;
        QString displayName;
        QVariant value;
        bool listSection = false;
    };

    explicit NoteSectionListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<Row> &rows() const { return m_rows; }
    Q_INVOKABLE QStringList keys() const;
    // Takes the new rows: values of kept keys change in place.
    void setRows(std::vector<Row> rows);

private:
    std::vector<Row> m_rows;
};

} // namespace np
