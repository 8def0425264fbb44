// The settings window: Shortcuts, Account and General, from `settings` (the core's models). This
// file only lays them out.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvo

Rectangle {
    id: root
    width: root.settings.texts.width
    height: root.settings.texts.height
    color: palette.window

    required property SettingsBridge settings
    required property QtAppearance theme

    // The desktop's keys for the next and the previous tab; the control the model names takes
    // the focus.
    function showTab(index) {
        tabs.currentIndex = (index + tabs.count) % tabs.count
        const controls = {
            addShortcut: addButton,
            exportButton: exportButton,
            accountTab: tabs.currentItem,
            startAtLogin: startAtLogin
        }
        controls[root.settings.firstControl(tabs.currentIndex)].forceActiveFocus()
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
            TabButton { text: root.settings.texts.shortcutsTab; objectName: "shortcutsTab" }
            TabButton { text: root.settings.texts.accountTab; objectName: "accountTab" }
            TabButton { text: root.settings.texts.generalTab; objectName: "generalTab" }
            onCurrentIndexChanged: root.settings.shortcutsShown(currentIndex === 0)
            Component.onCompleted: root.settings.shortcutsShown(currentIndex === 0)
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
                        text: root.settings.texts.heading
                        textFormat: Text.PlainText
                        font.bold: true
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "countText"
                        text: root.settings.shortcuts.countText
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                    }
                    Button {
                        id: addButton
                        objectName: "addShortcut"
                        text: root.settings.texts.add
                        onClicked: root.settings.addShortcut()
                    }
                }
                Label {
                    text: root.settings.texts.explanation
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: palette.placeholderText
                    Layout.fillWidth: true
                }
                ColumnLayout {
                    visible: root.settings.shortcuts.empty
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 30
                    Label {
                        text: root.settings.texts.emptyTitle
                        textFormat: Text.PlainText
                        font.bold: true
                        Layout.alignment: Qt.AlignHCenter
                    }
                    Label {
                        text: root.settings.texts.emptyHint
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                        Layout.alignment: Qt.AlignHCenter
                    }
                }
                ListView {
                    objectName: "shortcutRows"
                    visible: !root.settings.shortcuts.empty
                    model: root.settings.shortcutRows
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
                                    maximumLineCount: root.settings.shortcuts.promptLines
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                }
                            }
                            Button {
                                text: shortcutRow.editLabel
                                Accessible.name: shortcutRow.editName
                                onClicked: root.settings.editShortcut(shortcutRow.id)
                            }
                            Button {
                                text: shortcutRow.deleteLabel
                                Accessible.name: shortcutRow.deleteName
                                onClicked: root.settings.removeShortcut(shortcutRow.id)
                            }
                        }
                    }
                }
                Item { Layout.fillHeight: true; visible: root.settings.shortcuts.empty }
            }

            // Account.
            ColumnLayout {
                spacing: 12
                ColumnLayout {
                    visible: !root.settings.account.signedIn
                    Label { text: root.settings.texts.notSignedIn; textFormat: Text.PlainText; font.bold: true }
                    Label {
                        text: root.settings.texts.notSignedInHint
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                    }
                }
                ColumnLayout {
                    visible: root.settings.account.signedIn
                    spacing: 12
                    Layout.fillWidth: true
                    ColumnLayout {
                        spacing: 0
                        Label {
                            objectName: "identity"
                            text: root.settings.account.identity
                            textFormat: Text.PlainText
                            font.bold: true
                        }
                        Label {
                            text: root.settings.texts.signedInCaption
                            textFormat: Text.PlainText
                            color: palette.placeholderText
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Label {
                            text: root.settings.texts.exportDescription
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                        BusyIndicator {
                            visible: root.settings.account.exporting
                            Accessible.name: root.settings.texts.exporting
                            running: visible
                            implicitWidth: 24
                            implicitHeight: 24
                        }
                        Button {
                            id: exportButton
                            objectName: "exportButton"
                            visible: !root.settings.account.exporting
                            text: root.settings.texts.exportButton
                            // Hidden while the export runs, the button loses the keyboard focus;
                            // it takes it back afterwards so a keyboard user keeps their place.
                            property bool focusAfterExport: false
                            onClicked: {
                                focusAfterExport = activeFocus
                                root.settings.exportData()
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
                        text: root.settings.account.exportError
                        textFormat: Text.PlainText
                        color: root.theme.failure
                        wrapMode: Text.Wrap
                        visible: text !== ""
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "exportSaved"
                        text: root.settings.account.exportSaved
                        textFormat: Text.PlainText
                        color: root.theme.success
                        wrapMode: Text.Wrap
                        visible: text !== ""
                        Layout.fillWidth: true
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Label {
                            text: root.settings.texts.signOutDescription
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                        }
                        Button {
                            objectName: "settingsSignOut"
                            text: root.settings.texts.signOutButton
                            onClicked: root.settings.signOut()
                        }
                    }
                }
                Item { Layout.fillHeight: true }
                RowLayout {
                    Label { text: root.settings.texts.versionLabel; textFormat: Text.PlainText; color: palette.placeholderText }
                    Label { text: root.settings.account.version; textFormat: Text.PlainText; color: palette.placeholderText }
                }
            }

            // General.
            ColumnLayout {
                spacing: 14
                CheckBox {
                    id: startAtLogin
                    objectName: "startAtLogin"
                    text: root.settings.texts.startAtLogin
                    checked: root.settings.general.startAtLogin
                    onToggled: root.settings.setStartAtLogin(checked)
                }
                Label {
                    text: root.settings.general.startAtLoginError
                    textFormat: Text.PlainText
                    color: root.theme.failure
                    visible: text !== ""
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                ColumnLayout {
                    spacing: 2
                    Label { text: root.settings.texts.chordLabel; textFormat: Text.PlainText; font.bold: true }
                    Label { objectName: "chord"; text: root.settings.general.chord; textFormat: Text.PlainText }
                    Label {
                        text: root.settings.texts.chordHint
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Layout.fillWidth: true
                }
                ColumnLayout {
                    spacing: 4
                    Label { text: root.settings.texts.substituteLabel; textFormat: Text.PlainText; font.bold: true }
                    ComboBox {
                        objectName: "substitute"
                        model: root.settings.general.substitutes
                        currentIndex: root.settings.general.substitute
                        Accessible.name: root.settings.texts.substituteLabel
                        Layout.preferredWidth: 240
                        onActivated: (index) => root.settings.setSubstitute(index)
                    }
                    Label {
                        text: root.settings.texts.substituteHint
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "refusedGrabs"
                        visible: text !== ""
                        text: root.settings.general.refused
                        textFormat: Text.PlainText
                        color: root.theme.failure
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Layout.fillWidth: true
                }
                ColumnLayout {
                    spacing: 4
                    Label { text: root.settings.texts.appearanceLabel; textFormat: Text.PlainText; font.bold: true }
                    ComboBox {
                        objectName: "appearance"
                        model: root.settings.general.appearances
                        currentIndex: root.settings.general.appearance
                        Accessible.name: root.settings.texts.appearanceLabel
                        Layout.preferredWidth: 240
                        onActivated: (index) => root.settings.setAppearance(index)
                    }
                }
                ColumnLayout {
                    spacing: 2
                    Label { text: root.settings.texts.logLabel; textFormat: Text.PlainText; font.bold: true }
                    TextField {
                        text: root.settings.general.logFile
                        readOnly: true
                        selectByMouse: true
                        Accessible.name: root.settings.texts.logLabel
                        Layout.fillWidth: true
                    }
                    Layout.fillWidth: true
                }
                Item { Layout.fillHeight: true }
            }
        }
    }

    // The editor sheet over the tabs.
    // A dialog, not a bare popup: a screen reader announces it by its title.
    Dialog {
        id: sheet
        title: root.settings.editor.title || ""
        // A popup keeps the palette it was made with; the window's follows the appearance.
        palette: root.palette
        objectName: "shortcutEditor"
        modal: true
        focus: true
        visible: root.settings.editor.open
        anchors.centerIn: parent
        width: root.width - 80
        closePolicy: Popup.CloseOnEscape
        onClosed: root.settings.cancelEditor()

        // The prompt takes Return as text: Ctrl+Return saves from anywhere in the sheet.
        Shortcut {
            sequences: ["Ctrl+Return", "Ctrl+Enter"]
            enabled: sheet.visible
            onActivated: root.settings.saveEditor()
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 8
            Label { text: root.settings.texts.nameLabel; textFormat: Text.PlainText }
            TextField {
                objectName: "editorName"
                placeholderText: root.settings.texts.namePlaceholder
                Accessible.name: root.settings.texts.nameLabel
                text: root.settings.editor.name || ""
                focus: true
                Layout.fillWidth: true
                onTextEdited: root.settings.setName(text)
            }
            Label { text: root.settings.texts.letterLabel; textFormat: Text.PlainText }
            TextField {
                id: letter
                objectName: "editorLetter"
                placeholderText: root.settings.texts.letterPlaceholder
                Accessible.name: root.settings.texts.letterLabel
                text: root.settings.editor.letter || ""
                Layout.preferredWidth: 60
                // The model keeps what it accepts of the typing and the binding above shows it: an
                // assignment here would cut the binding for the editor's next opening.
                onTextEdited: root.settings.setLetter(text)
            }
            Label { text: root.settings.texts.promptLabel; textFormat: Text.PlainText }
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
                    text: root.settings.editor.prompt || ""
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    Accessible.name: root.settings.texts.promptLabel
                    onTextChanged: root.settings.setPrompt(text)
                }
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Button {
                    id: cancelButton
                    text: root.settings.texts.cancel
                    onClicked: root.settings.cancelEditor()
                }
                Button {
                    objectName: "editorSave"
                    text: root.settings.texts.save
                    enabled: root.settings.editor.canSave === true
                    highlighted: true
                    onClicked: root.settings.saveEditor()
                }
            }
        }
    }
}
