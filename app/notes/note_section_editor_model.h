#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace np {

// One section card of a legacy note: its field while editing, else the
// section read back. What the clinician types is reported as the section's
// value (a list of lines for a list section, else the trimmed text, or
// nothing once it is empty). The value that comes back is the echo of that
// report; it must not overwrite the field, or a trailing blank or an empty
// line being typed would vanish under the cursor.
class NoteSectionEditorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString sectionKey READ sectionKey WRITE setSectionKey NOTIFY parametersChanged)
    Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY parametersChanged)
    Q_PROPERTY(bool isEditing READ isEditing WRITE setIsEditing NOTIFY parametersChanged)
    // The section's name as people read it, and whether its entries are
    // kept as a list; both from the note's field configuration.
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY parametersChanged)
    Q_PROPERTY(bool listSection READ listSection WRITE setListSection NOTIFY parametersChanged)

    Q_PROPERTY(QString label READ label NOTIFY parametersChanged)
    Q_PROPERTY(bool hasValue READ hasValue NOTIFY parametersChanged)
    Q_PROPERTY(bool treatAsList READ treatAsList NOTIFY controllerTextChanged)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY controllerTextChanged)
    // The read-only form: bullet lines or the trimmed text; empty when the
    // section says nothing.
    Q_PROPERTY(QString readOnlyText READ readOnlyText NOTIFY parametersChanged)
    Q_PROPERTY(QString controllerText READ controllerText NOTIFY controllerTextChanged)

public:
    explicit NoteSectionEditorModel(QObject *parent = nullptr);

    QString sectionKey() const { return m_key; }
    void setSectionKey(const QString &key);
    QVariant value() const { return m_value; }
    void setValue(const QVariant &value);
    bool isEditing() const { return m_isEditing; }
    void setIsEditing(bool isEditing);
    QString displayName() const { return m_displayName; }
    void setDisplayName(const QString &displayName);
    bool listSection() const { return m_listSection; }
    void setListSection(bool listSection);

    QString label() const { return m_displayName.toUpper(); }
    bool hasValue() const { return hasContent(m_value); }
    bool treatAsList() const { return m_treatAsList; }
    QString placeholder() const;
    QString readOnlyText() const;
    QString controllerText() const { return m_controllerText; }

    // The field's text changed.
    Q_INVOKABLE void edit(const QString &text);
    // Empties the section.
    Q_INVOKABLE void clear();

    // Whether a section value says anything: blank text, an empty map or a
    // list of blank items says nothing.
    static bool hasContent(const QVariant &value);
    static bool isList(const QVariant &value);
    // The field's text for a value: a list's items one a line.
    static QString valueToText(const QVariant &value);

signals:
    void parametersChanged();
    void controllerTextChanged();
    // The field is to show `text` now.
    void controllerTextReplaced(const QString &text);
    // The section's new value; null removes the section.
    void valueEdited(const QVariant &value);

private:
    void rebuild(const QString &key, const QVariant &value, bool isEditing);
    void replaceControllerText(const QString &text);
    void report(const QVariant &value);

    QString m_key;
    QVariant m_value;
    bool m_isEditing = false;
    QString m_displayName;
    bool m_listSection = false;
    bool m_treatAsList = false;
    QString m_controllerText;
    std::optional<QString> m_lastReportedText;
};

} // namespace np
