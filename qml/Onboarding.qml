// The onboarding window. Its numbered steps arrive with the account and permission models; for
// now it greets the user under its own title.
import QtQuick
import QtQuick.Controls

Rectangle {
    color: palette.window

    Column {
        anchors.centerIn: parent
        spacing: 8

        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: onboardingTitle
            textFormat: Text.PlainText
            font.pointSize: Qt.application.font.pointSize * 1.6
            font.bold: true
        }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: footerText
            textFormat: Text.PlainText
            opacity: 0.6
        }
    }
}
