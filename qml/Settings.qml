// The settings window: Shortcuts, Account, General and Vocabulary, from `SettingsModel` and
// `VocabularyModel` (the core's models). This file only lays them out.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvo

Rectangle {
    id: root
    width: SettingsModel.texts.width
    height: SettingsModel.texts.height
    color: palette.window

    // The microphone's meter listens only while the General tab is on screen.
    readonly property bool generalOnScreen: tabs.currentIndex === 2
                                            && Window.visibility !== Window.Hidden
    onGeneralOnScreenChanged: SettingsModel.generalShown(generalOnScreen)

    // The desktop's keys for the next and the previous tab; the control the model names takes
    // the focus.
    function showTab(index) {
        tabs.currentIndex = (index + tabs.count) % tabs.count
        const controls = {
            addShortcut: addButton,
            exportButton: exportButton,
            accountTab: tabs.currentItem,
            startAtLogin: startAtLogin,
            addWord: vocabularyTab.firstControl,
            vocabularyTab: tabs.currentItem
        }
        controls[SettingsModel.firstControl(tabs.currentIndex)].forceActiveFocus()
    }
    Shortcut {
        sequence: "Ctrl+Tab"
        onActivated: root.showTab(tabs.currentIndex + 1)
    }
    Shortcut {
        sequences: ["Ctrl+Shift+Tab", "Ctrl+Backtab"]
        onActivated: root.showTab(tabs.currentIndex - 1)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        TabBar {
            id: tabs
            Layout.fillWidth: true
            TabButton { text: SettingsModel.texts.shortcutsTab; objectName: "shortcutsTab" }
            TabButton { text: SettingsModel.texts.accountTab; objectName: "accountTab" }
            TabButton { text: SettingsModel.texts.generalTab; objectName: "generalTab" }
            TabButton { text: VocabularyModel.texts.tab; objectName: "vocabularyTab" }
            onCurrentIndexChanged: SettingsModel.shortcutsShown(currentIndex === 0)
            Component.onCompleted: SettingsModel.shortcutsShown(currentIndex === 0)
        }

        StackLayout {
            currentIndex: tabs.currentIndex
            Layout.fillWidth: true
            Layout.fillHeight: true

            // Shortcuts.
            ColumnLayout {
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    Label {
                        text: SettingsModel.texts.heading
                        textFormat: Text.PlainText
                        font.bold: true
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "countText"
                        text: SettingsModel.shortcuts.countText
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                    }
                    Button {
                        id: addButton
                        objectName: "addShortcut"
                        text: SettingsModel.texts.add
                        onClicked: SettingsModel.addShortcut()
                    }
                }
                Label {
                    text: SettingsModel.texts.explanation
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: palette.placeholderText
                    Layout.fillWidth: true
                }
                ColumnLayout {
                    visible: SettingsModel.shortcuts.empty
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 30
                    Label {
                        text: SettingsModel.texts.emptyTitle
                        textFormat: Text.PlainText
                        font.bold: true
                        Layout.alignment: Qt.AlignHCenter
                    }
                    Label {
                        text: SettingsModel.texts.emptyHint
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                        Layout.alignment: Qt.AlignHCenter
                    }
                }
                ListView {
                    objectName: "shortcutRows"
                    visible: !SettingsModel.shortcuts.empty
                    model: SettingsModel.shortcutRows
                    clip: true
                    spacing: 6
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    delegate: Rectangle {
                        id: shortcutRow
                        required property string id
                        required property string badge
                        required property string name
                        required property string prompt
                        required property string editLabel
                        required property string editName
                        required property string deleteLabel
                        required property string deleteName
                        width: ListView.view.width
                        implicitHeight: rowLayout.implicitHeight + 16
                        radius: 8
                        color: Qt.lighter(palette.window, 1.04)
                        border.color: palette.mid
                        RowLayout {
                            id: rowLayout
                            anchors.fill: parent
                            anchors.margins: 8
                            spacing: 10
                            Label {
                                text: shortcutRow.badge
                                textFormat: Text.PlainText
                                font.bold: true
                                Layout.preferredWidth: 48
                            }
                            ColumnLayout {
                                spacing: 2
                                Layout.fillWidth: true
                                Label {
                                    text: shortcutRow.name
                                    textFormat: Text.PlainText
                                    font.bold: true
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                }
                                Label {
                                    text: shortcutRow.prompt
                                    textFormat: Text.PlainText
                                    color: palette.placeholderText
                                    wrapMode: Text.Wrap
                                    maximumLineCount: SettingsModel.shortcuts.promptLines
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                }
                            }
                            Button {
                                objectName: "editButton"
                                text: shortcutRow.editLabel
                                Accessible.name: shortcutRow.editName
                                onClicked: SettingsModel.editShortcut(shortcutRow.id)
                            }
                            Button {
                                objectName: "deleteButton"
                                text: shortcutRow.deleteLabel
                                Accessible.name: shortcutRow.deleteName
                                onClicked: SettingsModel.removeShortcut(shortcutRow.id)
                            }
                        }
                    }
                }
                Item { Layout.fillHeight: true; visible: SettingsModel.shortcuts.empty }
            }

            // Account.
            ColumnLayout {
                spacing: 12
                ColumnLayout {
                    visible: !SettingsModel.account.signedIn
                    Label { text: SettingsModel.texts.notSignedIn; textFormat: Text.PlainText; font.bold: true }
                    Label {
                        text: SettingsModel.texts.notSignedInHint
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                    }
                }
                ColumnLayout {
                    visible: SettingsModel.account.signedIn
                    spacing: 12
                    Layout.fillWidth: true
                    ColumnLayout {
                        spacing: 0
                        Label {
                            objectName: "identity"
                            text: SettingsModel.account.identity
                            textFormat: Text.PlainText
                            font.bold: true
                        }
                        Label {
                            text: SettingsModel.texts.signedInCaption
                            textFormat: Text.PlainText
                            color: palette.placeholderText
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Label {
                            text: SettingsModel.texts.exportDescription
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                        BusyIndicator {
                            visible: SettingsModel.account.exporting
                            Accessible.name: SettingsModel.texts.exporting
                            running: visible
                            implicitWidth: 24
                            implicitHeight: 24
                        }
                        Button {
                            id: exportButton
                            objectName: "exportButton"
                            visible: !SettingsModel.account.exporting
                            text: SettingsModel.texts.exportButton
                            // Hidden while the export runs, the button loses the keyboard focus;
                            // it takes it back afterwards so a keyboard user keeps their place.
                            property bool focusAfterExport: false
                            onClicked: {
                                focusAfterExport = activeFocus
                                SettingsModel.exportData()
                            }
                            onVisibleChanged: {
                                if (visible && focusAfterExport) {
                                    focusAfterExport = false
                                    forceActiveFocus()
                                }
                            }
                        }
                    }
                    Label {
                        objectName: "exportError"
                        text: SettingsModel.account.exportError
                        textFormat: Text.PlainText
                        color: Theme.failure
                        wrapMode: Text.Wrap
                        visible: text !== ""
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "exportSaved"
                        text: SettingsModel.account.exportSaved
                        textFormat: Text.PlainText
                        color: Theme.success
                        wrapMode: Text.Wrap
                        visible: text !== ""
                        Layout.fillWidth: true
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Label {
                            text: SettingsModel.texts.signOutDescription
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                        }
                        Button {
                            objectName: "settingsSignOut"
                            text: SettingsModel.texts.signOutButton
                            onClicked: SettingsModel.signOut()
                        }
                    }
                }
                Item { Layout.fillHeight: true }
                RowLayout {
                    Label { text: SettingsModel.texts.versionLabel; textFormat: Text.PlainText; color: palette.placeholderText }
                    Label { text: SettingsModel.account.version; textFormat: Text.PlainText; color: palette.placeholderText }
                }
            }

            // General, scrolled when it outgrows the window.
            ScrollView {
                id: generalScroll
                contentWidth: availableWidth
                // The scroll bar keeps to a strip of its own, off the texts.
                rightPadding: ScrollBar.vertical.width + 4
                clip: true
            ColumnLayout {
                width: generalScroll.availableWidth
                spacing: 14
                CheckBox {
                    id: startAtLogin
                    objectName: "startAtLogin"
                    text: SettingsModel.texts.startAtLogin
                    checked: SettingsModel.general.startAtLogin
                    onToggled: SettingsModel.setStartAtLogin(checked)
                }
                Label {
                    text: SettingsModel.general.startAtLoginError
                    textFormat: Text.PlainText
                    color: Theme.failure
                    visible: text !== ""
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                // Where the desktop's own configuration gives Talvo its keys.
                ColumnLayout {
                    visible: SettingsModel.general.keysShown
                    spacing: 4
                    Label { text: SettingsModel.general.keysTitle; textFormat: Text.PlainText; font.bold: true }
                    Label {
                        objectName: "keysNote"
                        text: SettingsModel.general.keysNote
                        textFormat: Text.PlainText
                        color: SettingsModel.general.keysInPlace ? palette.placeholderText : Theme.warning
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    SnippetBox {
                        objectName: "keysSnippet"
                        text: SettingsModel.general.keysSnippet
                        visible: text !== ""
                        Accessible.name: SettingsModel.general.keysTitle
                        Layout.fillWidth: true
                    }
                    Button {
                        objectName: "copyKeys"
                        text: SettingsModel.texts.copy
                        visible: SettingsModel.general.keysSnippet !== ""
                        Accessible.name: text
                        Layout.alignment: Qt.AlignRight
                        onClicked: SettingsModel.copyKeysSnippet()
                    }
                    Layout.fillWidth: true
                }
                ColumnLayout {
                    visible: !SettingsModel.general.keysShown
                    spacing: 2
                    Label { text: SettingsModel.texts.chordLabel; textFormat: Text.PlainText; font.bold: true }
                    Label { objectName: "chord"; text: SettingsModel.general.chord; textFormat: Text.PlainText }
                    Label {
                        text: SettingsModel.texts.chordHint
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Layout.fillWidth: true
                }
                ColumnLayout {
                    visible: !SettingsModel.general.keysShown
                    spacing: 4
                    Label { text: SettingsModel.texts.substituteLabel; textFormat: Text.PlainText; font.bold: true }
                    ComboBox {
                        objectName: "substitute"
                        model: SettingsModel.general.substitutes
                        currentIndex: SettingsModel.general.substitute
                        Accessible.name: SettingsModel.texts.substituteLabel
                        Layout.preferredWidth: 240
                        onActivated: (index) => SettingsModel.setSubstitute(index)
                    }
                    Label {
                        text: SettingsModel.texts.substituteHint
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "refusedGrabs"
                        visible: text !== ""
                        text: SettingsModel.general.refused
                        textFormat: Text.PlainText
                        color: Theme.failure
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Layout.fillWidth: true
                }
                ColumnLayout {
                    spacing: 4
                    Label { text: SettingsModel.texts.appearanceLabel; textFormat: Text.PlainText; font.bold: true }
                    ComboBox {
                        objectName: "appearance"
                        model: SettingsModel.general.appearances
                        currentIndex: SettingsModel.general.appearance
                        Accessible.name: SettingsModel.texts.appearanceLabel
                        Layout.preferredWidth: 240
                        onActivated: (index) => SettingsModel.setAppearance(index)
                    }
                }
                ColumnLayout {
                    spacing: 4
                    CheckBox {
                        objectName: "spokenPunctuation"
                        text: SettingsModel.texts.spokenPunctuation
                        checked: SettingsModel.general.spokenPunctuation
                        onToggled: SettingsModel.setSpokenPunctuation(checked)
                    }
                    Label {
                        text: SettingsModel.texts.spokenPunctuationHint
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
                // The microphone, with what it hears now.
                ColumnLayout {
                    spacing: 4
                    Label { text: SettingsModel.texts.microphoneLabel; textFormat: Text.PlainText; font.bold: true }
                    RowLayout {
                        spacing: 10
                        ComboBox {
                            objectName: "microphone"
                            model: SettingsModel.general.microphones
                            currentIndex: SettingsModel.general.microphone
                            Accessible.name: SettingsModel.texts.microphoneLabel
                            Layout.preferredWidth: 300
                            onActivated: (index) => SettingsModel.setMicrophone(index)
                        }
                        Rectangle {
                            objectName: "microphoneLevel"
                            Accessible.role: Accessible.ProgressBar
                            Accessible.name: SettingsModel.texts.microphoneLabel
                            Layout.preferredWidth: 120
                            height: 8
                            radius: 4
                            color: palette.mid
                            Rectangle {
                                width: parent.width * Math.min(1, SettingsModel.microphoneLevel)
                                height: parent.height
                                radius: parent.radius
                                color: Theme.success
                            }
                        }
                    }
                    Label {
                        text: SettingsModel.texts.microphoneHint
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Layout.fillWidth: true
                }
                ColumnLayout {
                    spacing: 4
                    CheckBox {
                        objectName: "soundCues"
                        text: SettingsModel.texts.soundCues
                        checked: SettingsModel.general.soundCues
                        onToggled: SettingsModel.setSoundCues(checked)
                    }
                    RowLayout {
                        spacing: 8
                        enabled: SettingsModel.general.soundCues
                        Label { text: SettingsModel.texts.cueVolumeLabel; textFormat: Text.PlainText }
                        Slider {
                            objectName: "cueVolume"
                            from: 0
                            to: 100
                            stepSize: 5
                            value: SettingsModel.general.cueVolume
                            Accessible.name: SettingsModel.texts.cueVolumeLabel
                            Layout.preferredWidth: 200
                            onMoved: if (!pressed) SettingsModel.setCueVolume(value)
                            onPressedChanged: if (!pressed) SettingsModel.setCueVolume(value)
                        }
                    }
                    CheckBox {
                        objectName: "pauseMedia"
                        text: SettingsModel.texts.pauseMedia
                        checked: SettingsModel.general.pauseMedia
                        onToggled: SettingsModel.setPauseMedia(checked)
                    }
                    Label {
                        text: SettingsModel.texts.pauseMediaHint
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Layout.fillWidth: true
                }
                ColumnLayout {
                    spacing: 4
                    Label { text: SettingsModel.texts.historyLabel; textFormat: Text.PlainText; font.bold: true }
                    RowLayout {
                        spacing: 8
                        Label { text: SettingsModel.texts.historyKeepLabel; textFormat: Text.PlainText }
                        ComboBox {
                            id: retentionBox
                            objectName: "retention"
                            model: SettingsModel.general.retentions
                            currentIndex: SettingsModel.general.retention
                            Accessible.name: SettingsModel.texts.historyKeepLabel
                            Layout.preferredWidth: 160
                            onActivated: (index) => {
                                SettingsModel.setRetention(index)
                                if (SettingsModel.general.retentionAsking)
                                    retentionQuestion.open()
                            }
                        }
                    }
                    Label {
                        text: SettingsModel.texts.historyHint
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    RowLayout {
                        spacing: 8
                        Button {
                            objectName: "exportHistory"
                            text: SettingsModel.texts.exportHistory
                            enabled: !SettingsModel.general.historyEmpty
                            Accessible.name: text
                            onClicked: SettingsModel.exportHistory()
                        }
                        Button {
                            objectName: "clearHistory"
                            text: SettingsModel.texts.clearHistory
                            enabled: !SettingsModel.general.historyEmpty
                            Accessible.name: text
                            onClicked: clearHistory.open()
                        }
                    }
                    Label {
                        text: SettingsModel.general.historyExportError
                        textFormat: Text.PlainText
                        color: Theme.failure
                        visible: text !== ""
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Label {
                        text: SettingsModel.general.historyExportSaved
                        textFormat: Text.PlainText
                        color: Theme.success
                        visible: text !== ""
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Layout.fillWidth: true
                }
                ColumnLayout {
                    spacing: 2
                    Label { text: SettingsModel.texts.logLabel; textFormat: Text.PlainText; font.bold: true }
                    TextField {
                        text: SettingsModel.general.logFile
                        readOnly: true
                        selectByMouse: true
                        Accessible.name: SettingsModel.texts.logLabel
                        Layout.fillWidth: true
                    }
                    Layout.fillWidth: true
                }
            }
            }

            // Vocabulary.
            VocabularyTab {
                id: vocabularyTab
            }
        }
    }

    // The history's clearing, asked once more: it cannot be undone.
    Dialog {
        id: clearHistory
        objectName: "clearHistoryDialog"
        title: SettingsModel.texts.clearHistoryTitle
        palette: root.palette
        modal: true
        anchors.centerIn: parent
        width: root.width - 120
        closePolicy: Popup.CloseOnEscape
        Label {
            text: SettingsModel.texts.clearHistoryText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            width: parent.width
        }
        footer: RowLayout {
            spacing: 8
            Item { Layout.fillWidth: true }
            Button {
                text: SettingsModel.texts.cancel
                Accessible.name: text
                onClicked: clearHistory.reject()
            }
            Button {
                objectName: "clearHistoryConfirm"
                text: SettingsModel.texts.clearHistoryConfirm
                Accessible.name: text
                onClicked: clearHistory.accept()
                Layout.rightMargin: 12
                Layout.bottomMargin: 12
            }
        }
        onAccepted: SettingsModel.clearHistory()
    }

    // A shorter retention that would delete dictations, asked first.
    Dialog {
        id: retentionQuestion
        objectName: "retentionQuestion"
        title: SettingsModel.general.retentionQuestionTitle
        palette: root.palette
        modal: true
        anchors.centerIn: parent
        width: root.width - 120
        closePolicy: Popup.CloseOnEscape
        Label {
            text: SettingsModel.general.retentionQuestionText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            width: parent.width
        }
        footer: RowLayout {
            spacing: 8
            Item { Layout.fillWidth: true }
            Button {
                objectName: "retentionCancel"
                text: SettingsModel.texts.cancel
                Accessible.name: text
                onClicked: retentionQuestion.reject()
            }
            Button {
                objectName: "retentionConfirm"
                text: SettingsModel.general.retentionQuestionConfirm
                Accessible.name: text
                onClicked: retentionQuestion.accept()
                Layout.rightMargin: 12
                Layout.bottomMargin: 12
            }
        }
        onAccepted: SettingsModel.confirmRetention()
        onRejected: {
            SettingsModel.cancelRetention()
            // Back to what is kept: the box moved when it was chosen.
            retentionBox.currentIndex = Qt.binding(() => SettingsModel.general.retention)
        }
    }

    // The editor sheet over the tabs.
    // A dialog, not a bare popup: a screen reader announces it by its title.
    Dialog {
        id: sheet
        title: SettingsModel.editor.title
        // A popup keeps the palette it was made with; the window's follows the appearance.
        palette: root.palette
        objectName: "shortcutEditor"
        modal: true
        focus: true
        visible: SettingsModel.editor.open
        anchors.centerIn: parent
        width: root.width - 80
        closePolicy: Popup.CloseOnEscape
        onClosed: SettingsModel.cancelEditor()

        // The prompt takes Return as text: Ctrl+Return saves from anywhere in the sheet.
        Shortcut {
            sequences: ["Ctrl+Return", "Ctrl+Enter"]
            enabled: sheet.visible
            onActivated: SettingsModel.saveEditor()
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 8
            Label { text: SettingsModel.texts.nameLabel; textFormat: Text.PlainText }
            TextField {
                objectName: "editorName"
                placeholderText: SettingsModel.texts.namePlaceholder
                Accessible.name: SettingsModel.texts.nameLabel
                text: SettingsModel.editor.name
                focus: true
                Layout.fillWidth: true
                onTextEdited: SettingsModel.setName(text)
            }
            Label { text: SettingsModel.texts.letterLabel; textFormat: Text.PlainText }
            TextField {
                id: letter
                objectName: "editorLetter"
                placeholderText: SettingsModel.texts.letterPlaceholder
                Accessible.name: SettingsModel.texts.letterLabel
                text: SettingsModel.editor.letter
                Layout.preferredWidth: 60
                // The model keeps what it accepts of the typing and the binding above shows it: an
                // assignment here would cut the binding for the editor's next opening.
                onTextEdited: SettingsModel.setLetter(text)
            }
            Label {
                objectName: "editorLetterNotice"
                text: SettingsModel.editor.letterNotice
                textFormat: Text.PlainText
                visible: text !== ""
                color: Theme.failure
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label { text: SettingsModel.texts.promptLabel; textFormat: Text.PlainText }
            ScrollView {
                Layout.fillWidth: true
                Layout.preferredHeight: 110
                TextArea {
                    id: prompt
                    objectName: "editorPrompt"
                    // Tab leaves the prompt like any other field: a prompt is prose.
                    KeyNavigation.tab: cancelButton
                    KeyNavigation.backtab: letter
                    background: Rectangle {
                        color: palette.base
                        border.color: parent.activeFocus ? palette.highlight : palette.mid
                        radius: 2
                    }
                    text: SettingsModel.editor.prompt
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    Accessible.name: SettingsModel.texts.promptLabel
                    onTextChanged: SettingsModel.setPrompt(text)
                }
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Button {
                    id: cancelButton
                    text: SettingsModel.texts.cancel
                    onClicked: SettingsModel.cancelEditor()
                }
                Button {
                    objectName: "editorSave"
                    text: SettingsModel.texts.save
                    enabled: SettingsModel.editor.canSave === true
                    highlighted: true
                    onClicked: SettingsModel.saveEditor()
                }
            }
        }
    }
}
