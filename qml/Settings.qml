// The settings window. Its tabs arrive with the settings' own models; for now it names itself.
import QtQuick
import QtQuick.Controls

Rectangle {
    width: 480
    height: 320
    color: palette.window

    Label {
        anchors.centerIn: parent
        text: footerText
        textFormat: Text.PlainText
        opacity: 0.6
    }
}
