import QtQuick

Item {
    property QtObject controller
    property bool emReview
}
