import QtQuick
import QtTest
import Talvo
import TalvoTest

TestCase {
    name: "HUD"
    width: 400
    height: 140
    when: windowShown
    // A test case is hidden by default, and so would be every window made in it.
    visible: true

    Component { id: hud; HUD {} }

    function test_eachLayoutBindsItsOwnPartsOfTheModel() {
        const view = createTemporaryObject(hud, this)
        World.showHUD("listening")
        verify(HUDModel.recording)
        const pill = findChild(view, "pill")
        const message = findChild(view, "messagePill")
        verify(pill.visible)
        verify(!message.visible)
        compare(findChild(view, "title").text, HUDModel.title)
        compare(pill.color, HUDModel.pillColor)

        World.showHUD("The server did not answer")
        verify(!pill.visible)
        verify(message.visible)
        compare(findChild(view, "messageTitle").text, HUDModel.title)
        compare(findChild(view, "messageSubtitle").text, "The server did not answer")
        // The symbol the model names is the one drawn.
        verify(HUDModel.hasIcon)
        compare(findChild(view, "symbolImage").source, HUDModel.iconSource)
        tryCompare(message, "color", HUDModel.pillColor)
    }
}
