#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace np {

// A long plain text as a list of blocks for a ListView: its paragraphs, and
// long runs of lines without a blank line cut into groups, so a document of
// several megabytes is laid out a screenful at a time rather than as one
// text item. The text is held once; a block's string is cut from it only
// when a delegate asks for it.
class PreviewTextBlocksModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Held by the note preview dialog's model")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        TextRole = Qt::UserRole + 1,
        // The block goes on the paragraph before it, with no gap between them.
        ContinuationRole,
    };

    // At most this many lines in one block.
    static constexpr int maxBlockLines = 40;
    // At most this many characters in one block; a longer line is cut, at a
    // space where one is near the cut.
    static constexpr int maxBlockChars = 4000;

    struct Block {
        qsizetype start = 0;
        qsizetype length = 0;
        bool continuation = false;
    };

    explicit PreviewTextBlocksModel(QObject *parent = nullptr);

    // Replaces the text shown. Line ends may be "\n", "\r\n" or "\r".
    void setText(QString text);
    // Shows nothing and releases the text.
    void clear();
    bool hasText() const { return !m_text.isEmpty(); }

    QString blockText(int row) const;
    const QList<Block> &blocks() const { return m_blocks; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The blocks of `text`, whose line ends are "\n" only.
    static QList<Block> split(QStringView text);

signals:
    void countChanged();

private:
    void clearText();

    QString m_text;
    QList<Block> m_blocks;
};

} // namespace np
