#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QSyntaxHighlighter>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace np {

// Underlines the words the recogniser was unsure of in the plain-text note
// editor. The underlines are formats laid over the text, never part of it,
// so what the clinician signs stays exactly what they see; none are drawn
// while an input method composes, where they would hide its preedit.
class DictationConfidenceHighlighter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY changed)
    // Each {start, end} in UTF-16 code units of the whole text.
    Q_PROPERTY(QVariantList ranges READ ranges WRITE setRanges NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(bool composing READ composing WRITE setComposing NOTIFY changed)

public:
    explicit DictationConfidenceHighlighter(QObject *parent = nullptr);
    ~DictationConfidenceHighlighter() override;

    QQuickTextDocument *document() const { return m_document; }
    void setDocument(QQuickTextDocument *document);
    QVariantList ranges() const { return m_ranges; }
    void setRanges(const QVariantList &ranges);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    bool composing() const { return m_composing; }
    void setComposing(bool composing);

    // The ranges drawn now (none while composing).
    int drawnRangeCount() const { return m_composing ? 0 : int(m_ranges.size()); }

signals:
    void changed();

private:
    class Highlighter;
    void refresh();

    QPointer<QQuickTextDocument> m_document;
    // Owned by the document, which may go first.
    QPointer<QSyntaxHighlighter> m_highlighter;
    QVariantList m_ranges;
    QColor m_color;
    bool m_composing = false;
};

} // namespace np
