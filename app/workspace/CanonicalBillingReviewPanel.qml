import QtQuick

Item {
    property QtObject coding: null
    property QtObject signOff: null
}
