// Lines the user copies into their desktop's own set-up: read-only but selectable, in a
// fixed-width face, on a sunken background; long lines scroll rather than wrap, as in the file
// they go into.
import QtQuick
import QtQuick.Controls

ScrollView {
    id: box
    property string text
    implicitHeight: Math.min(area.implicitHeight, 160)
    contentWidth: area.implicitWidth
    ScrollBar.horizontal.policy: ScrollBar.AsNeeded
    background: Rectangle {
        color: Qt.darker(palette.window, 1.06)
        border.color: palette.mid
        radius: 6
    }
    TextArea {
        id: area
        text: box.text
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.NoWrap
        font.family: "monospace"
        font.pointSize: Application.font.pointSize * 0.85
        Accessible.name: box.Accessible.name
        background: null
    }
}
