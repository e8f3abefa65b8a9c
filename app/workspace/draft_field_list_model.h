#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace np {

// The field editors of the draft screen, one row per field shown, keyed by
// the field's path. Each editor keeps the text the clinician sees for as
// long as the screen lives, also while its field is hidden. Rows change one
// at a time (a row is inserted, moved, removed or updated, never reset), so
// an editor the clinician is typing in is never rebuilt by a change of
// another field or by the save of its own text.
class DraftFieldListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the draft workspace screen")

public:
    static constexpr int maxTextLength = 65536;

    enum Role {
        PathRole = Qt::UserRole + 1,
        HeadingRole,
        EditedRole,
        WritableRole,
        PlaceholderRole,
        // Bumped whenever the editor's text is replaced from the draft: the
        // editor then takes editorText(path) with the cursor at the end.
        TextGenerationRole,
    };

    // How a shown field looks; its text comes from the draft separately.
    struct Row {
        QString path;
        QString heading;
        bool edited = false;
        bool writable = false;
        QString placeholder;
        bool operator==(const Row &) const = default;
    };
    // The text the draft holds for a field (placeholder already read as empty).
    using FieldText = std::function<QString(const QString &path)>;

    explicit DraftFieldListModel(QObject *parent = nullptr);

    // The rows to show now, in order. A field shown for the first time gets an
    // editor with its text; one shown before keeps its editor, which takes the
    // field's text only as refreshTexts() would.
    void showRows(const QList<Row> &rows, const FieldText &fieldText);
    // The draft's text of these fields changed: an editor whose text differs
    // from it, also when trimmed, takes it; blanks the clinician typed around
    // the saved form are left alone.
    void refreshTexts(const QStringList &paths, const FieldText &fieldText);
    // Empties every editor: no clinical text stays on screen.
    void clearTexts();
    // Forgets every editor and row (another draft).
    void forget();

    QStringList shownPaths() const;
    bool hasEditor(const QString &path) const { return m_editors.contains(path); }
    int textGeneration(const QString &path) const;

    Q_INVOKABLE QString editorText(const QString &path) const;
    // The clinician changed the text of a row's editor. A writable field hands
    // it on through edited(); text beyond the limit is cut and shown cut.
    Q_INVOKABLE void edit(int row, const QString &text);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void edited(const QString &path, const QString &text);

private:
    struct Editor {
        QString text;
        int generation = 0;
    };

    int rowOf(const QString &path) const;
    // The row's editor follows the field's text; true when it was replaced.
    bool follow(const QString &path, const QString &fieldText);
    void rowChanged(int row);

    QList<Row> m_rows;
    QHash<QString, Editor> m_editors;
};

} // namespace np
