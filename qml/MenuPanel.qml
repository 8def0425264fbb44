// The menu panel. Its texts come from the core; it lays out the actions and the footer.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    width: 300
    height: 160
    color: palette.window
    border.color: palette.mid

    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: shell.quit()
    }
    Shortcut {
        sequence: "Ctrl+,"
        onActivated: shell.showSettings()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 6

        Button {
            objectName: "settingsButton"
            text: settingsLabel
            flat: true
            Layout.fillWidth: true
            onClicked: shell.showSettings()
        }
        Button {
            objectName: "quitButton"
            text: quitLabel
            flat: true
            Layout.fillWidth: true
            onClicked: shell.quit()
        }
        Item { Layout.fillHeight: true }
        Label {
            objectName: "footer"
            text: footerText
            textFormat: Text.PlainText
            opacity: 0.6
            font.pixelSize: 11
            Layout.alignment: Qt.AlignHCenter
        }
    }
}
