import QtQuick

// Account creation and e-mail confirmation of a patient account. Until the
// patient portal ships it, the page only lets the user go back, which closes
// it without a result.
PatientRegistrationStandInPage {
    // A fresh eligibility decision, or the registration left waiting; at most
    // one of them is given.
    property var decision
    property var continuation

    objectName: "PatientAccountCreationScreen"
    title: qsTr("Create a patient account")
}
