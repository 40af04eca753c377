import QtQuick
import QtQuick.Window
import Vireline.Updater

// The updater's one window. Everything it shows is a binding over `model`, which the
// application writes; the window's only own state is the help toggle.
Window {
    id: root
    objectName: "main-window"

    required property WindowModel model

    // Private: the help panel is open.
    property bool help: false
    // Private: nothing is known of the instrument yet, so only the connecting text shows.
    readonly property bool connecting: model.fromVersion.length === 0

    title: "Vireline 6 Firmware Update"
    width: 400
    height: 300
    minimumWidth: 400
    maximumWidth: 400
    minimumHeight: 300
    maximumHeight: 300

    // An update cut off half-way leaves the instrument's flash partly written.
    onClosing: (close) => close.accepted = model.state !== WindowModel.Updating
}
