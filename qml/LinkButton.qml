// A button that looks like a link, reachable with Tab and pressed with Space or Enter; its text is
// always plain.
import QtQuick

// A Text, not a Label: a Label is always read as static text, whatever its role says.
Text {
    id: link
    signal clicked()
    textFormat: Text.PlainText
    color: palette.link
    font.family: Application.font.family
    font.pointSize: Application.font.pointSize
    font.underline: activeFocus || mouse.containsMouse
    activeFocusOnTab: true
    Accessible.role: Accessible.Link
    Accessible.name: text
    Accessible.onPressAction: clicked()
    Keys.onSpacePressed: clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: link.clicked()
    }
}
