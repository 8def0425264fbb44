import QtQuick
import QtTest
import Talvo
import TalvoTest
import "Find.js" as Find

TestCase {
    name: "Settings"
    width: 520
    height: 480
    when: windowShown
    // A test case is hidden by default, and so would be every window made in it.
    visible: true

    Component { id: settings; Settings {} }

    function nextTab() {
        keyClick(Qt.Key_Tab, Qt.ControlModifier)
    }

    function test_ctrlTabLandsOnTheFirstControlOfEachTab() {
        World.signInToSettings(true)
        const view = createTemporaryObject(settings, this)
        nextTab()
        verify(findChild(view, "exportButton").activeFocus, "Account: the export")
        nextTab()
        verify(findChild(view, "startAtLogin").activeFocus, "General: start at login")
        nextTab()
        verify(findChild(view, "addWord").activeFocus, "Vocabulary: Add word")
        nextTab()
        verify(findChild(view, "addShortcut").activeFocus, "Shortcuts: Add")

        World.signInToSettings(false)
        nextTab()
        verify(findChild(view, "accountTab").activeFocus, "signed out, the tab itself")
    }

    function test_theEditorsSaveAndTheRowsButtonsFollowTheModel() {
        World.signInToSettings(true)
        const view = createTemporaryObject(settings, this)
        findChild(view, "addShortcut").clicked()
        const save = findChild(view, "editorSave")
        tryVerify(() => save.visible)
        verify(!save.enabled)
        findChild(view, "editorName").forceActiveFocus()
        for (const character of "Polite") {
            keyClick(character)
        }
        const prompt = findChild(view, "editorPrompt")
        prompt.forceActiveFocus()
        for (const character of "Be kind") {
            keyClick(character)
        }
        verify(save.enabled)
        save.clicked()
        tryVerify(() => !save.visible)
        tryVerify(() => Find.all(view, "editButton").length === 1)
        compare(Find.all(view, "editButton")[0].Accessible.name, "Edit Polite")
        compare(Find.all(view, "deleteButton")[0].Accessible.name, "Delete Polite")
    }

    function test_aRefusedLetterIsExplainedInsideTheSheet() {
        World.signInToSettings(true)
        const view = createTemporaryObject(settings, this)
        findChild(view, "addShortcut").clicked()
        const save = findChild(view, "editorSave")
        tryVerify(() => save.visible)
        compare(SettingsModel.setLetter("\u00E9"), "")
        const notice = findChild(view, "editorLetterNotice")
        tryVerify(() => notice.visible)
        compare(notice.text, "\u201C\u00E9\u201D can\u2019t be a shortcut key. Use a letter from a to z or a digit.")
        const sheet = findChild(view, "shortcutEditor")
        const bottom = save.mapToItem(sheet.contentItem, 0, save.height).y
        verify(bottom <= sheet.contentItem.height, "Save stays inside the sheet: " + bottom)
        SettingsModel.cancelEditor()
    }

    function test_aShorterRetentionThatDeletesAsksFirstAndCancelKeepsIt() {
        World.clearHistory()
        World.addToHistory("send the quarterly report", false)
        World.addToHistory("call the dentist", false)
        const view = createTemporaryObject(settings, this)
        const box = findChild(view, "retention")
        const kept = box.currentIndex
        const question = findChild(view, "retentionQuestion")

        // As a user's choice does: the box moves, then says so.
        const choose = (index) => { box.currentIndex = index; box.activated(index) }
        choose(0)  // Off
        tryVerify(() => question.opened)
        compare(question.title, "Turn the history off?")
        findChild(view, "retentionCancel").clicked()
        tryVerify(() => !question.visible)
        compare(World.historyCount(), 2, "nothing deleted")
        compare(box.currentIndex, kept, "the box shows what is kept")

        choose(0)
        tryVerify(() => question.opened)
        findChild(view, "retentionConfirm").clicked()
        tryVerify(() => !question.visible)
        compare(World.historyCount(), 0)
        compare(box.currentIndex, 0)

        // Nothing to delete: applied without a question.
        choose(kept)
        compare(SettingsModel.general.retention, kept)
        verify(!question.visible)
    }

    function test_spokenPunctuationIsTurnedOnAndOffByKeyboard() {
        const view = createTemporaryObject(settings, this)
        const box = findChild(view, "spokenPunctuation")
        box.forceActiveFocus()
        keyClick(Qt.Key_Space)
        verify(World.spokenPunctuation, "chosen")
        tryVerify(() => SettingsModel.general.spokenPunctuation && box.checked)
        keyClick(Qt.Key_Space)
        verify(!World.spokenPunctuation)
        tryVerify(() => !box.checked)
    }

    function test_theVocabularyTabAddsEditsRemovesAndImportsOnlyACleanFile() {
        World.signInToSettings(true)
        const view = createTemporaryObject(settings, this)
        nextTab(); nextTab(); nextTab()
        const addWord = findChild(view, "addWord")
        verify(addWord.activeFocus, "Vocabulary: Add word")
        addWord.clicked()
        const save = findChild(view, "vocabularySave")
        tryVerify(() => save.visible)
        verify(!save.enabled, "nothing typed yet")
        findChild(view, "vocabularyPhrase").forceActiveFocus()
        for (const character of "Maria") {
            keyClick(character)
        }
        keyClick(Qt.Key_Return)
        tryVerify(() => !save.visible)
        World.settle()
        compare(World.vocabularyCount(), 1)
        tryCompare(findChild(view, "wordRows"), "count", 1)

        findChild(view, "addReplacement").clicked()
        tryVerify(() => save.visible)
        findChild(view, "vocabularyPhrase").forceActiveFocus()
        for (const character of "talvo") {
            keyClick(character)
        }
        findChild(view, "vocabularyTo").forceActiveFocus()
        for (const character of "Talvo") {
            keyClick(character)
        }
        save.clicked()
        World.settle()
        tryCompare(findChild(view, "replacementRows"), "count", 1)
        tryVerify(() => Find.all(view, "vocabularyDelete").length === 2)
        compare(Find.all(view, "vocabularyDelete")[1].Accessible.name, "Delete talvo")

        // A file with a bad line: nothing of it is taken, and the line is named.
        World.vocabularyFile = "Kubernetes\n => nothing before\n"
        findChild(view, "vocabularyImport").clicked()
        World.settle()
        const error = findChild(view, "vocabularyFileError")
        tryCompare(error, "text", "Line 2: there is nothing before “=>”.")
        compare(World.vocabularyCount(), 2)
        World.vocabularyFile = "Kubernetes\nnew paragraph => \\n\\n\n"
        findChild(view, "vocabularyImport").clicked()
        World.settle()
        tryCompare(error, "visible", false)
        compare(World.vocabularyCount(), 4)

        Find.all(view, "vocabularyDelete")[0].clicked()
        World.settle()
        compare(World.vocabularyCount(), 3)

        // An entry being edited goes with the account it came from.
        findChild(view, "addWord").clicked()
        tryVerify(() => save.visible)
        World.signInToSettings(false)
        tryVerify(() => !save.visible)
    }
}
