import QtQuick

// Qt Quick has no about box of its own, so this panel shows what one would: Qt's logo, and
// under it Qt's version and web address, in the system palette's colours rather than the
// window's own.
Item {
    id: panel

    required property string toolkitVersion

    SystemPalette {
        id: systemPalette
    }

    Image {
        id: logo
        objectName: "about-logo"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 4
        width: 56
        height: 56
        fillMode: Image.PreserveAspectFit
        smooth: true
        // Qt's own logo, which the build copies out of the widgets library.
        source: "qrc:/icons/qt-logo.png"
        Accessible.role: Accessible.Graphic
        Accessible.name: "Qt"
    }

    Text {
        objectName: "about-text"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: logo.bottom
        anchors.topMargin: 4
        text: "Qt " + panel.toolkitVersion + "\nhttps://www.qt.io"
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        color: systemPalette.windowText
        font.pixelSize: 10
        Accessible.name: text
    }
}
