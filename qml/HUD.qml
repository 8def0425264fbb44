// The floating HUD. Every text, colour, timing and per-frame value comes from `HUDModel` (the core's
// view model); this file only lays them out.
import QtQuick
import Talvo

Item {
    id: root
    width: 380
    height: 128

    // Frame time in seconds, advanced only while the recording layout animates.
    property real t: 0
    Timer {
        interval: HUDModel.frameIntervalMs
        repeat: true
        running: HUDModel.recording && root.visible
        onTriggered: root.t = Date.now() / 1000
    }

    // The pill's colour follows the status with an animation of the model's length.
    component Pill: Rectangle {
        id: pillShape
        property int colourAnimationMs
        radius: 16
        Behavior on color {
            ColorAnimation { duration: pillShape.colourAnimationMs; easing.type: Easing.InOutQuad }
        }
    }

    // Listening and transcribing: the pill with its bars, the mascot, the esc hint.
    Column {
        visible: HUDModel.recording
        anchors.verticalCenter: parent.verticalCenter
        x: 8
        width: parent.width - 16
        spacing: 10

        Row {
            width: parent.width
            spacing: 14

            Pill {
                id: pill
                color: HUDModel.pillColor
                colourAnimationMs: HUDModel.colourAnimationMs
                objectName: "pill"
                width: parent.width - badgeFrame.width - parent.spacing
                height: Math.max(title.implicitHeight, HUDModel.barMaxHeight) + 28
                anchors.verticalCenter: parent.verticalCenter

                Text {
                    id: title
                    objectName: "title"
                    text: HUDModel.title
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    // A locked recording's title tells how to finish it, on two lines.
                    wrapMode: Text.WordWrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    width: parent.width - 36 - bars.width - 20
                    x: 18
                    anchors.verticalCenter: parent.verticalCenter
                }
                Row {
                    id: bars
                    spacing: HUDModel.barGap
                    height: HUDModel.barMaxHeight
                    anchors.right: parent.right
                    anchors.rightMargin: 18
                    anchors.verticalCenter: parent.verticalCenter
                    property var heights: HUDModel.barHeights(root.t)
                    Repeater {
                        model: bars.heights
                        Rectangle {
                            required property real modelData
                            width: HUDModel.barWidth
                            height: modelData
                            radius: width / 2
                            color: "white"
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
            }

            Item {
                id: badgeFrame
                width: HUDModel.badgeFrameSize
                height: HUDModel.badgeFrameSize
                anchors.verticalCenter: parent.verticalCenter

                Item {
                    width: HUDModel.badgeSize
                    height: HUDModel.badgeSize
                    anchors.centerIn: parent
                    scale: HUDModel.badgeScale(root.t)

                    // A soft shadow under the badge.
                    Rectangle {
                        width: parent.width + 4
                        height: parent.height + 4
                        radius: width / 2
                        x: -2
                        y: 1
                        color: Qt.rgba(0, 0, 0, 0.3)
                    }
                    Image {
                        objectName: "badge"
                        anchors.fill: parent
                        source: HUDModel.badgeSource(root.t)
                        sourceSize.width: width * 2
                        sourceSize.height: height * 2
                        smooth: true
                        mipmap: true
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        color: "transparent"
                        border.width: 1
                        border.color: Qt.rgba(1, 1, 1, 0.15)
                    }
                }
            }
        }

        Rectangle {
            objectName: "escHint"
            anchors.horizontalCenter: parent.horizontalCenter
            width: hint.implicitWidth + 18
            height: hint.implicitHeight + 6
            radius: height / 2
            color: Qt.rgba(0, 0, 0, 0.7)
            opacity: HUDModel.showEscHint ? 1 : 0
            Behavior on opacity {
                NumberAnimation { duration: HUDModel.escHintFadeMs; easing.type: Easing.InOutQuad }
            }
            Text {
                id: hint
                anchors.centerIn: parent
                text: HUDModel.escHintText
                textFormat: Text.PlainText
                color: Qt.rgba(1, 1, 1, 0.85)
                font.pixelSize: 11  // 10.5, to the whole pixel a pixel size takes
                font.weight: Font.Medium
                font.letterSpacing: 0.3
            }
        }
    }

    // Every other status: title, subtitle and symbol on the pill.
    Pill {
        objectName: "messagePill"
        color: HUDModel.pillColor
        colourAnimationMs: HUDModel.colourAnimationMs
        visible: !HUDModel.recording
        x: 8
        width: parent.width - 16
        height: Math.max(texts.implicitHeight, 28) + 28
        anchors.verticalCenter: parent.verticalCenter

        Column {
            id: texts
            x: 18
            spacing: 2
            width: parent.width - 36 - symbol.width - 12
            anchors.verticalCenter: parent.verticalCenter
            Text {
                objectName: "messageTitle"
                text: HUDModel.title
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 14
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                width: parent.width
            }
            Text {
                objectName: "messageSubtitle"
                visible: text.length > 0
                text: HUDModel.subtitle
                textFormat: Text.PlainText
                color: Qt.rgba(1, 1, 1, 0.75)
                font.pixelSize: 12
                elide: Text.ElideRight
                width: parent.width
            }
        }
        Item {
            id: symbol
            width: 24
            height: 24
            anchors.right: parent.right
            anchors.rightMargin: 18
            anchors.verticalCenter: parent.verticalCenter
            Image {
                id: spinner
                anchors.fill: parent
                visible: HUDModel.spinning
                source: "qrc:/talvo/resources/images/progress-white.svg"
                sourceSize.width: 48
                sourceSize.height: 48
                RotationAnimator on rotation {
                    running: spinner.visible
                    from: 0
                    to: 360
                    duration: 1000
                    loops: Animation.Infinite
                }
            }
            Image {
                objectName: "symbolImage"
                anchors.fill: parent
                visible: HUDModel.hasIcon
                source: HUDModel.iconSource
                sourceSize.width: 48
                sourceSize.height: 48
            }
        }
    }
}
