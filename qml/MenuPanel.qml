// The menu panel. Its rows, texts and states come from `menu` (the core's models); this file only
// lays them out, one delegate per kind of row.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    id: root
    width: menu.texts.width
    height: content.implicitHeight + 2 * menu.texts.padding
    color: palette.window
    border.color: palette.mid

    readonly property color green: theme.success
    readonly property color orange: "#d9831f"
    readonly property color red: theme.failure
    function tint(name) {
        return name === "green" ? green : name === "orange" ? orange : palette.placeholderText
    }

    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.WindowShortcut
        onActivated: menu.activateShortcut("Ctrl+Q")
    }
    Shortcut {
        sequence: "Ctrl+,"
        context: Qt.WindowShortcut
        onActivated: menu.activateShortcut("Ctrl+,")
    }

    // A symbol of our own: a tinted disc with a check or an exclamation mark.
    component StatusMark: Rectangle {
        property var icon: ({})
        // Implicit, not set, so the rows' layouts keep the size on every pass.
        implicitWidth: 14
        implicitHeight: 14
        radius: 7
        color: root.tint(icon.tint)
        Accessible.role: Accessible.StaticText
        Accessible.name: icon.spoken || ""
        Accessible.ignored: !icon.spoken
        Label {
            Accessible.ignored: true
            anchors.centerIn: parent
            text: icon.name === "permission-granted" ? "✓" : "!"
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 10
            font.bold: true
        }
    }

    ColumnLayout {
        id: content
        x: menu.texts.padding
        y: menu.texts.padding
        width: root.width - 2 * menu.texts.padding
        spacing: 8

        Repeater {
            model: menu.rows
            delegate: Loader {
                required property var modelData
                required property int index
                Layout.fillWidth: true
                // The sign-in form takes the keyboard when the panel opens.
                focus: modelData.kind === "signInPanel"
                sourceComponent: {
                    switch (modelData.kind) {
                    case "progress": return progressRow
                    case "signInPanel": return signInRow
                    case "account": return accountRow
                    case "dictation": return dictationRow
                    case "permission": return permissionRow
                    case "link": return linkRow
                    case "command": return commandRow
                    case "divider": return dividerRow
                    default: return footerRow
                    }
                }
                onLoaded: {
                    item.row = Qt.binding(() => modelData)
                    item.index = Qt.binding(() => index)
                }
            }
        }
    }

    Component {
        id: progressRow
        Item {
            property var row: ({})
            property int index
            implicitHeight: 60
            BusyIndicator {
                anchors.centerIn: parent
                running: visible
                Accessible.name: menu.texts.loading
            }
        }
    }

    Component {
        id: accountRow
        RowLayout {
            property var row: ({})
            property int index
            spacing: 8
            Image {
                source: "qrc:/talvo/resources/images/TalvoMascot.svg"
                sourceSize: Qt.size(22, 22)
                Layout.preferredWidth: 22
                Layout.preferredHeight: 22
            }
            ColumnLayout {
                spacing: 0
                Layout.fillWidth: true
                Label {
                    objectName: "accountName"
                    text: row.label
                    textFormat: Text.PlainText
                    elide: Text.ElideNone
                    Layout.fillWidth: true
                }
                Label {
                    text: row.detail
                    textFormat: Text.PlainText
                    color: palette.placeholderText
                    font.pointSize: Qt.application.font.pointSize * 0.85
                    visible: text !== ""
                }
            }
            LinkButton {
                objectName: "signOutButton"
                text: row.actionLabel
                visible: row.hasAction
                onClicked: menu.activate(index)
            }
        }
    }

    Component {
        id: dictationRow
        ColumnLayout {
            property var row: ({})
            property int index
            spacing: 0
            Label {
                objectName: "dictationHint"
                text: row.label
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                objectName: "dictationStatus"
                text: row.detail
                textFormat: Text.PlainText
                color: palette.placeholderText
                font.pointSize: Qt.application.font.pointSize * 0.85
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    Component {
        id: permissionRow
        RowLayout {
            property var row: ({})
            property int index
            spacing: 6
            StatusMark { icon: row.icon }
            ColumnLayout {
                spacing: 0
                Layout.fillWidth: true
                Label {
                    text: row.label
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "permissionDetail"
                    text: row.detail
                    textFormat: Text.PlainText
                    color: palette.placeholderText
                    font.pointSize: Qt.application.font.pointSize * 0.85
                    visible: text !== ""
                    Layout.fillWidth: true
                }
            }
            LinkButton {
                objectName: "grant" + (row.label || "").replace(/ /g, "")
                text: row.actionLabel
                visible: row.hasAction
                Accessible.name: row.actionLabel + " " + row.label
                onClicked: menu.activate(index)
            }
        }
    }

    Component {
        id: linkRow
        Item {
            property var row: ({})
            property int index
            implicitHeight: linkButton.implicitHeight + 2
            LinkButton {
                id: linkButton
                y: 2
                text: row.label
                onClicked: menu.activate(index)
            }
        }
    }

    Component {
        id: commandRow
        ItemDelegate {
            property var row: ({})
            property int index
            objectName: "command:" + row.label
            text: row.label
            enabled: row.enabled
            padding: 4
            Accessible.name: row.label
            // Menu rows are reached with Tab like every other control, and Enter works on them.
            focusPolicy: Qt.StrongFocus
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            background: Rectangle {
                color: parent.down ? Qt.darker(palette.window, 1.15)
                     : parent.hovered || parent.visualFocus ? Qt.darker(palette.window, 1.07)
                     : "transparent"
                radius: 4
            }
            contentItem: RowLayout {
                Label {
                    text: row.label
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                }
                Label {
                    text: row.shortcut
                    textFormat: Text.PlainText
                    color: palette.placeholderText
                    visible: text !== ""
                }
            }
            onClicked: menu.activate(index)
        }
    }

    Component {
        id: dividerRow
        Rectangle {
            property var row: ({})
            property int index
            implicitHeight: 1
            color: palette.mid
        }
    }

    Component {
        id: footerRow
        ColumnLayout {
            property var row: ({})
            property int index
            spacing: 2
            Label {
                objectName: "footer"
                text: row.label
                textFormat: Text.PlainText
                color: palette.placeholderText
                font.pointSize: Qt.application.font.pointSize * 0.85
                Layout.alignment: Qt.AlignHCenter
            }
            LinkButton {
                text: row.actionLabel
                visible: row.hasAction
                font.pointSize: Qt.application.font.pointSize * 0.85
                Layout.alignment: Qt.AlignHCenter
                onClicked: menu.activate(index)
            }
        }
    }

    Component {
        id: signInRow
        ColumnLayout {
            property var row: ({})
            property int index
            spacing: 8

            Label {
                text: menu.texts.signInTitle
                textFormat: Text.PlainText
                font.bold: true
            }
            RowLayout {
                visible: menu.signIn.statusText !== undefined
                spacing: 6
                Rectangle {
                    implicitWidth: 8
                    implicitHeight: 8
                    radius: 4
                    color: root.tint(menu.signIn.statusIcon ? menu.signIn.statusIcon.tint : "")
                }
                Label {
                    objectName: "signInStatus"
                    text: menu.signIn.statusText || ""
                    textFormat: Text.PlainText
                    color: palette.placeholderText
                }
            }
            Label {
                objectName: "confirmation"
                text: menu.signIn.confirmation
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                visible: text !== ""
                Layout.fillWidth: true
            }
            Button {
                objectName: "googleButton"
                text: menu.texts.google
                enabled: menu.signIn.googleEnabled
                Layout.fillWidth: true
                onClicked: menu.continueWithGoogle()
            }
            RowLayout {
                Layout.fillWidth: true
                Rectangle { height: 1; color: palette.mid; Layout.fillWidth: true }
                Label { text: menu.texts.or; textFormat: Text.PlainText; color: palette.placeholderText }
                Rectangle { height: 1; color: palette.mid; Layout.fillWidth: true }
            }
            TextField {
                id: email
                objectName: "emailField"
                placeholderText: menu.texts.emailPlaceholder
                Accessible.name: menu.texts.emailName
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                text: menu.signIn.email
                // Opening the panel to sign in puts the cursor where the typing starts.
                focus: true
                Layout.fillWidth: true
                onTextEdited: menu.setEmail(text)
                Keys.onReturnPressed: password.forceActiveFocus()
                Keys.onEnterPressed: password.forceActiveFocus()
            }
            TextField {
                id: password
                objectName: "passwordField"
                placeholderText: menu.texts.passwordPlaceholder
                Accessible.name: menu.texts.passwordName
                echoMode: TextInput.Password
                text: menu.signIn.password
                Layout.fillWidth: true
                onTextEdited: menu.setPassword(text)
                Keys.onReturnPressed: menu.submit("signIn")
                Keys.onEnterPressed: menu.submit("signIn")
            }
            RowLayout {
                Layout.fillWidth: true
                Button {
                    objectName: "signUpButton"
                    text: menu.texts.signUp
                    enabled: menu.signIn.canSubmit
                    Layout.fillWidth: true
                    onClicked: menu.submit("signUp")
                }
                Button {
                    objectName: "signInButton"
                    text: menu.texts.signIn
                    enabled: menu.signIn.canSubmit
                    highlighted: true
                    Layout.fillWidth: true
                    onClicked: menu.submit("signIn")
                }
            }
            Label {
                objectName: "signInError"
                text: menu.signIn.error
                textFormat: Text.PlainText
                color: root.red
                wrapMode: Text.Wrap
                visible: text !== ""
                Layout.fillWidth: true
            }
            Flow {
                spacing: 4
                Layout.fillWidth: true
                Label {
                    text: menu.texts.agreement
                    textFormat: Text.PlainText
                    color: palette.placeholderText
                    font.pointSize: Qt.application.font.pointSize * 0.85
                }
                LinkButton {
                    text: menu.texts.terms
                    font.pointSize: Qt.application.font.pointSize * 0.85
                    onClicked: menu.openLink(menu.signIn.termsURL)
                }
                Label {
                    text: menu.texts.and
                    textFormat: Text.PlainText
                    color: palette.placeholderText
                    font.pointSize: Qt.application.font.pointSize * 0.85
                }
                LinkButton {
                    text: menu.texts.privacy
                    font.pointSize: Qt.application.font.pointSize * 0.85
                    onClicked: menu.openLink(menu.signIn.privacyURL)
                }
            }
        }
    }
}
