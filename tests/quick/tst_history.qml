import QtQuick
import QtTest
import Talvo
import TalvoTest
import "Find.js" as Find

TestCase {
    name: "History"
    width: 560
    height: 560
    when: windowShown
    // A test case is hidden by default, and so would be every window made in it.
    visible: true

    Component { id: history; History {} }

    function type(text) {
        for (const character of text) {
            keyClick(character)
        }
    }

    function test_theKeyboardSearchesAndWorksEachRowsButtons() {
        World.clearHistory()
        World.addToHistory("send the quarterly report", false)
        World.addToHistory("call the dentist tomorrow", false)
        const view = createTemporaryObject(history, this)
        const list = findChild(view, "historyList")
        tryVerify(() => findChild(view, "historySearch").activeFocus, 2000, "the search has the keyboard")
        compare(list.count, 2)

        type("DENTIST")
        tryCompare(list, "count", 1)
        keyClick(Qt.Key_Tab)
        const copy = Find.all(view, "historyCopy")[0]
        verify(copy.activeFocus, "Tab goes to the row's Copy: a pasted row has no Retry")
        keyClick(Qt.Key_Space)
        compare(World.copied, "call the dentist tomorrow")
        keyClick(Qt.Key_Tab)
        keyClick(Qt.Key_Space)
        compare(World.pasted, "call the dentist tomorrow")
        keyClick(Qt.Key_Tab)
        verify(Find.all(view, "historyDelete")[0].activeFocus)
        keyClick(Qt.Key_Space)
        tryCompare(list, "count", 0)
        tryVerify(() => findChild(view, "historyEmpty").visible, 2000,
                  "the empty state stands in for the rows")
    }

    function test_aFailedRowOffersOnlyRetryAndDeleteToTheKeyboard() {
        World.clearHistory()
        World.addToHistory("", true)
        const view = createTemporaryObject(history, this)
        tryVerify(() => findChild(view, "historySearch").activeFocus)
        verify(!Find.all(view, "historyCopy")[0].enabled, "nothing to copy yet")
        keyClick(Qt.Key_Tab)
        verify(Find.all(view, "historyRetry")[0].activeFocus)
        const before = World.retries
        keyClick(Qt.Key_Space)
        World.settle()
        compare(World.retries, before + 1)
        tryVerify(() => Find.all(view, "historyRetryError")[0].text !== "", 2000,
                  "the retry's failure is shown on its row")
        keyClick(Qt.Key_Tab)
        verify(Find.all(view, "historyDelete")[0].activeFocus, "Copy and Paste are skipped")
    }
}
