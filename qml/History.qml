// The history window: every dictation kept on this computer, newest first, with a search and each
// one's buttons, from `HistoryModel` (the core's model). This file only lays them out.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvo

Rectangle {
    id: root
    width: HistoryModel.texts.width
    height: HistoryModel.texts.height
    color: palette.window

    Shortcut {
        sequence: "Escape"
        onActivated: HistoryModel.close()
    }
    Shortcut {
        sequence: "Ctrl+F"
        onActivated: search.forceActiveFocus()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        TextField {
            id: search
            objectName: "historySearch"
            placeholderText: HistoryModel.texts.searchPlaceholder
            Accessible.name: HistoryModel.texts.searchName
            text: HistoryModel.search
            focus: true
            Layout.fillWidth: true
            onTextEdited: HistoryModel.setSearch(text)
        }

        ColumnLayout {
            visible: list.count === 0
            spacing: 4
            Layout.fillWidth: true
            Layout.topMargin: 24
            Label {
                objectName: "historyEmpty"
                text: HistoryModel.emptyTitle
                textFormat: Text.PlainText
                font.bold: true
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                text: HistoryModel.emptyHint
                textFormat: Text.PlainText
                color: palette.placeholderText
                visible: text !== ""
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
        }

        ListView {
            id: list
            objectName: "historyList"
            model: HistoryModel.rows
            clip: true
            spacing: 8
            cacheBuffer: 400
            Layout.fillWidth: true
            Layout.fillHeight: true
            ScrollBar.vertical: ScrollBar {}

            delegate: Rectangle {
                id: row
                required property int index
                required property string entry
                required property string heading
                required property string text
                required property bool hasText
                required property string status
                required property bool failed
                required property bool canRetry
                required property bool retrying
                required property string retryLabel
                required property string retryError
                required property string copyName
                required property string pasteName
                required property string retryName
                required property string deleteName
                objectName: "historyRow" + index
                width: ListView.view.width - 12
                implicitHeight: body.implicitHeight + 20
                radius: 8
                color: Qt.lighter(palette.window, 1.04)
                border.color: palette.mid
                // A button given the keyboard brings its row into view.
                function reveal() { ListView.view.positionViewAtIndex(index, ListView.Contain) }

                ColumnLayout {
                    id: body
                    x: 10
                    y: 10
                    width: row.width - 20
                    spacing: 4
                    Label {
                        text: row.heading
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                        font.pointSize: Application.font.pointSize * 0.85
                        Layout.fillWidth: true
                    }
                    // What the user said, as plain text: it is theirs, never markup.
                    Label {
                        objectName: "historyText"
                        text: row.text
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: 6
                        elide: Text.ElideRight
                        font.italic: !row.hasText
                        color: row.hasText ? palette.windowText : palette.placeholderText
                        Layout.fillWidth: true
                    }
                    Label {
                        text: row.status
                        textFormat: Text.PlainText
                        color: row.failed ? Theme.failure : palette.placeholderText
                        font.pointSize: Application.font.pointSize * 0.85
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "historyRetryError"
                        text: row.retryError
                        textFormat: Text.PlainText
                        visible: text !== ""
                        color: Theme.failure
                        font.pointSize: Application.font.pointSize * 0.85
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    RowLayout {
                        spacing: 6
                        Layout.alignment: Qt.AlignRight
                        Button {
                            objectName: "historyRetry"
                            visible: row.canRetry
                            enabled: !row.retrying
                            text: row.retryLabel
                            Accessible.name: row.retryName
                            onActiveFocusChanged: if (activeFocus) row.reveal()
                            onClicked: HistoryModel.retry(row.entry)
                        }
                        Button {
                            objectName: "historyCopy"
                            enabled: row.hasText
                            text: HistoryModel.texts.copy
                            Accessible.name: row.copyName
                            onActiveFocusChanged: if (activeFocus) row.reveal()
                            onClicked: HistoryModel.copy(row.entry)
                        }
                        Button {
                            objectName: "historyPaste"
                            enabled: row.hasText
                            text: HistoryModel.texts.paste
                            Accessible.name: row.pasteName
                            onActiveFocusChanged: if (activeFocus) row.reveal()
                            onClicked: HistoryModel.paste(row.entry)
                        }
                        Button {
                            objectName: "historyDelete"
                            text: HistoryModel.texts.remove
                            Accessible.name: row.deleteName
                            onActiveFocusChanged: if (activeFocus) row.reveal()
                            onClicked: HistoryModel.remove(row.entry)
                        }
                    }
                }
            }
        }
    }
}
