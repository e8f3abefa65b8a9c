#pragma once

#include "app/identity/identity_change_watch.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace np {

class ProviderContainer;

// The life of a page that opens one clinician's work for the arguments it
// was given: it starts once its page completes (or start() is called), opens
// on the next turn of the event loop, follows the signed-in identity and
// closes for good (invalidation) once the identity, persona or session that
// opened it is gone. Each opening is one generation: anything that waited
// compares the generation it began in with the current one, so a late answer
// never reaches another visit or another clinician.
//
// A page says what its arguments are, whether they still permit its work,
// what it opens and what it gives up; this class keeps the order of those
// steps the same for every such page.
class EncounterRouteState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    // Pages use its derived states; QML needs it to know what they inherit.
    QML_ANONYMOUS

public:
    ~EncounterRouteState() override;

    QVariant args() const { return argsValue(); }
    void setArgs(const QVariant &args);

    // The shown state's name once the work is open, otherwise "loading",
    // "failed" or "unavailable".
    QString pageState() const;

    // For a state made outside QML: attaches to the container and schedules
    // the opening, as the page does when it completes.
    void start(ProviderContainer &container);

    // "Try again" after a failed opening.
    Q_INVOKABLE void retry();

    // Closed for good: nothing of this page opens again.
    bool isClosed() const { return m_closed; }

    void classBegin() override {}
    void componentComplete() override;

signals:
    void argsChanged();
    void changed();

protected:
    // What other arguments do to a page that has started.
    enum class OnNewArgs {
        // Another visit in the same page: the last one is given up and the
        // new one opens.
        reopen,
        // The page does not follow them: it closes.
        close,
    };

    EncounterRouteState(QString shownState, OnNewArgs onNewArgs, QObject *parent);

    // Keeps `args` when they are of the page's kind, and nothing otherwise.
    virtual void storeArgs(const QVariant &args) = 0;
    virtual QVariant argsValue() const = 0;
    // The two halves of those for a page whose arguments are `Args`.
    template<typename Args>
    static std::shared_ptr<const Args> argsOfKind(const QVariant &args)
    {
        if (args.metaType() != QMetaType::fromType<Args>())
            return nullptr;
        return std::make_shared<const Args>(args.value<Args>());
    }
    template<typename Args>
    static QVariant valueOfArgs(const std::shared_ptr<const Args> &args)
    {
        return args ? QVariant::fromValue(*args) : QVariant();
    }
    // Whether the arguments held may still open work for the one signed in.
    virtual bool permitted() const = 0;
    // True once the work is open and shown.
    virtual bool isShown() const = 0;
    // Whether "Try again" opens again now.
    virtual bool mayRetry() const = 0;
    // One opening, from the permission check to the shown work. It belongs
    // to the generation it takes with beginOpening().
    virtual QCoro::Task<void> open() = 0;
    // Called once the page has started, before its first opening.
    virtual void onStarted(ProviderContainer &container);
    // Called on closing, after the generation moved on: tells what is open
    // or still opening that it is no longer wanted.
    virtual void closeWork() = 0;
    // Gives up everything the last opening built.
    virtual void disposeWork() = 0;
    // Called when new arguments reopen the page, once the last visit is
    // given up and before the new one opens.
    virtual void visitReplaced() {}

    ProviderContainer *container() const { return m_container; }
    bool isStarted() const { return m_started; }
    bool hasFailed() const { return m_failed; }
    quint64 currentGeneration() const { return m_generation; }
    // Whether the opening of `generation` still belongs to the page.
    bool isCurrent(quint64 generation) const;

    // The start of an opening: a new generation, with no failure shown.
    quint64 beginOpening();
    // Shows that the current opening failed, with "Try again".
    void showFailure();
    // Closes for good; nothing of the page opens again.
    void invalidate();
    // For the destructor of a page: no late answer reaches it, and the
    // identity is no longer followed. The page then disposes of its work.
    void retire();

private:
    void scheduleOpen();
    void authChanged();

    const QString m_shownState;
    const OnNewArgs m_onNewArgs;
    ProviderContainer *m_container = nullptr;
    bool m_started = false;
    bool m_closed = false;
    bool m_failed = false;
    quint64 m_generation = 0;
    IdentityChangeWatch m_identityWatch;
};

} // namespace np
