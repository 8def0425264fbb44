import QtQuick
import QtTest
import Talvo
import TalvoTest
import "Find.js" as Find

TestCase {
    name: "Onboarding"
    width: 480
    height: 640
    when: windowShown
    // A test case is hidden by default, and so would be every window made in it.
    visible: true

    Component { id: onboarding; Onboarding {} }

    function test_theFieldKeepsTheKeyboardWhileEveryKeyUpdatesTheCards() {
        World.signIn("")
        const view = createTemporaryObject(onboarding, this)
        const email = findChild(view, "onboardingEmail")
        email.forceActiveFocus()
        for (const character of "ana@x.io") {
            keyClick(character)
        }
        verify(email.activeFocus)
        compare(email.text, "ana@x.io")
        compare(findChild(view, "onboardingEmail"), email, "the card was not rebuilt")
        compare(OnboardingModel.email, "ana@x.io")
    }

    function test_aDoneStepSaysSoAndShowsOnlyItsOwnButtons() {
        World.signIn("ana@example.com")
        const view = createTemporaryObject(onboarding, this)
        const card = findChild(view, "card1")
        verify(card)
        verify(!findChild(view, "onboardingGoogle").visible)
        const done = Find.all(card, "doneMark")[0]
        verify(done.visible)
        compare(done.Accessible.name, OnboardingModel.texts.doneName)
        compare(done.text, OnboardingModel.texts.doneGlyph)
        verify(findChild(card, "signOutButton").visible)

        World.signIn("")
        verify(!done.visible)
        verify(findChild(view, "onboardingGoogle").visible)
    }

    function test_whatToCopyShowsUntilTheKeysAreHeardAndTheCardShrinksAfter() {
        World.signIn("ana@example.com")
        World.setUpKeys("bindsym --no-repeat Control+Alt_L nop talvo-press", false)
        const view = createTemporaryObject(onboarding, this)
        const card = findChild(view, "card4")
        const snippet = findChild(card, "keysSnippet")
        verify(snippet.visible)
        compare(snippet.text, "bindsym --no-repeat Control+Alt_L nop talvo-press")
        const copy = findChild(card, "copySnippet")
        verify(copy.visible)
        copy.clicked()
        compare(World.copied, "bindsym --no-repeat Control+Alt_L nop talvo-press")
        const tall = card.height

        World.setUpKeys("bindsym --no-repeat Control+Alt_L nop talvo-press", true)
        verify(!snippet.visible)
        verify(!findChild(card, "copySnippet").visible)
        tryVerify(() => card.height < tall - 40, 1000, "the done card keeps no room for them")
        World.setUpKeys("", false)
    }
}
