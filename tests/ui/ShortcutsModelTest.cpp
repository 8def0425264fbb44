/*
 * Tests the shortcuts tab in two layers: first the free functions that turn commands into rows,
 * filter the key and describe the editor, then ShortcutsModel on a real CommandStore over fakes.
 * In the model, a draft lives in the editor until save hands it to the store, and the store passes
 * it on to the account's table. The store's list changes at once, while the table follows when the
 * manual queue runs, so tests check the list first and the table after runUntilIdle. One further
 * test covers where keyboard focus lands in the settings window.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/Log.h"
#include "support/Fakes.h"
#include "support/LocalServer.h"
#include "support/ServiceFakes.h"
#include "ui/ShortcutsModel.h"

namespace talvo::testing {
namespace {

TEST(ShortcutsListTest, CountsAndDescribesEachCommand) {
    const DictationCommand mail{Uuid::random(), "Mail", "Write it as an e-mail", "m"};
    const DictationCommand bare{Uuid::random(), "", "", ""};
    const DictationCommand pair{Uuid::random(), "Pair", "Both", "ab"};
    const DictationCommand accented{Uuid::random(), "Café", "Coffee", "é"};
    struct Case {
        std::vector<DictationCommand> commands;
        std::string countText;
        std::vector<ShortcutRow> rows;
    };
    // The badge is the globe and the upper-cased letter, beyond ASCII too: "é" gives "🌐 É". A
    // command without a letter gets a dash with no globe, and an empty name or prompt gets a
    // placeholder.
    const Case cases[] = {
        {{}, "0 commands", {}},
        {{mail}, "1 command", {{mail.id, "🌐 M", "Mail", "Write it as an e-mail"}}},
        {{bare, pair, accented},
         "3 commands",
         {{bare.id, "—", "Untitled", "No prompt"},
          {pair.id, "🌐 AB", "Pair", "Both"},
          {accented.id, "🌐 É", "Café", "Coffee"}}},
    };
    for (const Case& c : cases) {
        const ShortcutsList list = shortcutsList(c.commands);
        EXPECT_EQ(list.countText, c.countText);
        EXPECT_EQ(list.empty, c.commands.empty()) << c.countText;
        EXPECT_EQ(list.rows, c.rows) << c.countText;
    }
    // Every row's buttons say which shortcut they act on, for a screen reader.
    const ShortcutRow untitled = shortcutsList({bare}).rows.at(0);
    EXPECT_EQ(untitled.editName(), "Edit Untitled");
    EXPECT_EQ(untitled.deleteName(), "Delete Untitled");
    // Where the chord is named above the list, the badge is the letter alone.
    EXPECT_EQ(shortcutsList({mail}, "").rows.at(0).badge, "M");
    EXPECT_EQ(ShortcutsModel::letterLabelFor("Control+Alt"), "Hotkey (Control+Alt + …)");
    // rfind with position 0 can match at the start alone, so this tests how the text begins and
    // leaves the rest of the explanation open.
    EXPECT_EQ(ShortcutsModel::explanationFor("Control+Alt")
                  .rfind("Each shortcut is bound to Control+Alt + a letter. Hold the chord", 0),
              0U);
}

TEST(ShortcutEditorTest, TheLetterFieldKeepsTheLastLetterOrDigitLowerCased) {
    struct Case {
        const char* typed;
        const char* kept;
    };
    // A letter and its combining accent are judged as one character, so in the "bz" row the
    // accented z is dropped whole and b is the last one left. Lower-casing comes before the range
    // test, which is how the Kelvin sign gets through as k.
    const Case cases[] = {
        {"S", "s"},
        {"st", "t"},            // a second letter replaces the first
        {"s!", "s"},            // punctuation after it leaves it
        {"Hello", "o"},         // pasted
        {"a7", "7"},            // digits count
        {"9", "9"},             // the ranges include their ends
        {"!", ""},              // punctuation alone
        {"é", ""},              // an accented letter
        {"e\xCC\x81", ""},      // the same letter typed as e and a combining accent
        {"\xE2\x84\xAA", "k"},  // the Kelvin sign lower-cases to k
        {"bz\xCC\x81", "b"},    // b, then z with a combining accent
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(filteredLetter(c.typed), c.kept) << c.typed;
    }
}

TEST(ShortcutEditorTest, SaveNeedsANameAndAPromptBeyondSpacesAndTabs) {
    struct Case {
        const char* name;
        const char* prompt;
        bool canSave;
        const char* title;
    };
    // The title looks at the name as typed and canSave at the trimmed one. A name of three spaces
    // therefore reads "Edit shortcut" and still cannot be saved.
    const Case cases[] = {
        {"", "Polish", false, "New shortcut"},
        {"   ", "Polish", false, "Edit shortcut"},
        {"\t \xC2\xA0", "Polish", false, "Edit shortcut"},  // a no-break space is a space too
        {"Mail", "", false, "Edit shortcut"},
        {"Mail", " \t ", false, "Edit shortcut"},
        {"Mail", "\n\n", true, "Edit shortcut"},  // line breaks are not trimmed
        {" Mail ", "\tPolish\t", true, "Edit shortcut"},
    };
    for (const Case& c : cases) {
        const ShortcutEditorContent editor =
            shortcutEditorContent({Uuid::random(), c.name, c.prompt, ""});
        EXPECT_EQ(editor.canSave, c.canSave) << "'" << c.name << "' '" << c.prompt << "'";
        EXPECT_EQ(editor.title, c.title) << "'" << c.name << "'";
    }
}

// Signs a user in with two stored commands and lets the first load finish, so a test starts with
// mail and spanish in the list. Member order matters: the store is built from the queue, account,
// table and preferences, and the model from the store, so each must be declared after what it
// uses.
class ShortcutsModelTest : public ::testing::Test {
  protected:
    ShortcutsModelTest() {
        // The rows are in place before the sign-in, so the load that runUntilIdle carries out
        // finds them.
        table.rows = {{mail.id, user, mail.name, mail.prompt, mail.letter, 0},
                      {spanish.id, user, spanish.name, spanish.prompt, spanish.letter, 1}};
        account.signIn(user);
        queue.runUntilIdle();
    }

    const std::vector<DictationCommand>& commands() const { return store.commands().get(); }
    const std::optional<ShortcutEditorContent>& editor() const { return model.editor().get(); }

    const Uuid user = Uuid::random();
    const DictationCommand mail{Uuid::random(), "Mail", "Write it as an e-mail", "m"};
    // Its key "AB" is one the editor's filter would not produce, as typing it would leave "b".
    // That lets a test tell an untouched letter from a filtered one.
    const DictationCommand spanish{Uuid::random(), "Spanish", "Translate to Spanish", "AB"};

    ScopedLogCapture logs;
    ManualMainQueue queue;
    FakeAccount account;
    AccountTable table;
    MemoryPreferences preferences;
    CommandStore store{queue, account, table, preferences};
    ShortcutsModel model{queue, store};
};

TEST_F(ShortcutsModelTest, AddOpensAnEmptyDraftThatOnlySaveAppends) {
    ASSERT_EQ(commands(), (std::vector<DictationCommand>{mail, spanish}));
    model.add();
    ASSERT_TRUE(editor());
    // Copied because cancelling closes the editor and its draft with it.
    const Uuid first = editor()->draft.id;
    EXPECT_EQ(editor()->draft, (DictationCommand{first, "", "", ""}));
    EXPECT_EQ(editor()->title, "New shortcut");
    EXPECT_FALSE(editor()->canSave);
    model.cancel();
    EXPECT_FALSE(editor());
    EXPECT_EQ(commands(), (std::vector<DictationCommand>{mail, spanish}));

    model.add();
    const Uuid id = editor()->draft.id;
    EXPECT_NE(id, first) << "each new command gets an id of its own";
    model.setName("Shout");
    EXPECT_EQ(model.setLetter("S"), "s");
    model.setPrompt(" ");
    // save applies the canSave rule itself. With a blank prompt it keeps the editor open and the
    // list at two commands.
    model.save();
    EXPECT_TRUE(editor()) << "Save is disabled without a prompt";
    EXPECT_EQ(commands().size(), 2U);

    model.setPrompt("Upper-case it");
    EXPECT_EQ(editor()->title, "Edit shortcut");
    model.save();
    EXPECT_FALSE(editor());
    const DictationCommand added{id, "Shout", "Upper-case it", "s"};
    EXPECT_EQ(commands(), (std::vector<DictationCommand>{mail, spanish, added}));
    EXPECT_EQ(model.list().get().countText, "3 commands");
    queue.runUntilIdle();
    ASSERT_TRUE(table.find(id));
    // The stored commands have the orders 0 and 1, so the appended one gets 2.
    EXPECT_EQ(table.find(id)->sortOrder, 2);
}

TEST_F(ShortcutsModelTest, ACharacterThatCannotBeTheKeyIsRefusedWithAReason) {
    struct Case {
        const char* typed;
        const char* kept;
        const char* refused;  // "" when nothing was
    };
    // The editor stays open across all rows, so "st" coming after a refusal also shows that a good
    // letter clears the earlier notice.
    model.add();
    for (const Case& c : {Case{"S", "s", ""}, Case{"s!", "s", "!"}, Case{"\u00E9", "", "\u00E9"},
                          Case{"se\u0301", "s", "e\u0301"}, Case{"st", "t", ""}}) {
        EXPECT_EQ(model.setLetter(c.typed), c.kept) << c.typed;
        EXPECT_EQ(editor()->letterNotice,
                  *c.refused ? letterRefusedNotice(c.refused) : std::string())
            << c.typed;
    }
    EXPECT_EQ(letterRefusedNotice("\u00E9"),
              "\u201C\u00E9\u201D can\u2019t be a shortcut key. Use a letter from a to z or a "
              "digit.");
    model.cancel();

    // A letter synced from elsewhere that no key selects: the editor says so when it opens.
    const DictationCommand accented{Uuid::random(), "\u00C9t\u00E9", "Summer", "\u00C9"};
    // The store takes this letter as it is, since filtering happens in the editor. The notice
    // expected below quotes it in its stored upper case.
    store.add(accented);
    model.edit(accented.id);
    ASSERT_TRUE(editor());
    EXPECT_EQ(editor()->letterNotice, letterRefusedNotice("\u00C9"));
    // Opens another command without cancelling first, and the new draft must not inherit the
    // notice.
    model.edit(mail.id);
    EXPECT_EQ(editor()->letterNotice, "");
}

TEST(SettingsWindowModelTest, AKeyboardUserLandsOnEachTabsFirstControl) {
    using Model = SettingsWindowModel;
    using Tab = Model::Tab;
    using Control = Model::Control;
    struct Case {
        Tab tab;
        bool signedIn;
        Control first;
    };
    const Case cases[] = {
        {Tab::shortcuts, false, Control::addShortcut},
        {Tab::account, true, Control::exportData},
        // Signed out, the Account tab has only text: the tab itself keeps the keyboard.
        {Tab::account, false, Control::accountTab},
        {Tab::general, true, Control::startAtLogin},
        {Tab::vocabulary, true, Control::addWord},
        {Tab::vocabulary, false, Control::vocabularyTab},
    };
    for (const Case& c : cases) {
        // The tab is cast to a number because a scoped enumeration has no stream output of its
        // own.
        EXPECT_EQ(Model::firstControl(c.tab, c.signedIn), c.first)
            << static_cast<int>(c.tab) << " signed in " << c.signedIn;
    }
}

TEST_F(ShortcutsModelTest, ThePromptFieldEchoingTheDraftIsNoEdit) {
    model.edit(spanish.id);
    ASSERT_TRUE(editor());
    int published = 0;
    const Subscription counting =
        model.editor().observe([&](const std::optional<ShortcutEditorContent>&) { ++published; });
    // Drops whatever was counted while subscribing, so just the edits below are measured.
    published = 0;
    model.setPrompt(spanish.prompt);
    EXPECT_EQ(published, 0) << "the field showing the draft's own prompt changes nothing";
    model.setPrompt("Translate to French");
    EXPECT_EQ(published, 1);
    EXPECT_EQ(editor()->draft.prompt, "Translate to French");
    model.cancel();
    model.setPrompt("");
    EXPECT_FALSE(editor()) << "a closed editor takes no edits";
}

TEST_F(ShortcutsModelTest, SavingAnEditReplacesTheCommandInPlace) {
    model.edit(spanish.id);
    ASSERT_TRUE(editor());
    // Opening a command leaves "AB" alone, so renaming it cannot change its key by accident. The
    // badge checked at the end confirms this after saving.
    EXPECT_EQ(editor()->draft, spanish) << "the letter is filtered only once it is edited";
    model.setName("Castilian");
    model.save();
    DictationCommand renamed = spanish;
    renamed.name = "Castilian";
    EXPECT_EQ(commands(), (std::vector<DictationCommand>{mail, renamed}));
    EXPECT_EQ(model.list().get().rows.at(1).badge, "🌐 AB");
}

TEST_F(ShortcutsModelTest, ACommandDeletedWhileEditedComesBackAtTheEnd) {
    model.edit(mail.id);
    // Removing the command does not close its open editor. On save no command with that id is left
    // to replace, so the draft is appended under its old id.
    store.remove(mail.id);  // on another device, say
    model.setPrompt("Write it as a letter");
    model.save();
    DictationCommand edited = mail;
    edited.prompt = "Write it as a letter";
    EXPECT_EQ(commands(), (std::vector<DictationCommand>{spanish, edited}));
}

TEST_F(ShortcutsModelTest, TheTrashDeletesAtOnce) {
    model.remove(mail.id);
    EXPECT_EQ(commands(), std::vector<DictationCommand>{spanish});
    EXPECT_EQ(model.list().get().countText, "1 command");
    // The list has already changed by now; running the queue is what carries the deletion to the
    // table.
    queue.runUntilIdle();
    EXPECT_FALSE(table.find(mail.id));
}

TEST_F(ShortcutsModelTest, EachAppearanceReloadsUnlessTheTabLeavesFirst) {
    // Changes the row behind the store's back, so the new name can reach the list through a reload
    // alone.
    table.find(mail.id)->name = "Mail (renamed elsewhere)";
    model.appeared();
    queue.runUntilIdle();
    EXPECT_EQ(model.list().get().rows.at(0).name, "Mail (renamed elsewhere)");

    table.find(mail.id)->name = "Mail (renamed again)";
    // The fake now holds back its answer, which leaves a moment between the request and the reply
    // in which the tab can go away.
    table.holdReads = true;
    const int reads = table.reads;
    model.appeared();
    queue.runUntilIdle();
    // Makes sure a read is really under way before the tab leaves; otherwise the unchanged name
    // below would prove nothing.
    ASSERT_EQ(table.reads, reads + 1);
    model.disappeared();
    // The answer arrives after disappeared and must be ignored, so the list keeps the earlier
    // name.
    table.answerReads();
    queue.runUntilIdle();
    EXPECT_EQ(model.list().get().rows.at(0).name, "Mail (renamed elsewhere)");

    // With reads answered again, a new appearance picks up the name missed before, so leaving
    // early does not stop later reloads.
    table.holdReads = false;
    model.appeared();
    queue.runUntilIdle();
    EXPECT_EQ(model.list().get().rows.at(0).name, "Mail (renamed again)");
}

}  // namespace
}  // namespace talvo::testing
