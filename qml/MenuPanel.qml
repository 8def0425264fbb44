// The menu panel. Its rows, texts and states come from `menu` (the core's models); this file only
// lays them out, one delegate per kind of row.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvo

Rectangle {
    id: root
    width: root.menu.texts.width
    height: content.implicitHeight + 2 * root.menu.texts.padding
    color: palette.window
    border.color: palette.mid

    required property MenuPanelBridge menu
    required property QtAppearance theme

    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.WindowShortcut
        onActivated: root.menu.activateShortcut("Ctrl+Q")
    }
    Shortcut {
        sequence: "Ctrl+,"
        context: Qt.WindowShortcut
        onActivated: root.menu.activateShortcut("Ctrl+,")
    }

    // A row of the model's, with the part that lays out its kind loaded inside.
    component MenuRowLoader: Loader {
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
    }

    // A symbol of our own: a tinted disc with a check or an exclamation mark.
    component StatusMark: Rectangle {
        property string glyph
        property string spokenName
        // Implicit, not set, so the rows' layouts keep the size on every pass.
        implicitWidth: 14
        implicitHeight: 14
        radius: 7
        Accessible.role: Accessible.StaticText
        Accessible.name: spokenName
        Accessible.ignored: spokenName === ""
        Label {
            Accessible.ignored: true
            anchors.centerIn: parent
            text: parent.glyph
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 10
            font.bold: true
        }
    }

    ColumnLayout {
        id: content
        x: root.menu.texts.padding
        y: root.menu.texts.padding
        width: root.width - 2 * root.menu.texts.padding
        spacing: 8

        Repeater {
            model: root.menu.rows
            delegate: MenuRowLoader {
                id: rowLoader
                Layout.fillWidth: true
                // The sign-in form takes the keyboard when the panel opens.
                focus: kind === "signInPanel"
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
                    default: return footerRow
                    }
                }
                onLoaded: item.row = rowLoader
            }
        }
    }

    Component {
        id: progressRow
        Item {
            property MenuRowLoader row
            implicitHeight: 60
            BusyIndicator {
                anchors.centerIn: parent
                running: visible
                Accessible.name: root.menu.texts.loading
            }
        }
    }

    Component {
        id: accountRow
        RowLayout {
            property MenuRowLoader row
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
                onClicked: root.menu.activate(row.index)
            }
        }
    }

    Component {
        id: dictationRow
        ColumnLayout {
            property MenuRowLoader row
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
            property MenuRowLoader row
            spacing: 6
            StatusMark {
                glyph: row.markGlyph
                spokenName: row.markName
                color: row.markColor
                visible: row.markShown
            }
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
                text: row.actionLabel
                visible: row.hasAction
                Accessible.name: row.actionName
                onClicked: root.menu.activate(row.index)
            }
        }
    }

    Component {
        id: linkRow
        Item {
            property MenuRowLoader row
            implicitHeight: linkButton.implicitHeight + 2
            LinkButton {
                id: linkButton
                y: 2
                text: row.label
                onClicked: root.menu.activate(row.index)
            }
        }
    }

    Component {
        id: commandRow
        ItemDelegate {
            property MenuRowLoader row
            objectName: "command:" + row.label
            text: row.label
            enabled: row.available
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
            onClicked: root.menu.activate(row.index)
        }
    }

    Component {
        id: dividerRow
        Rectangle {
            property MenuRowLoader row
            implicitHeight: 1
            color: palette.mid
        }
    }

    Component {
        id: footerRow
        ColumnLayout {
            property MenuRowLoader row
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
                onClicked: root.menu.activate(row.index)
            }
        }
    }

    Component {
        id: signInRow
        ColumnLayout {
            property MenuRowLoader row
            spacing: 8

            Label {
                text: root.menu.texts.signInTitle
                textFormat: Text.PlainText
                font.bold: true
            }
            RowLayout {
                visible: root.menu.signIn.statusShown
                spacing: 6
                Rectangle {
                    implicitWidth: 8
                    implicitHeight: 8
                    radius: 4
                    color: root.menu.signIn.statusColor
                }
                Label {
                    objectName: "signInStatus"
                    text: root.menu.signIn.statusText
                    textFormat: Text.PlainText
                    color: palette.placeholderText
                }
            }
            Label {
                objectName: "confirmation"
                text: root.menu.signIn.confirmation
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                visible: text !== ""
                Layout.fillWidth: true
            }
            Button {
                objectName: "googleButton"
                text: root.menu.texts.google
                enabled: root.menu.signIn.googleEnabled
                Layout.fillWidth: true
                onClicked: root.menu.continueWithGoogle()
            }
            RowLayout {
                Layout.fillWidth: true
                Rectangle { height: 1; color: palette.mid; Layout.fillWidth: true }
                Label { text: root.menu.texts.or; textFormat: Text.PlainText; color: palette.placeholderText }
                Rectangle { height: 1; color: palette.mid; Layout.fillWidth: true }
            }
            TextField {
                id: email
                objectName: "emailField"
                placeholderText: root.menu.texts.emailPlaceholder
                Accessible.name: root.menu.texts.emailName
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                text: root.menu.signIn.email
                // Opening the panel to sign in puts the cursor where the typing starts.
                focus: true
                Layout.fillWidth: true
                onTextEdited: root.menu.setEmail(text)
                Keys.onReturnPressed: password.forceActiveFocus()
                Keys.onEnterPressed: password.forceActiveFocus()
            }
            TextField {
                id: password
                objectName: "passwordField"
                placeholderText: root.menu.texts.passwordPlaceholder
                Accessible.name: root.menu.texts.passwordName
                echoMode: TextInput.Password
                text: root.menu.signIn.password
                Layout.fillWidth: true
                onTextEdited: root.menu.setPassword(text)
                Keys.onReturnPressed: root.menu.submit("signIn")
                Keys.onEnterPressed: root.menu.submit("signIn")
            }
            RowLayout {
                Layout.fillWidth: true
                Button {
                    objectName: "signUpButton"
                    text: root.menu.texts.signUp
                    enabled: root.menu.signIn.canSubmit
                    Layout.fillWidth: true
                    onClicked: root.menu.submit("signUp")
                }
                Button {
                    objectName: "signInButton"
                    text: root.menu.texts.signIn
                    enabled: root.menu.signIn.canSubmit
                    highlighted: true
                    Layout.fillWidth: true
                    onClicked: root.menu.submit("signIn")
                }
            }
            Label {
                objectName: "signInError"
                text: root.menu.signIn.error
                textFormat: Text.PlainText
                color: root.theme.failure
                wrapMode: Text.Wrap
                visible: text !== ""
                Layout.fillWidth: true
            }
            Flow {
                spacing: 4
                Layout.fillWidth: true
                Label {
                    text: root.menu.texts.agreement
                    textFormat: Text.PlainText
                    color: palette.placeholderText
                    font.pointSize: Qt.application.font.pointSize * 0.85
                }
                LinkButton {
                    text: root.menu.texts.terms
                    font.pointSize: Qt.application.font.pointSize * 0.85
                    onClicked: root.menu.openLink(root.menu.signIn.termsURL)
                }
                Label {
                    text: root.menu.texts.and
                    textFormat: Text.PlainText
                    color: palette.placeholderText
                    font.pointSize: Qt.application.font.pointSize * 0.85
                }
                LinkButton {
                    text: root.menu.texts.privacy
                    font.pointSize: Qt.application.font.pointSize * 0.85
                    onClicked: root.menu.openLink(root.menu.signIn.privacyURL)
                }
            }
        }
    }
}
