// The onboarding window: numbered cards, each with its live state, from `onboarding` (the core's
// model). This file only lays them out.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    id: root
    color: palette.window

    readonly property color green: theme.success
    readonly property color red: theme.failure

    // A button of the model's: its label, whether it may be pressed, and the number to press.
    component ModelButton: Button {
        property var model: ({})
        text: model.label || ""
        enabled: model.enabled === true
        visible: model.label !== undefined
        Accessible.name: text
        onClicked: onboarding.press(model.id)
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
                    sourceSize: Qt.size(48, 48)
                }
                ColumnLayout {
                    spacing: 2
                    Label {
                        text: onboarding.texts.title
                        textFormat: Text.PlainText
                        font.pointSize: Qt.application.font.pointSize * 1.5
                        font.bold: true
                    }
                    Label {
                        text: onboarding.texts.subtitle
                        textFormat: Text.PlainText
                        color: palette.placeholderText
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }

            // By count, not by list: a card whose content changes is updated, not rebuilt, so
            // the field being typed in keeps the keyboard.
            Repeater {
                model: onboarding.cards.length
                delegate: Rectangle {
                    id: card
                    required property int index
                    readonly property var modelData: onboarding.cards[index] || ({})
                    objectName: "card" + modelData.step
                    Layout.fillWidth: true
                    implicitHeight: body.implicitHeight + 28
                    radius: 10
                    color: Qt.lighter(palette.window, 1.04)
                    border.color: modelData.done ? root.green : palette.mid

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
                                color: card.modelData.done ? root.green : palette.highlight
                                Label {
                                    anchors.centerIn: parent
                                    // "STEP n" beside it says the same.
                                    Accessible.ignored: true
                                    text: card.modelData.done ? "✓" : card.modelData.step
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
                                anchors.right: doneMark.left
                                anchors.rightMargin: 10
                                anchors.verticalCenter: parent.verticalCenter
                                Label {
                                    text: card.modelData.stepLabel
                                    textFormat: Text.PlainText
                                    color: palette.placeholderText
                                    font.pointSize: Qt.application.font.pointSize * 0.8
                                }
                                Label {
                                    objectName: "cardTitle"
                                    text: card.modelData.title
                                    textFormat: Text.PlainText
                                    font.bold: true
                                    wrapMode: Text.Wrap
                                    Layout.fillWidth: true
                                }
                            }
                            Label {
                                id: doneMark
                                visible: card.modelData.done
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                width: visible ? implicitWidth : 0
                                text: "✓"
                                Accessible.name: onboarding.texts.doneName
                                textFormat: Text.PlainText
                                color: root.green
                                font.bold: true
                            }
                        }
                        Label {
                            text: card.modelData.caption
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            visible: text !== ""
                            Layout.fillWidth: true
                        }

                        // Step 1 without a session.
                        ColumnLayout {
                            visible: card.modelData.kind === "signInForm"
                            spacing: 8
                            Layout.fillWidth: true
                            Label {
                                text: card.modelData.pendingNote || ""
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                visible: text !== ""
                                Layout.fillWidth: true
                            }
                            RowLayout {
                                visible: card.modelData.resend !== undefined
                                ModelButton { model: card.modelData.resend || ({}) }
                                Label {
                                    text: card.modelData.resendNotice || ""
                                    textFormat: Text.PlainText
                                    color: root.green
                                }
                            }
                            ModelButton {
                                objectName: "onboardingGoogle"
                                model: card.modelData.google || ({})
                                Layout.fillWidth: true
                            }
                            RowLayout {
                                Layout.fillWidth: true
                                Rectangle { height: 1; color: palette.mid; Layout.fillWidth: true }
                                Label {
                                    text: onboarding.texts.or
                                    textFormat: Text.PlainText
                                    color: palette.placeholderText
                                }
                                Rectangle { height: 1; color: palette.mid; Layout.fillWidth: true }
                            }
                            TextField {
                                objectName: "onboardingEmail"
                                placeholderText: onboarding.texts.emailPlaceholder
                                Accessible.name: onboarding.texts.emailName
                                text: onboarding.email
                                Layout.fillWidth: true
                                onTextEdited: onboarding.setEmail(text)
                            }
                            TextField {
                                objectName: "onboardingPassword"
                                placeholderText: onboarding.texts.passwordPlaceholder
                                Accessible.name: onboarding.texts.passwordName
                                echoMode: TextInput.Password
                                text: onboarding.password
                                Layout.fillWidth: true
                                onTextEdited: onboarding.setPassword(text)
                            }
                            RowLayout {
                                Layout.fillWidth: true
                                ModelButton {
                                    model: card.modelData.signUp || ({})
                                    Layout.fillWidth: true
                                }
                                ModelButton {
                                    model: card.modelData.signIn || ({})
                                    highlighted: true
                                    Layout.fillWidth: true
                                }
                            }
                            Label {
                                text: card.modelData.error || ""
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
                                    text: onboarding.texts.agreement
                                    textFormat: Text.PlainText
                                    color: palette.placeholderText
                                }
                                LinkButton {
                                    text: onboarding.texts.terms
                                    onClicked: onboarding.openLink(onboarding.texts.termsURL)
                                }
                                Label {
                                    text: onboarding.texts.and
                                    textFormat: Text.PlainText
                                    color: palette.placeholderText
                                }
                                LinkButton {
                                    text: onboarding.texts.privacy
                                    onClicked: onboarding.openLink(onboarding.texts.privacyURL)
                                }
                            }
                        }

                        // Step 1 with a session.
                        RowLayout {
                            visible: card.modelData.kind === "signedIn"
                            Layout.fillWidth: true
                            Label {
                                text: card.modelData.account || ""
                                textFormat: Text.PlainText
                                elide: Text.ElideMiddle
                                Layout.fillWidth: true
                            }
                            ModelButton { model: card.modelData.signOut || ({}) }
                        }

                        // Steps 2 to 4.
                        ColumnLayout {
                            visible: card.modelData.kind === "permission"
                            spacing: 6
                            Layout.fillWidth: true
                            ModelButton { model: card.modelData.button || ({}) }
                            Label {
                                text: card.modelData.note || ""
                                textFormat: Text.PlainText
                                color: palette.placeholderText
                                wrapMode: Text.Wrap
                                visible: text !== ""
                                Layout.fillWidth: true
                            }
                        }

                        // Step 5.
                        ColumnLayout {
                            visible: card.modelData.kind === "gestures"
                            spacing: 8
                            Layout.fillWidth: true
                            Repeater {
                                model: card.modelData.gestures || []
                                delegate: Label {
                                    required property var modelData
                                    // Our own sentence, escaped span by span in the bridge;
                                    // only the bold tags are markup.
                                    text: "• " + modelData.text
                                    textFormat: Text.StyledText
                                    Accessible.name: Accessible.stripHtml(text)
                                    wrapMode: Text.Wrap
                                    Layout.fillWidth: true
                                }
                            }
                            ModelButton {
                                objectName: "finishButton"
                                model: card.modelData.finish || ({})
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
