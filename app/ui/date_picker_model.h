#pragma once

#include <QCoro/QCoroTask>
#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace np {

class AppNavigator;

// The state of the date picker dialog: the day the keyboard is on, the
// month it shows, and the range of days that may be picked. A day outside
// the range is never current, so whatever the user lands on can be picked.
class DatePickerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int year READ year NOTIFY changed)
    // 1 to 12; the month grid counts from 0.
    Q_PROPERTY(int month READ month NOTIFY changed)
    Q_PROPERTY(int day READ day NOTIFY changed)
    // yyyyMMdd as numbers, so a day of the grid compares without dates.
    Q_PROPERTY(int currentKey READ currentKey NOTIFY changed)
    Q_PROPERTY(int firstKey READ firstKey NOTIFY changed)
    Q_PROPERTY(int lastKey READ lastKey NOTIFY changed)
    Q_PROPERTY(QString currentIso READ currentIso NOTIFY changed)
    Q_PROPERTY(QString currentText READ currentText NOTIFY changed)
    Q_PROPERTY(QStringList monthNames READ monthNames CONSTANT)
    // The months of the shown year outside the range, by index from 0.
    Q_PROPERTY(QVariantList disabledMonths READ disabledMonths NOTIFY changed)
    // Newest first.
    Q_PROPERTY(QStringList yearNames READ yearNames NOTIFY changed)
    Q_PROPERTY(int yearIndex READ yearIndex NOTIFY changed)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY changed)
    Q_PROPERTY(bool canGoForward READ canGoForward NOTIFY changed)

public:
    explicit DatePickerModel(QObject *parent = nullptr);

    // Shows `initial`, or the nearest day of the range when it lies outside.
    void reset(QDate initial, QDate first, QDate last);
    // The same from ISO-8601 dates (yyyy-MM-dd), as a dialog is handed them.
    Q_INVOKABLE void resetFromIso(const QString &initial, const QString &first, const QString &last);

    Q_INVOKABLE void moveDays(int days);
    // Keeps the day of the month where the new month has it.
    Q_INVOKABLE void moveMonths(int months);
    Q_INVOKABLE void chooseMonth(int index);
    Q_INVOKABLE void chooseYearIndex(int index);
    // A day of the grid; one outside the range is ignored.
    Q_INVOKABLE void chooseDay(int year, int month, int day);

    QDate current() const { return m_current; }
    int year() const { return m_current.year(); }
    int month() const { return m_current.month(); }
    int day() const { return m_current.day(); }
    int currentKey() const { return keyOf(m_current); }
    int firstKey() const { return keyOf(m_first); }
    int lastKey() const { return keyOf(m_last); }
    QString currentIso() const { return m_current.toString(Qt::ISODate); }
    QString currentText() const;
    QStringList monthNames() const;
    QVariantList disabledMonths() const;
    QStringList yearNames() const;
    int yearIndex() const { return m_last.year() - m_current.year(); }
    bool canGoBack() const;
    bool canGoForward() const;

    static int keyOf(QDate date) { return date.year() * 10000 + date.month() * 100 + date.day(); }

signals:
    void changed();

private:
    void setCurrent(QDate date);

    QDate m_first;
    QDate m_last;
    QDate m_current;
};

// Opens the date picker dialog over the navigator's pages with `initial`
// shown, days from `first` to `last` selectable. Gives the picked day, or
// nothing when the user cancelled.
QCoro::Task<std::optional<QDate>> pickDate(AppNavigator &navigator, QDate initial, QDate first, QDate last,
                                           QString title = {});

} // namespace np
