import QtQuick

// The adult eligibility and terms step of a patient account. Until the
// patient portal ships it, the page only lets the user go back, which closes
// it without a decision.
PatientRegistrationStandInPage {
    id: page

    // Adds patient access to the signed-in account instead of creating one.
    property bool addPatientAccess: false

    objectName: "PatientRegistrationEligibilityScreen"
    title: page.addPatientAccess ? qsTr("Add patient access") : qsTr("Create a patient account")
}
