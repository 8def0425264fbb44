// The menu panel. Its rows, texts and states come from `PanelModel` (the core's models); this
// file only lays them out, one part per kind of row.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvo

Rectangle {
    id: root
    width: PanelModel.texts.width
    height: content.implicitHeight + 2 * PanelModel.texts.padding
    color: palette.window
    border.color: palette.mid

    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.WindowShortcut
        onActivated: PanelModel.activateShortcut("Ctrl+Q")
    }
    Shortcut {
        sequence: "Ctrl+,"
        context: Qt.WindowShortcut
        onActivated: PanelModel.activateShortcut("Ctrl+,")
    }

    // A row of the model's, with the part that lays out its kind loaded inside.
    component MenuRowLoader: Loader {
        id: rowLoader
        required property int index
        required property string kind
        required property string label
        required property string detail
        required property bool markShown
        required property string markGlyph
        required property color markColor
        required property string markName
        required property string actionLabel
        required property string actionName
        required property bool hasAction
        required property bool available
        required property string shortcut
        sourceComponent: {
            switch (kind) {
            case "progress": return progressRow
            case "signInPanel": return signInRow
            case "account": return accountRow
            case "dictation": return dictationRow
            case "permission": return permissionRow
            case "link": return linkRow
            case "command": return commandRow
            case "divider": return dividerRow
            case "recent": return recentRow
            default: return footerRow
            }
        }
        onLoaded: item.row = rowLoader

        Component {
            id: progressRow
            Item {
                id: progressItem
                property MenuRowLoader row
                implicitHeight: 60
                BusyIndicator {
                    anchors.centerIn: parent
                    running: visible
                    Accessible.name: PanelModel.texts.loading
                }
            }
        }

        Component {
            id: accountRow
            RowLayout {
                id: accountItem
                property MenuRowLoader row
                spacing: 8
                Image {
                    source: "qrc:/talvo/resources/images/TalvoMascot.svg"
                    sourceSize.width: 22
                    sourceSize.height: 22
                    Layout.preferredWidth: 22
                    Layout.preferredHeight: 22
                }
                ColumnLayout {
                    spacing: 0
                    Layout.fillWidth: true
                    Label {
                        objectName: "accountName"
                        text: accountItem.row.label
                        textFormat: Text.PlainText
                        elide: Text.ElideNone
                        Layout.fillWidth: true
                    }
                    Label {
                        text: accountItem.row.detail
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                        font.pointSize: Application.font.pointSize * 0.85
                        visible: text !== ""
                    }
                }
                LinkButton {
                    objectName: "signOutButton"
                    text: accountItem.row.actionLabel
                    visible: accountItem.row.hasAction
                    onClicked: PanelModel.activate(accountItem.row.index)
                }
            }
        }

        Component {
            id: dictationRow
            ColumnLayout {
                id: dictationItem
                property MenuRowLoader row
                spacing: 0
                Label {
                    objectName: "dictationHint"
                    text: dictationItem.row.label
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "dictationStatus"
                    text: dictationItem.row.detail
                    textFormat: Text.PlainText
                    color: palette.placeholderText
                    font.pointSize: Application.font.pointSize * 0.85
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }

        Component {
            id: permissionRow
            RowLayout {
                id: permissionItem
                property MenuRowLoader row
                spacing: 6
                StatusMark {
                    objectName: "statusMark"
                    glyph: permissionItem.row.markGlyph
                    spokenName: permissionItem.row.markName
                    color: permissionItem.row.markColor
                    visible: permissionItem.row.markShown
                }
                ColumnLayout {
                    spacing: 0
                    Layout.fillWidth: true
                    Label {
                        text: permissionItem.row.label
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "permissionDetail"
                        text: permissionItem.row.detail
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                        font.pointSize: Application.font.pointSize * 0.85
                        visible: text !== ""
                        Layout.fillWidth: true
                    }
                }
                LinkButton {
                    objectName: "grantButton"
                    text: permissionItem.row.actionLabel
                    visible: permissionItem.row.hasAction
                    Accessible.name: permissionItem.row.actionName
                    onClicked: PanelModel.activate(permissionItem.row.index)
                }
            }
        }

        // One of the last dictations: its words on one line, when it was under them, and Copy.
        Component {
            id: recentRow
            RowLayout {
                id: recentItem
                property MenuRowLoader row
                spacing: 6
                ColumnLayout {
                    spacing: 0
                    Layout.fillWidth: true
                    Label {
                        objectName: "recentText"
                        // The user's words: plain text, never markup.
                        text: recentItem.row.label
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        Layout.fillWidth: true
                    }
                    Label {
                        text: recentItem.row.detail
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                        font.pointSize: Application.font.pointSize * 0.85
                        Layout.fillWidth: true
                    }
                }
                LinkButton {
                    objectName: "copyRecent"
                    text: recentItem.row.actionLabel
                    visible: recentItem.row.hasAction
                    Accessible.name: recentItem.row.actionName
                    onClicked: PanelModel.activate(recentItem.row.index)
                }
            }
        }

        Component {
            id: linkRow
            Item {
                id: linkItem
                property MenuRowLoader row
                implicitHeight: linkButton.implicitHeight + 2
                LinkButton {
                    id: linkButton
                    y: 2
                    text: linkItem.row.label
                    onClicked: PanelModel.activate(linkItem.row.index)
                }
            }
        }

        Component {
            id: commandRow
            ItemDelegate {
                id: commandItem
                property MenuRowLoader row
                objectName: commandItem.row ? "command:" + commandItem.row.label : ""
                text: commandItem.row.label
                enabled: commandItem.row.available
                padding: 4
                Accessible.name: commandItem.row.label
                // Menu rows are reached with Tab like every other control, and Enter works on them.
                focusPolicy: Qt.StrongFocus
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                background: Rectangle {
                    color: commandItem.down ? Qt.darker(palette.window, 1.15)
                         : commandItem.hovered || commandItem.visualFocus ? Qt.darker(palette.window, 1.07)
                         : "transparent"
                    radius: 4
                }
                contentItem: RowLayout {
                    Label {
                        text: commandItem.row.label
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                    }
                    Label {
                        text: commandItem.row.shortcut
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                        visible: text !== ""
                    }
                }
                onClicked: PanelModel.activate(commandItem.row.index)
            }
        }

        Component {
            id: dividerRow
            Rectangle {
                id: dividerItem
                property MenuRowLoader row
                implicitHeight: 1
                color: palette.mid
            }
        }

        Component {
            id: footerRow
            ColumnLayout {
                id: footerItem
                property MenuRowLoader row
                spacing: 2
                Label {
                    objectName: "footer"
                    text: footerItem.row.label
                    textFormat: Text.PlainText
                    color: palette.placeholderText
                    font.pointSize: Application.font.pointSize * 0.85
                    Layout.alignment: Qt.AlignHCenter
                }
                LinkButton {
                    text: footerItem.row.actionLabel
                    visible: footerItem.row.hasAction
                    font.pointSize: Application.font.pointSize * 0.85
                    Layout.alignment: Qt.AlignHCenter
                    onClicked: PanelModel.activate(footerItem.row.index)
                }
            }
        }

        Component {
            id: signInRow
            ColumnLayout {
                id: signInItem
                property MenuRowLoader row
                spacing: 8

                Label {
                    text: PanelModel.texts.signInTitle
                    textFormat: Text.PlainText
                    font.bold: true
                }
                RowLayout {
                    visible: PanelModel.signIn.statusShown
                    spacing: 6
                    Rectangle {
                        implicitWidth: 8
                        implicitHeight: 8
                        radius: 4
                        color: PanelModel.signIn.statusColor
                    }
                    Label {
                        objectName: "signInStatus"
                        text: PanelModel.signIn.statusText
                        textFormat: Text.PlainText
                        color: PanelModel.signIn.statusColor
                    }
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "cancelWebSignIn"
                        text: PanelModel.texts.cancel
                        visible: PanelModel.signIn.canCancelWebSignIn
                        // The button goes with the wait: the keyboard goes back to the one that
                        // started it.
                        onClicked: {
                            PanelModel.cancelWebSignIn()
                            googleButton.forceActiveFocus()
                        }
                    }
                }
                Label {
                    objectName: "confirmation"
                    text: PanelModel.signIn.confirmation
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    visible: text !== ""
                    Layout.fillWidth: true
                }
                Button {
                    id: googleButton
                    objectName: "googleButton"
                    text: PanelModel.texts.google
                    enabled: PanelModel.signIn.googleEnabled
                    Layout.fillWidth: true
                    onClicked: PanelModel.continueWithGoogle()
                }
                RowLayout {
                    Layout.fillWidth: true
                    Rectangle { height: 1; color: palette.mid; Layout.fillWidth: true }
                    Label { text: PanelModel.texts.orText; textFormat: Text.PlainText; color: palette.placeholderText }
                    Rectangle { height: 1; color: palette.mid; Layout.fillWidth: true }
                }
                TextField {
                    id: email
                    objectName: "emailField"
                    placeholderText: PanelModel.texts.emailPlaceholder
                    Accessible.name: PanelModel.texts.emailName
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    text: PanelModel.signIn.email
                    // Opening the panel to sign in puts the cursor where the typing starts.
                    focus: true
                    Layout.fillWidth: true
                    onTextEdited: PanelModel.setEmail(text)
                    Keys.onReturnPressed: password.forceActiveFocus()
                    Keys.onEnterPressed: password.forceActiveFocus()
                }
                TextField {
                    id: password
                    objectName: "passwordField"
                    placeholderText: PanelModel.texts.passwordPlaceholder
                    Accessible.name: PanelModel.texts.passwordName
                    echoMode: TextInput.Password
                    text: PanelModel.signIn.password
                    Layout.fillWidth: true
                    onTextEdited: PanelModel.setPassword(text)
                    Keys.onReturnPressed: PanelModel.submit("signIn")
                    Keys.onEnterPressed: PanelModel.submit("signIn")
                }
                RowLayout {
                    Layout.fillWidth: true
                    Button {
                        objectName: "signUpButton"
                        text: PanelModel.texts.signUp
                        enabled: PanelModel.signIn.canSubmit
                        Layout.fillWidth: true
                        onClicked: PanelModel.submit("signUp")
                    }
                    Button {
                        objectName: "signInButton"
                        text: PanelModel.texts.signIn
                        enabled: PanelModel.signIn.canSubmit
                        highlighted: true
                        Layout.fillWidth: true
                        onClicked: PanelModel.submit("signIn")
                    }
                }
                Label {
                    objectName: "signInError"
                    text: PanelModel.signIn.error
                    textFormat: Text.PlainText
                    color: Theme.failure
                    wrapMode: Text.Wrap
                    visible: text !== ""
                    Layout.fillWidth: true
                }
                Flow {
                    spacing: 4
                    Layout.fillWidth: true
                    Label {
                        text: PanelModel.texts.agreement
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                        font.pointSize: Application.font.pointSize * 0.85
                    }
                    LinkButton {
                        text: PanelModel.texts.terms
                        font.pointSize: Application.font.pointSize * 0.85
                        onClicked: PanelModel.openLink(PanelModel.signIn.termsURL)
                    }
                    Label {
                        text: PanelModel.texts.andText
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                        font.pointSize: Application.font.pointSize * 0.85
                    }
                    LinkButton {
                        text: PanelModel.texts.privacy
                        font.pointSize: Application.font.pointSize * 0.85
                        onClicked: PanelModel.openLink(PanelModel.signIn.privacyURL)
                    }
                }
            }
        }
    }

    // A symbol of our own: a tinted disc with a check or an exclamation mark.
    component StatusMark: Rectangle {
        id: mark
        property string glyph
        property string spokenName
        // Implicit, not set, so the rows' layouts keep the size on every pass.
        implicitWidth: 14
        implicitHeight: 14
        radius: 7
        Accessible.role: Accessible.StaticText
        Accessible.name: mark.spokenName
        Accessible.ignored: mark.spokenName === ""
        Label {
            objectName: "glyph"
            Accessible.ignored: true
            anchors.centerIn: parent
            text: mark.glyph
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 10
            font.bold: true
        }
    }

    ColumnLayout {
        id: content
        x: PanelModel.texts.padding
        y: PanelModel.texts.padding
        width: root.width - 2 * PanelModel.texts.padding
        spacing: 8

        Repeater {
            model: PanelModel.rows
            delegate: MenuRowLoader {
                Layout.fillWidth: true
                // The sign-in form takes the keyboard when the panel opens.
                focus: kind === "signInPanel"
            }
        }
    }
}
