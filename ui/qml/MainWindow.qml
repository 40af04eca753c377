import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Vireline.Updater
import "box_layout.js" as BoxLayout

// The updater's one window. Everything it shows is a binding over `model`, which the
// application writes; the window's only own state is the help toggle.
//
// Positions come from bindings over the elements' natural sizes (see box_layout.js). Every
// text shows its data as plain text: versions and messages come from outside and must not
// be able to bring in markup. Assistive tools see the texts (each names itself by what it
// shows), the push buttons and the progress bar, whose interfaces are in
// window_accessibility.cpp; the plain groups stay invisible to them.
Window {
    id: root
    objectName: "main-window"

    required property WindowModel model
    // The toolkit's version for the about panel, "6.4.2" for instance.
    required property string toolkitVersion

    // Private: the help panel is open.
    property bool help: false
    // Private: nothing is known of the instrument yet, so only the connecting text shows.
    readonly property bool connecting: model.fromVersion.length === 0

    // Qt 6.4 reports no colour scheme of its own; the platform palette's window colour
    // tells a dark scheme from a light one.
    readonly property bool darkScheme: systemPalette.window.hslLightness < 0.5
    readonly property color background: darkScheme ? "#1c1c1c" : "#fafafa"
    readonly property color foreground: darkScheme ? "#ffffff" : "#e6000000"

    // The connecting text at a reading of the animation clock, in milliseconds: one, two
    // and three full stops in turn, each for 500 ms.
    function connectingTextAt(clockMs) {
        const phase = clockMs % 1500
        return "Connecting." + (phase > 1000 ? ".." : phase > 500 ? ". " : "  ")
    }

    title: "Vireline 6 Firmware Update"
    width: 400
    height: 300
    minimumWidth: 400
    maximumWidth: 400
    minimumHeight: 300
    maximumHeight: 300
    color: background

    // An update cut off half-way leaves the instrument's flash partly written.
    onClosing: (close) => close.accepted = model.state !== WindowModel.Updating

    SystemPalette {
        id: systemPalette
    }

    FrameAnimation {
        id: animationClock
        running: connectingText.visible
    }

    Button {
        id: helpButton
        objectName: "help-button"
        x: 350
        y: 0
        width: 50
        height: 30
        visible: !root.connecting
        display: AbstractButton.IconOnly
        icon.source: root.help ? "qrc:/icons/close.svg" : "qrc:/icons/help.svg"
        // The icon keeps its own colours; the style must not tint it.
        icon.color: "transparent"
        onClicked: root.help = !root.help
        // Known to assistive tools from the start, even when one runs before the window.
        Accessible.role: Accessible.Button
    }

    Text {
        id: connectingText
        objectName: "connecting-text"
        x: (root.width - width) / 2
        y: (root.height - height) / 2
        width: Math.ceil(implicitWidth)
        height: Math.ceil(implicitHeight)
        visible: root.connecting
        text: root.connectingTextAt(Math.round(animationClock.elapsedTime * 1000))
        textFormat: Text.PlainText
        Accessible.name: text
        color: root.foreground
        font.pixelSize: 20
        font.weight: 600
        horizontalAlignment: Text.AlignHCenter
    }

    Item {
        id: helpPanel
        objectName: "help-panel"
        width: root.width
        height: root.height
        visible: root.help

        Item {
            id: linkRow
            objectName: "link-row"
            readonly property real firstX: BoxLayout.centredStart(width, 8, 8, [websiteButton.width, releaseNotesButton.width])
            y: (parent.height - height) / 2
            width: parent.width
            height: 70

            Button {
                id: websiteButton
                objectName: "website-button"
                x: linkRow.firstX
                y: 8
                width: 120
                height: 50
                text: "Hollowmeadows\nWebsite"
                onClicked: root.model.raiseOpenWebsite()
                Accessible.role: Accessible.Button
            }

            Button {
                id: releaseNotesButton
                objectName: "release-notes-button"
                x: websiteButton.x + websiteButton.width + 8
                y: 8
                width: 120
                height: 50
                text: "Release Notes"
                onClicked: root.model.raiseOpenReleaseNotes()
                Accessible.role: Accessible.Button
            }
        }

        AboutPanel {
            objectName: "about-box"
            x: 300
            y: 200
            width: 100
            height: 100
            toolkitVersion: root.toolkitVersion
        }
    }

    Item {
        id: mainContent
        objectName: "main-content"
        width: root.width
        height: root.height
        visible: !root.help && !root.connecting

        Item {
            id: stateBox
            objectName: "state-box"
            x: 8
            y: BoxLayout.centredStart(mainContent.height, 8, 8, [stateBox.height, buttonRow.height])
            width: parent.width - 16
            height: 170

            Item {
                id: idleView
                objectName: "idle-view"
                readonly property real firstY: BoxLayout.centredStart(height, 8, 8,
                    [startPrompt.height, spacer.height, updatingVersionLabel.height,
                     fromVersionText.height, toLabel.height, toVersionText.height])
                anchors.fill: parent
                visible: root.model.state === WindowModel.Idle

                Text {
                    id: startPrompt
                    objectName: "start-prompt"
                    x: 8
                    y: idleView.firstY
                    width: parent.width - 16
                    height: Math.ceil(implicitHeight)
                    text: "Press Start to update Vireline 6"
                    textFormat: Text.PlainText
                    Accessible.name: text
                    color: root.foreground
                    font.pixelSize: 20
                    font.weight: 600
                    horizontalAlignment: Text.AlignHCenter
                }

                Item {
                    id: spacer
                    objectName: "spacer"
                    x: 8
                    y: startPrompt.y + startPrompt.height + 8
                    width: parent.width - 16
                    height: 10
                }

                Text {
                    id: updatingVersionLabel
                    objectName: "updating-version-label"
                    x: 8
                    y: spacer.y + spacer.height + 8
                    width: parent.width - 16
                    height: Math.ceil(implicitHeight)
                    text: "Updating version"
                    textFormat: Text.PlainText
                    Accessible.name: text
                    color: root.foreground
                    font.pixelSize: 16
                    horizontalAlignment: Text.AlignHCenter
                }

                Text {
                    id: fromVersionText
                    objectName: "from-version-text"
                    x: 8
                    y: updatingVersionLabel.y + updatingVersionLabel.height + 8
                    width: parent.width - 16
                    height: Math.ceil(implicitHeight)
                    text: root.model.fromVersion
                    textFormat: Text.PlainText
                    Accessible.name: text
                    color: root.foreground
                    font.pixelSize: 16
                    font.weight: 800
                    horizontalAlignment: Text.AlignHCenter
                }

                Text {
                    id: toLabel
                    objectName: "to-label"
                    x: 8
                    y: fromVersionText.y + fromVersionText.height + 8
                    width: parent.width - 16
                    height: Math.ceil(implicitHeight)
                    text: "to"
                    textFormat: Text.PlainText
                    Accessible.name: text
                    color: root.foreground
                    font.pixelSize: 16
                    horizontalAlignment: Text.AlignHCenter
                }

                Text {
                    id: toVersionText
                    objectName: "to-version-text"
                    x: 8
                    y: toLabel.y + toLabel.height + 8
                    width: parent.width - 16
                    height: Math.ceil(implicitHeight)
                    text: root.model.toVersion
                    textFormat: Text.PlainText
                    Accessible.name: text
                    color: root.foreground
                    font.pixelSize: 16
                    font.weight: 800
                    horizontalAlignment: Text.AlignHCenter
                }
            }

            Item {
                id: updatingView
                objectName: "updating-view"
                readonly property real firstY: BoxLayout.centredStart(height, 8, 8, [statusText.height, progressBar.height])
                anchors.fill: parent
                visible: root.model.state === WindowModel.Updating

                Text {
                    id: statusText
                    objectName: "status-text"
                    x: 8
                    y: updatingView.firstY
                    width: parent.width - 16
                    height: Math.ceil(implicitHeight)
                    text: root.model.step + "/" + root.model.stepCount + " " + root.model.statusMessage
                    textFormat: Text.PlainText
                    Accessible.name: text
                    color: root.foreground
                    font.pixelSize: 20
                    font.weight: 600
                }

                ProgressBar {
                    id: progressBar
                    objectName: "progress-bar"
                    x: 8
                    y: statusText.y + statusText.height + 8
                    width: parent.width - 16
                    height: 25
                    from: 0
                    to: 1
                    value: root.model.progress
                    indeterminate: root.model.indeterminate
                    Accessible.role: Accessible.ProgressBar
                }
            }

            Text {
                id: errorText
                objectName: "error-text"
                x: (parent.width - width) / 2
                y: (parent.height - height) / 2
                width: Math.ceil(implicitWidth)
                height: Math.ceil(implicitHeight)
                visible: root.model.state === WindowModel.Error
                text: root.model.errorMessage
                textFormat: Text.PlainText
                Accessible.name: text
                color: root.foreground
                font.pixelSize: 18
                font.weight: 600
            }

            Text {
                id: doneText
                objectName: "done-text"
                x: (parent.width - width) / 2
                y: (parent.height - height) / 2
                width: Math.ceil(implicitWidth)
                height: Math.ceil(implicitHeight)
                visible: root.model.state === WindowModel.Done
                text: "All done, bleep away!"
                textFormat: Text.PlainText
                Accessible.name: text
                color: root.foreground
                font.pixelSize: 20
                font.weight: 600
            }
        }

        Item {
            id: buttonRow
            objectName: "button-row"
            readonly property real share: BoxLayout.stretchShare(width, 8, 8, [startButton.implicitWidth, exitButton.implicitWidth])
            x: 8
            y: stateBox.y + stateBox.height + 8
            width: parent.width - 16
            height: 60

            Button {
                id: startButton
                objectName: "start-button"
                x: 8
                y: 8
                width: implicitWidth + buttonRow.share
                height: parent.height - 16
                text: "Start"
                enabled: root.model.state === WindowModel.Idle
                onClicked: root.model.raiseStart()
                Accessible.role: Accessible.Button
            }

            Button {
                id: exitButton
                objectName: "exit-button"
                x: startButton.x + startButton.width + 8
                y: 8
                width: implicitWidth + buttonRow.share
                height: parent.height - 16
                text: "Exit"
                enabled: root.model.state !== WindowModel.Updating
                onClicked: root.model.raiseExit()
                Accessible.role: Accessible.Button
            }
        }
    }
}
