#include "app/workspace/preview_text_blocks_model.h"

#include <optional>
#include <utility>

namespace np {

namespace {

// How far back from a forced cut a space is looked for, so a long line
// breaks between words where it can.
constexpr qsizetype kCutSearch = 200;

// Where a piece of the line [start, end) that is too long for one block ends.
qsizetype cutAt(QStringView text, qsizetype start)
{
    const qsizetype hard = start + PreviewTextBlocksModel::maxBlockChars;
    for (qsizetype at = hard - 1; at > hard - kCutSearch; --at) {
        if (text.at(at).isSpace())
            return at + 1;
    }
    // Never between the halves of a surrogate pair.
    if (text.at(hard - 1).isHighSurrogate())
        return hard - 1;
    return hard;
}

} // namespace

PreviewTextBlocksModel::PreviewTextBlocksModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void PreviewTextBlocksModel::setText(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const qsizetype before = m_blocks.size();
    beginResetModel();
    clearText();
    m_text = std::move(text);
    m_blocks = split(m_text);
    endResetModel();
    if (m_blocks.size() != before)
        emit countChanged();
}

void PreviewTextBlocksModel::clear()
{
    if (m_text.isNull() && m_blocks.isEmpty())
        return;
    const bool hadBlocks = !m_blocks.isEmpty();
    beginResetModel();
    clearText();
    m_blocks.clear();
    endResetModel();
    if (hadBlocks)
        emit countChanged();
}

void PreviewTextBlocksModel::clearText()
{
    // The note's words do not linger in freed memory; a copy a delegate still
    // holds goes with the delegate.
    if (m_text.isDetached())
        m_text.fill(QChar());
    m_text = QString();
}

QString PreviewTextBlocksModel::blockText(int row) const
{
    if (row < 0 || row >= m_blocks.size())
        return {};
    const Block &block = m_blocks.at(row);
    return m_text.sliced(block.start, block.length);
}

int PreviewTextBlocksModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_blocks.size());
}

QVariant PreviewTextBlocksModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.row() >= m_blocks.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case TextRole:
        return blockText(index.row());
    case ContinuationRole:
        return m_blocks.at(index.row()).continuation;
    default:
        return {};
    }
}

QHash<int, QByteArray> PreviewTextBlocksModel::roleNames() const
{
    return {{TextRole, "blockText"}, {ContinuationRole, "continuation"}};
}

QList<PreviewTextBlocksModel::Block> PreviewTextBlocksModel::split(QStringView text)
{
    QList<Block> blocks;
    std::optional<Block> open;
    int openLines = 0;
    // Whether the block being started belongs to the paragraph before it.
    bool inParagraph = false;
    const auto close = [&] {
        if (open)
            blocks.append(*open);
        open.reset();
        openLines = 0;
    };

    const qsizetype size = text.size();
    qsizetype position = 0;
    while (position <= size) {
        qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), position);
        if (lineEnd < 0)
            lineEnd = size;
        if (text.sliced(position, lineEnd - position).trimmed().isEmpty()) {
            close();
            inParagraph = false;
        } else {
            qsizetype piece = position;
            while (piece < lineEnd) {
                const qsizetype pieceEnd = lineEnd - piece > maxBlockChars ? cutAt(text, piece) : lineEnd;
                if (open && (openLines >= maxBlockLines || pieceEnd - open->start > maxBlockChars))
                    close();
                if (open) {
                    open->length = pieceEnd - open->start;
                } else {
                    open = Block{piece, pieceEnd - piece, inParagraph};
                    inParagraph = true;
                }
                ++openLines;
                piece = pieceEnd;
            }
        }
        position = lineEnd + 1;
    }
    close();
    return blocks;
}

} // namespace np
