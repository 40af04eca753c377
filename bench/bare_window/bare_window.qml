import QtQuick
import QtQuick.Controls

// The smallest window of the same kind as the updater's: a button, a progress bar and a text
// from Qt Quick Controls, of the same size.
Window {
    width: 400
    height: 300
    visible: true
    title: "Bare window"

    Column {
        anchors.centerIn: parent
        spacing: 8

        Text {
            text: "A bare Qt Quick window"
            font.pixelSize: 20
        }

        ProgressBar {
            width: 200
            value: 0.4
        }

        Button {
            text: "Exit"
            onClicked: Qt.quit()
        }
    }
}
