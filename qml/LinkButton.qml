// A button that looks like a link, reachable with Tab and pressed with Space or Enter; its text is
// always plain.
import QtQuick
import QtQuick.Controls

Label {
    id: link
    signal clicked()
    textFormat: Text.PlainText
    color: palette.link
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
