#pragma once

#include "app/workspace/coding_controller.h"
#include "app/workspace/coding_review_list_models.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace np {

// The catalog search of one family: a query of 2 to 200 characters, at
// most 20 entries, and the entry picked. It closes itself, once and with
// nothing, as soon as the coding controller can no longer take a change.
class CodingCatalogSearchModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the coding panel")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString query READ query NOTIFY changed)
    Q_PROPERTY(bool canSearch READ canSearch NOTIFY changed)
    Q_PROPERTY(bool searching READ searching NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(bool showsNoResults READ showsNoResults NOTIFY changed)
    Q_PROPERTY(np::CodingCatalogResultsModel *results READ results CONSTANT)

public:
    static constexpr qsizetype kMaxQuery = 200;
    static constexpr qsizetype kMinQuery = 2;

    // `closed` hears the pick, or nothing, exactly once.
    using Closed = std::function<void(std::optional<CodingCatalogEntry>)>;

    CodingCatalogSearchModel(CanonicalCodingController *controller, CodeFamily family, Closed closed,
                             QObject *parent = nullptr);
    ~CodingCatalogSearchModel() override;

    CodeFamily family() const { return m_family; }
    QString title() const;
    QString query() const { return m_query; }
    bool canSearch() const;
    bool searching() const { return m_searching; }
    bool failed() const { return m_failed; }
    bool searched() const { return m_searched; }
    bool showsNoResults() const;
    bool isClosing() const { return m_closing; }
    CodingCatalogResultsModel *results() { return &m_results; }

    // What the field holds; longer text is cut to the limit.
    Q_INVOKABLE void setQuery(const QString &query);
    Q_INVOKABLE void search();
    Q_INVOKABLE void choose(int row);
    Q_INVOKABLE void cancel();

    QCoro::Task<void> searchNow();

signals:
    void changed();

private:
    void controllerChanged();
    void close(std::optional<CodingCatalogEntry> entry);

    QPointer<CanonicalCodingController> m_controller;
    CodeFamily m_family;
    Closed m_closed;
    QString m_query;
    bool m_searching = false;
    bool m_failed = false;
    bool m_searched = false;
    bool m_closing = false;
    CodingCatalogResultsModel m_results;
    QMetaObject::Connection m_listening;
};

// The coding panel of a note: the coding record of one coding controller,
// the date of service and its save, what the controller is doing, and the
// review list whose every action goes to the controller. Its lists change
// only the rows that differ, so a record read again unchanged in the
// background rebuilds nothing on screen.
class CanonicalCodingPanelModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The CanonicalCodingController shown.
    Q_PROPERTY(QObject *controller READ controllerObject WRITE setController NOTIFY controllerChanged)
    // The E/M code review of the billing review, rather than the general panel.
    Q_PROPERTY(bool emReview READ emReview WRITE setEmReview NOTIFY changed)
    // Whether the panel may change the coding record at all.
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY changed)

    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString cardTitle READ cardTitle NOTIFY changed)
    Q_PROPERTY(QString cardSubtitle READ cardSubtitle NOTIFY changed)
    Q_PROPERTY(bool showsProgress READ showsProgress NOTIFY changed)
    Q_PROPERTY(QString retryingText READ retryingText NOTIFY changed)
    Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
    Q_PROPERTY(bool showsRetryChange READ showsRetryChange NOTIFY changed)
    Q_PROPERTY(bool recoveryEnabled READ recoveryEnabled NOTIFY changed)
    Q_PROPERTY(bool hasRecord READ hasRecord NOTIFY changed)

    Q_PROPERTY(bool showsDateField READ showsDateField NOTIFY changed)
    Q_PROPERTY(QString dateText READ dateText NOTIFY changed)
    Q_PROPERTY(QString dateHelp READ dateHelp NOTIFY changed)
    Q_PROPERTY(QString dateError READ dateError NOTIFY changed)
    Q_PROPERTY(bool dateEditable READ dateEditable NOTIFY changed)
    Q_PROPERTY(bool saveDateEnabled READ saveDateEnabled NOTIFY changed)

    Q_PROPERTY(QString draftUnsavedText READ draftUnsavedText NOTIFY changed)
    Q_PROPERTY(QString backgroundText READ backgroundText NOTIFY changed)
    Q_PROPERTY(bool showsCheckStatus READ showsCheckStatus NOTIFY changed)
    // Maps with "family" and "text", one per family that offers a new assessment.
    Q_PROPERTY(QVariantList retryFamilies READ retryFamilies NOTIFY changed)
    Q_PROPERTY(QString pausedText READ pausedText NOTIFY changed)
    Q_PROPERTY(QString providerUnavailableText READ providerUnavailableText NOTIFY changed)
    Q_PROPERTY(bool requiresSynchronization READ requiresSynchronization NOTIFY changed)
    // The record can change and the panel may change it.
    Q_PROPERTY(bool changeable READ changeable NOTIFY changed)
    // The clinician may act now: the record can change, the panel may change
    // it and no date is typed but unsaved.
    Q_PROPERTY(bool actionsEnabled READ actionsEnabled NOTIFY changed)

    Q_PROPERTY(bool showsReviewList READ showsReviewList NOTIFY changed)
    Q_PROPERTY(bool reviewLocked READ reviewLocked NOTIFY changed)
    Q_PROPERTY(bool allowAdd READ allowAdd NOTIFY changed)
    Q_PROPERTY(np::CodingFamilyListModel *families READ families CONSTANT)

    Q_PROPERTY(np::CodingCatalogSearchModel *catalog READ catalog NOTIFY catalogChanged)
    Q_PROPERTY(bool evidenceOpen READ evidenceOpen NOTIFY evidenceChanged)
    Q_PROPERTY(QString evidenceTitle READ evidenceTitle NOTIFY evidenceChanged)
    Q_PROPERTY(QString evidenceBody READ evidenceBody NOTIFY evidenceChanged)

public:
    explicit CanonicalCodingPanelModel(QObject *parent = nullptr);
    ~CanonicalCodingPanelModel() override;

    QObject *controllerObject() const { return m_controller; }
    CanonicalCodingController *controller() const { return m_controller; }
    void setController(QObject *controller);
    bool emReview() const { return m_emReview; }
    void setEmReview(bool emReview);
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    bool shown() const;
    QString cardTitle() const;
    QString cardSubtitle() const;
    bool showsProgress() const;
    QString retryingText() const;
    QString failureText() const;
    bool showsRetryChange() const;
    bool recoveryEnabled() const;
    bool hasRecord() const { return record() != nullptr; }
    bool showsDateField() const { return hasRecord() && !m_emReview; }
    QString dateText() const { return m_dateText; }
    QString dateHelp() const;
    QString dateError() const { return m_dateError; }
    bool dateEditable() const;
    bool saveDateEnabled() const { return dateEditable() && m_dateEdited; }
    QString draftUnsavedText() const;
    QString backgroundText() const;
    bool showsCheckStatus() const;
    QVariantList retryFamilies() const;
    QString pausedText() const;
    QString providerUnavailableText() const;
    bool requiresSynchronization() const;
    bool changeable() const;
    bool actionsEnabled() const { return changeable() && !m_dateEdited; }
    bool showsReviewList() const { return hasRecord() && !requiresSynchronization(); }
    bool reviewLocked() const { return !actionsEnabled(); }
    bool allowAdd() const { return !m_emReview; }
    CodingFamilyListModel *families() { return &m_families; }
    bool dateEdited() const { return m_dateEdited; }

    CodingCatalogSearchModel *catalog() const { return m_catalog; }
    bool evidenceOpen() const { return m_evidence.has_value(); }
    QString evidenceTitle() const;
    QString evidenceBody() const;

    // Typing in the date field.
    Q_INVOKABLE void editDate(const QString &text);
    Q_INVOKABLE void saveDate();
    Q_INVOKABLE void loadCurrent();
    Q_INVOKABLE void retryChange();
    Q_INVOKABLE void checkStatus();
    Q_INVOKABLE void retryFamily(const QString &family);
    Q_INVOKABLE void refresh();
    // The review list's actions; an empty id is none.
    Q_INVOKABLE void decide(const QString &family, const QString &disposition, const QString &itemId = {},
                            const QString &candidateId = {});
    Q_INVOKABLE void reopen(const QString &family, const QString &itemId = {});
    // "Select / correct" of an item, or "Add a code" without an item id.
    Q_INVOKABLE void correct(const QString &family, const QString &itemId = {});
    Q_INVOKABLE void showEvidence(const QString &family, const QString &reference);
    Q_INVOKABLE void closeEvidence();

    // The flows, for whoever wants to await them.
    QCoro::Task<void> saveDateNow();
    QCoro::Task<void> loadCurrentNow();

signals:
    void controllerChanged();
    void changed();
    void catalogChanged();
    void evidenceChanged();

private:
    // What the catalog pick must still find to be applied.
    struct Correction {
        CodeFamily family;
        std::optional<QString> itemId;
        QString sourceFingerprint;
        std::optional<QString> codingRevisionId;
    };
    struct Evidence {
        CanonicalCodingWorkspace record;
        QString reference;
    };

    const CanonicalCodingWorkspace *record() const;
    bool evidenceValid() const;
    void controllerChangedNow();
    void readContext();
    void refreshReviews();
    void catalogClosed(const Correction &correction, std::optional<CodingCatalogEntry> entry);

    QPointer<CanonicalCodingController> m_controller;
    QMetaObject::Connection m_listening;
    bool m_emReview = false;
    bool m_enabled = true;
    QString m_dateText;
    QString m_dateError;
    std::optional<QString> m_loadedFingerprint;
    bool m_dateEdited = false;
    bool m_dateSavePending = false;
    CodingFamilyListModel m_families;
    // What the lists show now.
    QList<CodingFamilyReview> m_shownReviews;
    QString m_shownCptTitle;
    QPointer<CodingCatalogSearchModel> m_catalog;
    std::optional<Evidence> m_evidence;
};

} // namespace np
