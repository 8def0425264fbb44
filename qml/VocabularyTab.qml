// The settings window's Vocabulary tab, from `VocabularyModel` (the core's model): the words to
// favour, the replacements, their editor, import and export. This file only lays them out.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvo

ColumnLayout {
    id: tab
    spacing: 8
    // The button that takes the keyboard when the tab is shown.
    property alias firstControl: addWord

    // One entry a row, with its buttons; each button names the entry for a screen reader.
    component EntryList: ListView {
        id: list
        required property string emptyText
        clip: true
        spacing: 4
        implicitHeight: Math.max(contentHeight, 28)
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(implicitHeight, 120)
        Label {
            anchors.centerIn: parent
            visible: list.count === 0
            text: list.emptyText
            textFormat: Text.PlainText
            color: palette.placeholderText
        }
        // A component of its own: Qt 6.4 does not wrap an inline component's delegate.
        delegate: Component {
            RowLayout {
                id: row
                required property string entry
                required property string text
                required property string editName
                required property string deleteName
                width: ListView.view.width
                spacing: 8
                Label {
                    text: row.text
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Button {
                    objectName: "vocabularyEdit"
                    text: VocabularyModel.texts.edit
                    Accessible.name: row.editName
                    onClicked: VocabularyModel.edit(row.entry)
                }
                Button {
                    objectName: "vocabularyDelete"
                    text: VocabularyModel.texts.remove
                    Accessible.name: row.deleteName
                    onClicked: VocabularyModel.remove(row.entry)
                }
            }
        }
    }

    ColumnLayout {
        visible: !VocabularyModel.signedIn
        Label { text: VocabularyModel.texts.signedOut; textFormat: Text.PlainText; font.bold: true }
        Label {
            text: VocabularyModel.texts.signedOutHint
            textFormat: Text.PlainText
            color: palette.placeholderText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    ColumnLayout {
        visible: VocabularyModel.signedIn
        spacing: 6
        Layout.fillWidth: true
        Layout.fillHeight: true
        RowLayout {
            Label {
                text: VocabularyModel.texts.wordsHeading
                textFormat: Text.PlainText
                font.bold: true
                Layout.fillWidth: true
            }
            Button {
                id: addWord
                objectName: "addWord"
                text: VocabularyModel.texts.addWord
                onClicked: VocabularyModel.addWord()
            }
        }
        Label {
            text: VocabularyModel.texts.wordsHint
            textFormat: Text.PlainText
            color: palette.placeholderText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        EntryList {
            objectName: "wordRows"
            model: VocabularyModel.words
            emptyText: VocabularyModel.texts.noWords
        }
        RowLayout {
            Label {
                text: VocabularyModel.texts.replacementsHeading
                textFormat: Text.PlainText
                font.bold: true
                Layout.fillWidth: true
            }
            Button {
                objectName: "addReplacement"
                text: VocabularyModel.texts.addReplacement
                onClicked: VocabularyModel.addReplacement()
            }
        }
        Label {
            text: VocabularyModel.texts.replacementsHint
            textFormat: Text.PlainText
            color: palette.placeholderText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        EntryList {
            objectName: "replacementRows"
            model: VocabularyModel.replacements
            emptyText: VocabularyModel.texts.noReplacements
        }
        Item { Layout.fillHeight: true }
        RowLayout {
            Button {
                objectName: "vocabularyImport"
                text: VocabularyModel.texts.importFile
                Accessible.description: VocabularyModel.texts.fileHint
                onClicked: VocabularyModel.importFile()
            }
            Button {
                objectName: "vocabularyExport"
                text: VocabularyModel.texts.exportFile
                onClicked: VocabularyModel.exportFile()
            }
            Label {
                objectName: "vocabularySaving"
                text: VocabularyModel.saving
                textFormat: Text.PlainText
                color: palette.placeholderText
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        Label {
            objectName: "vocabularyFileError"
            text: VocabularyModel.fileError
            textFormat: Text.PlainText
            visible: text !== ""
            color: Theme.failure
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            text: VocabularyModel.fileSaved
            textFormat: Text.PlainText
            visible: text !== ""
            color: Theme.success
            elide: Text.ElideMiddle
            Layout.fillWidth: true
        }
    }

    // The entry editor over the window.
    Dialog {
        id: sheet
        title: VocabularyModel.editor.title
        palette: tab.palette
        objectName: "vocabularyEditor"
        parent: Overlay.overlay
        modal: true
        focus: true
        visible: VocabularyModel.editor.open
        anchors.centerIn: parent
        width: parent ? parent.width - 80 : 400
        closePolicy: Popup.CloseOnEscape
        onClosed: VocabularyModel.cancel()

        ColumnLayout {
            anchors.fill: parent
            spacing: 8
            Label {
                text: VocabularyModel.editor.phraseLabel
                textFormat: Text.PlainText
            }
            TextField {
                objectName: "vocabularyPhrase"
                Accessible.name: VocabularyModel.editor.phraseLabel
                text: VocabularyModel.editor.phrase
                focus: true
                Layout.fillWidth: true
                onTextEdited: VocabularyModel.setPhrase(text)
                onAccepted: VocabularyModel.save()
            }
            Label {
                visible: VocabularyModel.editor.replacement
                text: VocabularyModel.texts.toLabel
                textFormat: Text.PlainText
            }
            TextField {
                objectName: "vocabularyTo"
                visible: VocabularyModel.editor.replacement
                placeholderText: VocabularyModel.texts.toPlaceholder
                Accessible.name: VocabularyModel.texts.toLabel
                text: VocabularyModel.editor.to
                Layout.fillWidth: true
                onTextEdited: VocabularyModel.setTo(text)
                onAccepted: VocabularyModel.save()
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Button {
                    text: VocabularyModel.texts.cancel
                    onClicked: VocabularyModel.cancel()
                }
                Button {
                    objectName: "vocabularySave"
                    text: VocabularyModel.texts.save
                    enabled: VocabularyModel.editor.canSave === true
                    highlighted: true
                    onClicked: VocabularyModel.save()
                }
            }
        }
    }
}
