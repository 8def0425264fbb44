// The settings window: Shortcuts, Account and General, from `settings` (the core's models). This
// file only lays them out.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    id: root
    width: settings.texts.width
    height: settings.texts.height
    color: palette.window

    readonly property color green: theme.success
    readonly property color red: theme.failure

    // The desktop's keys for the next and the previous tab; the tab's first control takes the
    // focus.
    function showTab(index) {
        tabs.currentIndex = (index + tabs.count) % tabs.count
        const first = [addButton, settings.account.signedIn ? exportButton : tabs.currentItem,
                       startAtLogin][tabs.currentIndex]
        first.forceActiveFocus()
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
            TabButton { text: settings.texts.shortcutsTab; objectName: "shortcutsTab" }
            TabButton { text: settings.texts.accountTab; objectName: "accountTab" }
            TabButton { text: settings.texts.generalTab; objectName: "generalTab" }
            onCurrentIndexChanged: settings.shortcutsShown(currentIndex === 0)
            Component.onCompleted: settings.shortcutsShown(currentIndex === 0)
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
                        text: settings.texts.heading
                        textFormat: Text.PlainText
                        font.bold: true
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "countText"
                        text: settings.shortcuts.countText
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                    }
                    Button {
                        id: addButton
                        objectName: "addShortcut"
                        text: settings.texts.add
                        onClicked: settings.addShortcut()
                    }
                }
                Label {
                    text: settings.texts.explanation
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: palette.placeholderText
                    Layout.fillWidth: true
                }
                ColumnLayout {
                    visible: settings.shortcuts.empty
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 30
                    Label {
                        text: settings.texts.emptyTitle
                        textFormat: Text.PlainText
                        font.bold: true
                        Layout.alignment: Qt.AlignHCenter
                    }
                    Label {
                        text: settings.texts.emptyHint
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                        Layout.alignment: Qt.AlignHCenter
                    }
                }
                ListView {
                    objectName: "shortcutRows"
                    visible: !settings.shortcuts.empty
                    model: settings.shortcuts.rows
                    clip: true
                    spacing: 6
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    delegate: Rectangle {
                        required property var modelData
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
                                text: modelData.badge
                                textFormat: Text.PlainText
                                font.bold: true
                                Layout.preferredWidth: 48
                            }
                            ColumnLayout {
                                spacing: 2
                                Layout.fillWidth: true
                                Label {
                                    text: modelData.name
                                    textFormat: Text.PlainText
                                    font.bold: true
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                }
                                Label {
                                    text: modelData.prompt
                                    textFormat: Text.PlainText
                                    color: palette.placeholderText
                                    wrapMode: Text.Wrap
                                    maximumLineCount: settings.shortcuts.promptLines
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                }
                            }
                            Button {
                                text: "Edit"
                                Accessible.name: "Edit " + modelData.name
                                onClicked: settings.editShortcut(modelData.id)
                            }
                            Button {
                                text: "Delete"
                                Accessible.name: "Delete " + modelData.name
                                onClicked: settings.removeShortcut(modelData.id)
                            }
                        }
                    }
                }
                Item { Layout.fillHeight: true; visible: settings.shortcuts.empty }
            }

            // Account.
            ColumnLayout {
                spacing: 12
                ColumnLayout {
                    visible: !settings.account.signedIn
                    Label { text: settings.texts.notSignedIn; textFormat: Text.PlainText; font.bold: true }
                    Label {
                        text: settings.texts.notSignedInHint
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                    }
                }
                ColumnLayout {
                    visible: settings.account.signedIn
                    spacing: 12
                    Layout.fillWidth: true
                    ColumnLayout {
                        spacing: 0
                        Label {
                            objectName: "identity"
                            text: settings.account.identity
                            textFormat: Text.PlainText
                            font.bold: true
                        }
                        Label {
                            text: settings.texts.signedInCaption
                            textFormat: Text.PlainText
                            color: palette.placeholderText
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Label {
                            text: settings.texts.exportDescription
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                        BusyIndicator {
                            visible: settings.account.exporting
                            Accessible.name: settings.texts.exporting
                            running: visible
                            implicitWidth: 24
                            implicitHeight: 24
                        }
                        Button {
                            id: exportButton
                            objectName: "exportButton"
                            visible: !settings.account.exporting
                            text: settings.texts.exportButton
                            // Hidden while the export runs, the button loses the keyboard focus;
                            // it takes it back afterwards so a keyboard user keeps their place.
                            property bool focusAfterExport: false
                            onClicked: {
                                focusAfterExport = activeFocus
                                settings.exportData()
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
                        text: settings.account.exportError
                        textFormat: Text.PlainText
                        color: root.red
                        wrapMode: Text.Wrap
                        visible: text !== ""
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "exportSaved"
                        text: "✓ " + settings.account.exportSaved
                        textFormat: Text.PlainText
                        color: root.green
                        wrapMode: Text.Wrap
                        visible: settings.account.exportSaved !== ""
                        Layout.fillWidth: true
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Label {
                            text: settings.texts.signOutDescription
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                        }
                        Button {
                            objectName: "settingsSignOut"
                            text: settings.texts.signOutButton
                            onClicked: settings.signOut()
                        }
                    }
                }
                Item { Layout.fillHeight: true }
                RowLayout {
                    Label { text: settings.texts.versionLabel; textFormat: Text.PlainText; color: palette.placeholderText }
                    Label { text: settings.account.version; textFormat: Text.PlainText; color: palette.placeholderText }
                }
            }

            // General.
            ColumnLayout {
                spacing: 14
                CheckBox {
                    id: startAtLogin
                    objectName: "startAtLogin"
                    text: settings.texts.startAtLogin
                    checked: settings.general.startAtLogin
                    onToggled: settings.setStartAtLogin(checked)
                }
                Label {
                    text: settings.general.startAtLoginError
                    textFormat: Text.PlainText
                    color: root.red
                    visible: text !== ""
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                ColumnLayout {
                    spacing: 2
                    Label { text: settings.texts.chordLabel; textFormat: Text.PlainText; font.bold: true }
                    Label { objectName: "chord"; text: settings.general.chord; textFormat: Text.PlainText }
                    Label {
                        text: settings.texts.chordHint
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Layout.fillWidth: true
                }
                ColumnLayout {
                    spacing: 4
                    Label { text: settings.texts.substituteLabel; textFormat: Text.PlainText; font.bold: true }
                    ComboBox {
                        objectName: "substitute"
                        model: settings.general.substitutes
                        currentIndex: settings.general.substitute
                        Accessible.name: settings.texts.substituteLabel
                        Layout.preferredWidth: 240
                        onActivated: (index) => settings.setSubstitute(index)
                    }
                    Label {
                        text: settings.texts.substituteHint
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "refusedGrabs"
                        visible: settings.general.refusedGrabs !== ""
                        text: settings.texts.refusedLabel + " " + settings.general.refusedGrabs
                        textFormat: Text.PlainText
                        color: root.red
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Layout.fillWidth: true
                }
                ColumnLayout {
                    spacing: 4
                    Label { text: settings.texts.appearanceLabel; textFormat: Text.PlainText; font.bold: true }
                    ComboBox {
                        objectName: "appearance"
                        model: settings.general.appearances
                        currentIndex: settings.general.appearance
                        Accessible.name: settings.texts.appearanceLabel
                        Layout.preferredWidth: 240
                        onActivated: (index) => settings.setAppearance(index)
                    }
                }
                ColumnLayout {
                    spacing: 2
                    Label { text: settings.texts.logLabel; textFormat: Text.PlainText; font.bold: true }
                    TextField {
                        text: settings.general.logFile
                        readOnly: true
                        selectByMouse: true
                        Accessible.name: settings.texts.logLabel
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
        title: settings.editor.title || ""
        // A popup keeps the palette it was made with; the window's follows the appearance.
        palette: root.palette
        objectName: "shortcutEditor"
        modal: true
        focus: true
        visible: settings.editor.open
        anchors.centerIn: parent
        width: root.width - 80
        closePolicy: Popup.CloseOnEscape
        onClosed: if (settings.editor.open) settings.cancelEditor()

        // The prompt takes Return as text: Ctrl+Return saves from anywhere in the sheet.
        Shortcut {
            sequences: ["Ctrl+Return", "Ctrl+Enter"]
            enabled: sheet.visible
            onActivated: if (settings.editor.canSave) settings.saveEditor()
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 8
            Label { text: settings.texts.nameLabel; textFormat: Text.PlainText }
            TextField {
                objectName: "editorName"
                placeholderText: settings.texts.namePlaceholder
                Accessible.name: settings.texts.nameLabel
                text: settings.editor.name || ""
                focus: true
                Layout.fillWidth: true
                onTextEdited: settings.setName(text)
            }
            Label { text: settings.texts.letterLabel; textFormat: Text.PlainText }
            TextField {
                id: letter
                objectName: "editorLetter"
                placeholderText: settings.texts.letterPlaceholder
                Accessible.name: settings.texts.letterLabel
                text: settings.editor.letter || ""
                Layout.preferredWidth: 60
                // The model keeps what it accepts of the typing and the binding above shows it: an
                // assignment here would cut the binding for the editor's next opening.
                onTextEdited: settings.setLetter(text)
            }
            Label { text: settings.texts.promptLabel; textFormat: Text.PlainText }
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
                    text: settings.editor.prompt || ""
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    Accessible.name: settings.texts.promptLabel
                    onTextChanged: if (activeFocus) settings.setPrompt(text)
                }
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Button {
                    id: cancelButton
                    text: settings.texts.cancel
                    onClicked: settings.cancelEditor()
                }
                Button {
                    objectName: "editorSave"
                    text: settings.texts.save
                    enabled: settings.editor.canSave === true
                    highlighted: true
                    onClicked: settings.saveEditor()
                }
            }
        }
    }
}
