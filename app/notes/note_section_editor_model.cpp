#include "app/notes/note_section_editor_model.h"

#include <QJSValue>
#include <QJsonDocument>
#include <QJsonValue>
#include <QStringList>

namespace np {

NoteSectionEditorModel::NoteSectionEditorModel(QObject *parent)
    : QObject(parent)
{
}

bool NoteSectionEditorModel::isList(const QVariant &value)
{
    const int id = value.metaType().id();
    return id == QMetaType::QVariantList || id == QMetaType::QStringList;
}

bool NoteSectionEditorModel::hasContent(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return false;
    if (isList(value)) {
        const QVariantList items = value.toList();
        return std::any_of(items.begin(), items.end(), [](const QVariant &item) {
            return item.isValid() && !item.isNull() && !valueToText(item).trimmed().isEmpty();
        });
    }
    const int id = value.metaType().id();
    if (id == QMetaType::QVariantMap)
        return !value.toMap().isEmpty();
    if (id == QMetaType::QString)
        return !value.toString().trimmed().isEmpty();
    return true;
}

QString NoteSectionEditorModel::valueToText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return {};
    if (isList(value)) {
        QStringList lines;
        for (const QVariant &item : value.toList())
            lines << valueToText(item);
        return lines.join(QLatin1Char('\n'));
    }
    if (value.metaType().id() == QMetaType::QVariantMap)
        return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
    return value.toString();
}

void NoteSectionEditorModel::setSectionKey(const QString &key)
{
    rebuild(key, m_value, m_isEditing);
}

void NoteSectionEditorModel::setValue(const QVariant &value)
{
    // A list that went through a QML property arrives as a script array.
    if (value.metaType() == QMetaType::fromType<QJSValue>())
        rebuild(m_key, value.value<QJSValue>().toVariant(), m_isEditing);
    else
        rebuild(m_key, value, m_isEditing);
}

void NoteSectionEditorModel::setIsEditing(bool isEditing)
{
    rebuild(m_key, m_value, isEditing);
}

void NoteSectionEditorModel::setDisplayName(const QString &displayName)
{
    if (displayName == m_displayName)
        return;
    m_displayName = displayName;
    emit parametersChanged();
}

void NoteSectionEditorModel::setListSection(bool listSection)
{
    if (listSection == m_listSection)
        return;
    m_listSection = listSection;
    m_treatAsList = isList(m_value) || m_listSection;
    emit parametersChanged();
    emit controllerTextChanged();
}

void NoteSectionEditorModel::rebuild(const QString &key, const QVariant &value, bool isEditing)
{
    const bool sameKey = key == m_key;
    const bool sameMode = isEditing == m_isEditing;
    const bool wasEditing = m_isEditing;
    m_key = key;
    m_value = value;
    m_isEditing = isEditing;
    emit parametersChanged();

    const QString text = valueToText(value);
    // The echo of the clinician's own edit: the field keeps what was typed.
    if (sameKey && wasEditing && isEditing && m_lastReportedText && text == *m_lastReportedText)
        return;
    if (sameKey && sameMode && text == m_controllerText)
        return;
    m_treatAsList = isList(value) || m_listSection;
    m_lastReportedText.reset();
    replaceControllerText(text);
}

void NoteSectionEditorModel::replaceControllerText(const QString &text)
{
    m_controllerText = text;
    emit controllerTextChanged();
    emit controllerTextReplaced(text);
}

QString NoteSectionEditorModel::placeholder() const
{
    return m_treatAsList ? tr("Enter one item per line") : tr("Add details for this section");
}

QString NoteSectionEditorModel::readOnlyText() const
{
    if (isList(m_value)) {
        QStringList lines;
        for (const QVariant &item : m_value.toList()) {
            const QString text = valueToText(item).trimmed();
            if (!text.isEmpty())
                lines << QStringLiteral("• ") + text;
        }
        return lines.join(QLatin1Char('\n'));
    }
    return valueToText(m_value).trimmed();
}

void NoteSectionEditorModel::edit(const QString &text)
{
    if (text == m_controllerText)
        return;
    m_controllerText = text;
    emit controllerTextChanged();
    if (m_treatAsList) {
        QVariantList items;
        for (const QString &line : text.split(QLatin1Char('\n'))) {
            const QString trimmed = line.trimmed();
            if (!trimmed.isEmpty())
                items << trimmed;
        }
        report(items.isEmpty() ? QVariant() : QVariant(items));
        return;
    }
    const QString trimmed = text.trimmed();
    report(trimmed.isEmpty() ? QVariant() : QVariant(trimmed));
}

void NoteSectionEditorModel::clear()
{
    if (!m_controllerText.isEmpty())
        replaceControllerText(QString());
    m_lastReportedText = QString();
    emit valueEdited(QVariant());
}

void NoteSectionEditorModel::report(const QVariant &value)
{
    m_lastReportedText = valueToText(value);
    emit valueEdited(value);
}

} // namespace np
