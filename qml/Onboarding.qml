// The onboarding window: numbered cards, each with its live state, from `OnboardingModel`
// (the core's model). This file only lays them out.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Talvo

Rectangle {
    id: root
    color: palette.window

    // A button of the model's: its label, whether it may be pressed, and the number to press.
    component ModelButton: Button {
        property onboardingButton button
        text: button.label
        enabled: button.enabled
        visible: button.shown
        Accessible.name: text
        onClicked: OnboardingModel.press(button.id)
    }

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: root.width - 40
            x: 20
            spacing: 14

            Item { implicitHeight: 6 }
            RowLayout {
                spacing: 12
                Image {
                    source: "qrc:/talvo/resources/images/TalvoMascot.svg"
                    sourceSize.width: 48
                    sourceSize.height: 48
                }
                ColumnLayout {
                    spacing: 2
                    Label {
                        text: OnboardingModel.texts.title
                        textFormat: Text.PlainText
                        font.pointSize: Application.font.pointSize * 1.5
                        font.bold: true
                    }
                    Label {
                        text: OnboardingModel.texts.subtitle
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }

            // A card whose content changes is updated in place, not rebuilt, so the field being
            // typed in keeps the keyboard.
            Repeater {
                model: OnboardingModel.cards
                delegate: Rectangle {
                    id: card
                    required property int step
                    required property string stepLabel
                    required property string badgeText
                    required property color badgeColor
                    required property color borderColor
                    required property string title
                    required property string caption
                    required property bool done
                    required property string kind
                    required property onboardingButton google
                    required property string browserWait
                    required property string snippet
                    required property onboardingButton copy
                    required property onboardingButton signUp
                    required property onboardingButton signIn
                    required property string error
                    required property string pendingNote
                    required property onboardingButton resend
                    required property string resendNotice
                    required property string account
                    required property onboardingButton signOut
                    required property onboardingButton button
                    required property string note
                    required property list<string> gestures
                    required property onboardingButton finish
                    objectName: "card" + step
                    Layout.fillWidth: true
                    implicitHeight: body.implicitHeight + 28
                    radius: 10
                    color: Qt.lighter(palette.window, 1.04)
                    border.color: card.borderColor

                    ColumnLayout {
                        id: body
                        x: 14
                        y: 14
                        width: card.width - 28
                        spacing: 8

                        // Anchored, not a row layout: a card whose content changes while the
                        // window opens left a layout's badge and check mark where they were.
                        Item {
                            Layout.fillWidth: true
                            implicitHeight: Math.max(badge.height, titles.implicitHeight)
                            Rectangle {
                                id: badge
                                width: 28
                                height: 28
                                radius: 14
                                anchors.verticalCenter: parent.verticalCenter
                                color: card.badgeColor
                                Label {
                                    anchors.centerIn: parent
                                    // "STEP n" beside it says the same.
                                    Accessible.ignored: true
                                    text: card.badgeText
                                    textFormat: Text.PlainText
                                    color: "white"
                                    font.bold: true
                                }
                            }
                            ColumnLayout {
                                id: titles
                                spacing: 0
                                anchors.left: badge.right
                                anchors.leftMargin: 10
                                anchors.right: card.done ? doneMark.left : parent.right
                                anchors.rightMargin: card.done ? 10 : 0
                                anchors.verticalCenter: parent.verticalCenter
                                Label {
                                    text: card.stepLabel
                                    textFormat: Text.PlainText
                                    color: palette.placeholderText
                                    font.pointSize: Application.font.pointSize * 0.8
                                }
                                Label {
                                    objectName: "cardTitle"
                                    text: card.title
                                    textFormat: Text.PlainText
                                    font.bold: true
                                    wrapMode: Text.Wrap
                                    Layout.fillWidth: true
                                }
                            }
                            Label {
                                id: doneMark
                                objectName: "doneMark"
                                visible: card.done
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                text: OnboardingModel.texts.doneGlyph
                                Accessible.name: OnboardingModel.texts.doneName
                                textFormat: Text.PlainText
                                color: Theme.success
                                font.bold: true
                            }
                        }
                        Label {
                            text: card.caption
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            visible: text !== ""
                            Layout.fillWidth: true
                        }

                        // Step 1 without a session.
                        ColumnLayout {
                            visible: card.kind === "signInForm"
                            spacing: 8
                            Layout.fillWidth: true
                            Label {
                                text: card.pendingNote
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                visible: text !== ""
                                Layout.fillWidth: true
                            }
                            RowLayout {
                                visible: card.resend.shown
                                ModelButton { button: card.resend }
                                Label {
                                    text: card.resendNotice
                                    textFormat: Text.PlainText
                                    color: Theme.success
                                }
                            }
                            Label {
                                objectName: "onboardingBrowserWait"
                                text: card.browserWait
                                textFormat: Text.PlainText
                                visible: text !== ""
                                color: palette.placeholderText
                            }
                            ModelButton {
                                objectName: "onboardingGoogle"
                                button: card.google
                                Layout.fillWidth: true
                            }
                            RowLayout {
                                Layout.fillWidth: true
                                Rectangle { height: 1; color: palette.mid; Layout.fillWidth: true }
                                Label {
                                    text: OnboardingModel.texts.orText
                                    textFormat: Text.PlainText
                                    color: palette.placeholderText
                                }
                                Rectangle { height: 1; color: palette.mid; Layout.fillWidth: true }
                            }
                            TextField {
                                objectName: "onboardingEmail"
                                placeholderText: OnboardingModel.texts.emailPlaceholder
                                Accessible.name: OnboardingModel.texts.emailName
                                text: OnboardingModel.email
                                Layout.fillWidth: true
                                onTextEdited: OnboardingModel.setEmail(text)
                            }
                            TextField {
                                objectName: "onboardingPassword"
                                placeholderText: OnboardingModel.texts.passwordPlaceholder
                                Accessible.name: OnboardingModel.texts.passwordName
                                echoMode: TextInput.Password
                                text: OnboardingModel.password
                                Layout.fillWidth: true
                                onTextEdited: OnboardingModel.setPassword(text)
                            }
                            RowLayout {
                                Layout.fillWidth: true
                                ModelButton {
                                    button: card.signUp
                                    Layout.fillWidth: true
                                }
                                ModelButton {
                                    button: card.signIn
                                    highlighted: true
                                    Layout.fillWidth: true
                                }
                            }
                            Label {
                                text: card.error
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
                                    text: OnboardingModel.texts.agreement
                                    textFormat: Text.PlainText
                                    color: palette.placeholderText
                                }
                                LinkButton {
                                    text: OnboardingModel.texts.terms
                                    onClicked: OnboardingModel.openLink(OnboardingModel.texts.termsURL)
                                }
                                Label {
                                    text: OnboardingModel.texts.andText
                                    textFormat: Text.PlainText
                                    color: palette.placeholderText
                                }
                                LinkButton {
                                    text: OnboardingModel.texts.privacy
                                    onClicked: OnboardingModel.openLink(OnboardingModel.texts.privacyURL)
                                }
                            }
                        }

                        // Step 1 with a session.
                        RowLayout {
                            visible: card.kind === "signedIn"
                            Layout.fillWidth: true
                            Label {
                                text: card.account
                                textFormat: Text.PlainText
                                elide: Text.ElideMiddle
                                Layout.fillWidth: true
                            }
                            ModelButton {
                                objectName: "signOutButton"
                                button: card.signOut
                            }
                        }

                        // Steps 2 to 4. Hidden when it has nothing to show: a layout whose
                        // children all went away keeps the height they had in Qt 6.4.
                        ColumnLayout {
                            visible: card.kind === "permission"
                                     && (card.button.shown || card.note !== "" || card.snippet !== "")
                            spacing: 6
                            Layout.fillWidth: true
                            ModelButton { button: card.button }
                            Label {
                                text: card.note
                                textFormat: Text.PlainText
                                color: palette.placeholderText
                                wrapMode: Text.Wrap
                                visible: text !== ""
                                Layout.fillWidth: true
                            }
                            // What the user copies into the desktop's own set-up: selectable,
                            // in the fixed-width face a configuration file is read in.
                            SnippetBox {
                                objectName: "keysSnippet"
                                text: card.snippet
                                visible: card.snippet !== ""
                                Layout.fillWidth: true
                            }
                            ModelButton {
                                objectName: "copySnippet"
                                button: card.copy
                                Layout.alignment: Qt.AlignRight
                            }
                        }

                        // Step 5.
                        ColumnLayout {
                            visible: card.kind === "gestures"
                            spacing: 8
                            Layout.fillWidth: true
                            Repeater {
                                model: card.gestures
                                delegate: Label {
                                    required property string modelData
                                    // Our own sentence, escaped span by span in the bridge;
                                    // only the bold tags are markup.
                                    text: modelData
                                    textFormat: Text.StyledText
                                    Accessible.name: Accessible.stripHtml(text)
                                    wrapMode: Text.Wrap
                                    Layout.fillWidth: true
                                }
                            }
                            ModelButton {
                                objectName: "finishButton"
                                button: card.finish
                                highlighted: true
                                Layout.alignment: Qt.AlignRight
                            }
                        }
                    }
                }
            }
            Item { implicitHeight: 6 }
        }
    }
}
