/*
 * Holds the chosen day of a date picker inside an allowed range and opens the dialog that asks for
 * one. Moves and choices end in setCurrent(), which clamps to the range and emits changed() only
 * when the day really differs; reset() swaps the range and emits even if the day stays. The month
 * and year lists share their indices with chooseMonth() and chooseYearIndex(). pickDate() trades
 * dates with the dialog as ISO text.
 */
#include "app/ui/date_picker_model.h"

#include "app/ui/app_navigator.h"
#include "foundation/clock.h"

#include <QLocale>

#include <algorithm>

namespace np {

namespace {

const QUrl kDialog(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/DatePickerDialog.qml"));

// The dates read in one language whatever the machine's, like the rest of
// the application's texts.
QLocale textLocale()
{
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

QDate clampDate(QDate date, QDate first, QDate last)
{
    // std::clamp needs first <= last, which reset() ensures by refusing a reversed range.
    return std::clamp(date, first, last);
}

// The same day in another month, or that month's last day when it is shorter.
QDate sameDayIn(int year, int month, int day)
{
    const QDate start(year, month, 1);
    return QDate(year, month, std::min(day, start.daysInMonth()));
}

} // namespace

DatePickerModel::DatePickerModel(QObject *parent)
    : QObject(parent)
    , m_first(1900, 1, 1)
    , m_last(Clock::current().now().toLocalTime().date())
    , m_current(m_last)
{
}

void DatePickerModel::reset(QDate initial, QDate first, QDate last)
{
    if (!first.isValid() || !last.isValid() || last < first)
        return;
    m_first = first;
    m_last = last;
    // An invalid date sorts before valid ones and would clamp to the first day, so the last day is
    // put in its place.
    m_current = clampDate(initial.isValid() ? initial : last, first, last);
    emit changed();
}

void DatePickerModel::resetFromIso(const QString &initial, const QString &first, const QString &last)
{
    // Text that does not parse gives an invalid date: a bad bound leaves the model as it was, a
    // bad initial date falls back to the last day.
    reset(QDate::fromString(initial, Qt::ISODate), QDate::fromString(first, Qt::ISODate),
          QDate::fromString(last, Qt::ISODate));
}

void DatePickerModel::setCurrent(QDate date)
{
    const QDate next = clampDate(date, m_first, m_last);
    if (next == m_current)
        return;
    m_current = next;
    emit changed();
}

void DatePickerModel::moveDays(int days)
{
    setCurrent(m_current.addDays(days));
}

void DatePickerModel::moveMonths(int months)
{
    // Counting from the 1st keeps the month step apart from month lengths. January 31, 2026 plus
    // one month goes to February 1, then to February 28; a further step gives March 28, as the 31
    // is not remembered.
    const QDate shifted = QDate(m_current.year(), m_current.month(), 1).addMonths(months);
    setCurrent(sameDayIn(shifted.year(), shifted.month(), m_current.day()));
}

void DatePickerModel::chooseMonth(int index)
{
    if (index < 0 || index > 11)
        return;
    // The index starts at 0 and QDate's months at 1.
    setCurrent(sameDayIn(m_current.year(), index + 1, m_current.day()));
}

void DatePickerModel::chooseYearIndex(int index)
{
    // Years run backwards as in yearNames(): with a last year of 2026, index 0 is 2026 and index 3
    // is 2023.
    const int year = m_last.year() - index;
    if (index < 0 || year < m_first.year())
        return;
    setCurrent(sameDayIn(year, m_current.month(), m_current.day()));
}

void DatePickerModel::chooseDay(int year, int month, int day)
{
    const QDate date(year, month, day);
    // A day outside the range is ignored here, not clamped to the nearest end, and so is an
    // impossible one such as February 30.
    if (date.isValid() && date >= m_first && date <= m_last)
        setCurrent(date);
}

QString DatePickerModel::currentText() const
{
    return textLocale().toString(m_current, QStringLiteral("dddd, MMMM d, yyyy"));
}

QStringList DatePickerModel::monthNames() const
{
    QStringList names;
    for (int month = 1; month <= 12; ++month)
        names.append(textLocale().monthName(month));
    return names;
}

QVariantList DatePickerModel::disabledMonths() const
{
    QVariantList disabled;
    for (int month = 1; month <= 12; ++month) {
        const QDate start(m_current.year(), month, 1);
        const QDate end(m_current.year(), month, start.daysInMonth());
        // A month is disabled only when it lies wholly outside the range. With a first day of
        // March 15, March stays open, and choosing it from April 10 lands on March 15.
        if (end < m_first || start > m_last)
            disabled.append(month - 1);
    }
    return disabled;
}

QStringList DatePickerModel::yearNames() const
{
    QStringList names;
    for (int year = m_last.year(); year >= m_first.year(); --year)
        names.append(QString::number(year));
    return names;
}

bool DatePickerModel::canGoBack() const
{
    // True while a day before the shown month is allowed: with a first day of March 15 it is false
    // in March and true in April.
    return QDate(m_current.year(), m_current.month(), 1) > m_first;
}

bool DatePickerModel::canGoForward() const
{
    const QDate start(m_current.year(), m_current.month(), 1);
    return QDate(start.year(), start.month(), start.daysInMonth()) < m_last;
}

namespace {

QVariantMap dialogProperties(QDate initial, QDate first, QDate last, const QString &title)
{
    QVariantMap properties{
        {QStringLiteral("initialDate"), initial.toString(Qt::ISODate)},
        {QStringLiteral("firstDate"), first.toString(Qt::ISODate)},
        {QStringLiteral("lastDate"), last.toString(Qt::ISODate)},
    };
    if (!title.isEmpty())
        properties.insert(QStringLiteral("title"), title);
    return properties;
}

} // namespace

QCoro::Task<std::optional<QDate>> pickDate(AppNavigator &navigator, QDate initial, QDate first, QDate last,
                                           QString title)
{
    const QVariantMap properties = dialogProperties(initial, first, last, title);
    QCoro::Task<QVariant> showing = navigator.showDialog(kDialog, properties);
    const QVariant answer = co_await std::move(showing);
    // An answer that is not an ISO date, such as an empty one, parses to an invalid date and is
    // returned as no choice.
    const QDate picked = QDate::fromString(answer.toString(), Qt::ISODate);
    if (!picked.isValid())
        co_return std::nullopt;
    const std::optional<QDate> result = picked;
    co_return result;
}

} // namespace np
