import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Patients

// One text field of the demographics form: it starts with the form's value,
// sends every change (untrimmed) to the form, and follows the form's value
// afterwards without moving the cursor when the value is what it shows.
// A rule of the form's, when it has one, is checked by validate() and its message shown below.
ColumnLayout {
    id: control

    required property PatientDemographicsFormModel form
    required property string fieldName
    // The input is `name` + "Field", its message `name` + "Error".
    property string name: ""
    property string label: ""
    property int inputHints: Qt.ImhNone
    // False for a field that keeps its own text once shown.
    property bool followsForm: true
    // Keeps only what a social security number may hold.
    property bool ssnDigits: false
    // The field has a rule of the form's, checked by validate().
    property bool validated: false
    property string errorText: ""
    readonly property TextField input: box.field

    function validate() {
        control.errorText = control.validated ? control.form.validationError(control.fieldName, box.field.text) : ""
        return control.errorText.length === 0
    }
    function formValue() {
        const value = control.form.values[control.fieldName]
        return value === undefined ? "" : value
    }

    objectName: control.name.length > 0 ? control.name + "Group" : ""
    spacing: Theme.spacingXXSmall

    LabelledTextField {
        id: box
        objectName: control.name
        Layout.fillWidth: true
        label: control.label
        onTextEdited: value => {
            let stored = value
            if (control.ssnDigits) {
                stored = control.form.ssnDigits(value)
                if (stored !== value)
                    control.form.syncField(box.field, stored)
            }
            control.form.updateField(control.fieldName, stored)
            // A message shown stays in step with the correction.
            if (control.errorText.length > 0)
                control.validate()
        }
    }
    Label {
        objectName: control.name.length > 0 ? control.name + "Error" : ""
        Layout.fillWidth: true
        visible: control.errorText.length > 0
        text: control.errorText
        font: Theme.bodySmall
        color: Theme.error
        wrapMode: Text.Wrap
    }

    Connections {
        target: control.form
        enabled: control.followsForm
        function onStateChanged() {
            control.form.syncField(box.field, control.formValue())
        }
    }
    Component.onCompleted: {
        box.field.inputMethodHints = control.inputHints
        box.field.text = control.formValue()
    }
}
