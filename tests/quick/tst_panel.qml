import QtQuick
import QtTest
import Talvo
import TalvoTest
import "Find.js" as Find

TestCase {
    name: "MenuPanel"
    width: 320
    height: 640
    when: windowShown
    // A test case is hidden by default, and so would be every window made in it.
    visible: true

    Component { id: panel; MenuPanel {} }

    function type(text) {
        for (const character of text) {
            keyClick(character)
        }
    }

    function test_theSignInFormTakesTheKeyboardAndItsButtonsFollowTheFields() {
        World.signIn("")
        const view = createTemporaryObject(panel, this)
        const email = findChild(view, "emailField")
        const password = findChild(view, "passwordField")
        const signIn = findChild(view, "signInButton")
        tryVerify(() => email.activeFocus, 2000, "the e-mail field has the keyboard")
        verify(!signIn.enabled)
        type("ana@example.com")
        compare(PanelModel.signIn.email, "ana@example.com")
        keyClick(Qt.Key_Return)
        verify(password.activeFocus, "Return moves on to the password")
        type("secret1")
        verify(signIn.enabled)
        compare(email.Accessible.name, PanelModel.texts.emailName)
    }

    function test_aStatusIsWrittenInItsOwnColour() {
        World.signUp("ana@example.com")
        const view = createTemporaryObject(panel, this)
        const status = findChild(view, "signInStatus")
        tryCompare(status, "text", "Check your inbox")
        compare(status.color, PanelModel.signIn.statusColor)
        verify(status.color.r > 0.8 && status.color.b < 0.3, "the warning colour: " + status.color)
        World.signIn("")
    }

    function test_aPermissionRowIsUpdatedInPlaceAndNamesWhatItGrants() {
        World.signIn("ana@example.com")
        World.grantMicrophone(false)
        const view = createTemporaryObject(panel, this)
        tryVerify(() => Find.all(view, "grantButton").length > 0)
        const microphone = Find.all(view, "grantButton").filter(b => b.visible)[0]
        compare(microphone.Accessible.name, "Grant Microphone")
        const marks = Find.all(view, "statusMark")
        compare(findChild(marks[0], "glyph").text, "!")
        compare(marks[0].Accessible.name, "Not granted")

        World.grantMicrophone(true)
        verify(!microphone.visible, "the same button, hidden once granted")
        compare(findChild(marks[0], "glyph").text, "✓")
        compare(marks[0].Accessible.name, "Granted")
    }
}
