/*
 * Turns the properties set on the model into the texts, progress state, workspace heading, buttons
 * and review rows of the setup panel. The getters work out their answers from m_phase and the
 * other members when read, and change nothing. Phases and steps arrive as plain strings, so a name
 * the comparisons don't know falls through to a default instead of failing. The button list is
 * built in one place, and the primary and secondary lists are filtered from it.
 */
#include "app/clinician/clinician_enrollment_panel_model.h"

using namespace Qt::StringLiterals;

namespace np {

namespace {

// actionsWhere looks up "primary" by this exact name; renamed here alone, it would read as false
// for every entry.
QVariantMap action(const QString &key, const QString &text, bool primary, bool enabled)
{
    return {{u"key"_s, key}, {u"text"_s, text}, {u"primary"_s, primary}, {u"enabled"_s, enabled}};
}

} // namespace

ClinicianEnrollmentPanelModel::ClinicianEnrollmentPanelModel(QObject *parent)
    : QObject(parent)
{
}

QString ClinicianEnrollmentPanelModel::label() const
{
    return m_phase == u"patient" ? tr("Patient account") : tr("Clinician setup");
}

QString ClinicianEnrollmentPanelModel::title() const
{
    if (m_phase == u"details")
        return tr("Finish your clinician setup");
    if (m_phase == u"preparing")
        return tr("Preparing your workspace");
    if (m_phase == u"chooseClinicalMode")
        return tr("Your workspace is prepared");
    if (m_phase == u"ready")
        return tr("Your workspace is ready");
    if (m_phase == u"existingClinical")
        return tr("Opening your workspace");
    if (m_phase == u"review")
        return tr("Your access request is saved");
    if (m_phase == u"interrupted")
        return tr("Setup is taking a little longer");
    if (m_phase == u"retry")
        return tr("We couldn’t finish setup");
    if (m_phase == u"requiredStep")
        return tr("One more step to continue");
    if (m_phase == u"restricted")
        return tr("Access needs attention");
    if (m_phase == u"signIn")
        return tr("Sign in to continue");
    if (m_phase == u"patient")
        return tr("Continue to your patient portal");
    // Reached for "checking", the starting phase, and for any name not matched above.
    return tr("Checking your account setup");
}

QString ClinicianEnrollmentPanelModel::message() const
{
    if (m_phase == u"details")
        return tr("Confirm your details to open your clinical workspace.");
    // The text calls the details saved only for a versioned enrollment; without a version it says
    // that saving is still under way.
    if (m_phase == u"preparing")
        return m_versioned
                   ? tr("Your details are saved. You can close this window and return to continue setup.")
                   : tr("Saving your professional details and checking your account requirements…");
    if (m_phase == u"chooseClinicalMode")
        return tr("Open your workspace to finish entering clinical mode.");
    if (m_phase == u"ready")
        return tr("Setup complete. Opening your clinical workspace…");
    if (m_phase == u"existingClinical")
        return tr("Continuing to your clinical workspace…");
    if (m_phase == u"review")
        return tr("Your designation uses a separate access path. Contact support to arrange access review.");
    if (m_phase == u"interrupted")
        return m_versioned
                   ? tr("Your details are saved. We’re reconnecting to finish setting up your workspace.")
                   : tr("We’re reconnecting to check whether your setup progress was saved.");
    if (m_phase == u"retry")
        return tr("Try again to continue. Your saved progress will be checked first.");
    if (m_phase == u"requiredStep") {
        // Steps are compared by their server names, so this one is "sign_in" further down, while
        // the phase and the action key are spelled "signIn". Mixing them up still compiles and
        // silently misses the branch.
        if (m_requiredStep == u"details")
            return tr("Complete your professional details to continue.");
        if (m_requiredStep == u"agreements")
            return tr("Review the current registration agreements to continue.");
        if (m_requiredStep == u"phone")
            return tr("Verify your mobile number to continue.");
        if (m_requiredStep == u"email")
            return tr("Confirm your account email, then sign in again.");
        if (m_requiredStep == u"sign_in")
            return tr("Sign in again to refresh your account session.");
        if (m_requiredStep == u"support")
            return tr("Your saved setup details need review. Contact support before replacing them.");
        // An empty or unknown step ends here, and actions() offers "Continue setup" for it.
        return tr("Check your account requirements, then continue setup. Contact support if it remains "
                  "unavailable.");
    }
    if (m_phase == u"restricted")
        return tr(
            "Clinical access is unavailable for this account. Contact support to resolve your account’s "
            "access status.");
    if (m_phase == u"signIn")
        return tr("Your account session changed or is no longer available.");
    if (m_phase == u"patient")
        return tr("You’re signed in with your patient account.");
    return tr("Retrieving your current setup status…");
}

bool ClinicianEnrollmentPanelModel::progressShown() const
{
    // A busy panel shows progress in every phase; the three named phases show it even when m_busy
    // is false.
    return m_busy || m_phase == u"checking" || m_phase == u"preparing" || m_phase == u"interrupted";
}

QString ClinicianEnrollmentPanelModel::progressLabel() const
{
    return m_phase == u"interrupted" ? tr("Reconnecting automatically") : tr("Account setup in progress");
}

QString ClinicianEnrollmentPanelModel::workspaceTitle() const
{
    // An empty result means no card, so another phase and an unknown workspace kind both hide it.
    if (m_phase != u"chooseClinicalMode" && m_phase != u"ready")
        return {};
    if (m_workspaceKind == u"private")
        return tr("Your private clinical workspace");
    if (m_workspaceKind == u"existing")
        return tr("Your existing authorized clinical workspace");
    return {};
}

QVariantList ClinicianEnrollmentPanelModel::actions() const
{
    // Work in progress disables the buttons rather than removing them, so the list keeps the same
    // entries while busy.
    const bool idle = !m_busy;
    QVariantList list;
    if (m_phase == u"chooseClinicalMode") {
        list << action(u"open"_s, tr("Open clinical workspace"), true, idle);
    } else if (m_phase == u"retry") {
        list << action(u"retry"_s, tr("Try again"), true, idle);
    } else if (m_phase == u"requiredStep") {
        // Step "details" adds no button, and m_canContinue affects only the last branch. With step
        // "phone", not busy and m_canContinue false, the list holds one "Continue setup" entry
        // with enabled false.
        if (m_requiredStep == u"support")
            list << action(u"support"_s, tr("Contact support"), false, idle);
        else if (m_requiredStep == u"sign_in" || m_requiredStep == u"email")
            list << action(u"signIn"_s, tr("Sign in again"), true, idle);
        else if (m_requiredStep != u"details")
            list << action(u"retry"_s, tr("Continue setup"), true, idle && m_canContinue);
    } else if (m_phase == u"review") {
        list << action(u"support"_s, tr("Contact support"), true, idle)
             << action(u"checkStatus"_s, tr("Check status"), false, idle);
    } else if (m_phase == u"restricted") {
        list << action(u"support"_s, tr("Contact support"), false, idle);
    } else if (m_phase == u"signIn") {
        list << action(u"signIn"_s, tr("Sign in again"), true, idle);
    } else if (m_phase == u"patient") {
        list << action(u"open"_s, tr("Open patient portal"), true, idle);
    }
    // Phases without a branch, such as "preparing" or "ready", return an empty list.
    return list;
}

QVariantList ClinicianEnrollmentPanelModel::actionsWhere(bool primary) const
{
    QVariantList list;
    for (const QVariant &entry : actions()) {
        // In phase "review", true gives the support entry and false gives checkStatus; the order
        // of actions() is kept.
        if (entry.toMap().value(u"primary"_s).toBool() == primary)
            list << entry;
    }
    return list;
}

QVariantList ClinicianEnrollmentPanelModel::reviewRows() const
{
    if (m_phase != u"retry" && m_phase != u"review" && m_phase != u"requiredStep")
        return {};
    // The order of this array is the order of the rows, and the first part of a pair must equal a
    // key in m_savedDetails.
    const std::pair<const char16_t *, QString> fields[] = {
        {u"fullName", tr("Name")},
        {u"designation", tr("Designation")},
        {u"organization", tr("Practice or organization")},
        {u"npi", tr("NPI")},
        {u"notes", tr("Additional information")},
    };
    QVariantList rows;
    for (const auto &[key, label] : fields) {
        // fromUtf16 without a length reads up to the literal's terminating zero. A missing key
        // gives an invalid QVariant, whose text is empty, so its row is left out like a blank one.
        const QString value = m_savedDetails.value(QString::fromUtf16(key)).toString();
        if (!value.isEmpty())
            rows << QVariantMap{{u"label"_s, label}, {u"value"_s, value}};
    }
    return rows;
}

} // namespace np
