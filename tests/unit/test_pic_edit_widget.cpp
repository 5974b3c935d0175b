// CPicEdit as a widget: real key events, focus, the clipboard and the dialog's keys.
#include "widgets/pic_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <sys/prctl.h>

using namespace tarnlink;

namespace {

// Eight groups of eight hexadecimal placeholders joined by seven hyphens: 64 placeholders in 71
// positions.
const QString KeyMask = QStringLiteral(
    "HHHHHHHH-HHHHHHHH-HHHHHHHH-HHHHHHHH-HHHHHHHH-HHHHHHHH-HHHHHHHH-HHHHHHHH");

// Each test gets a shown, active window that holds the edit and then a plain line edit, so Tab has
// a widget to move focus to. The edit starts focused, with the key mask set and the clipboard
// empty.
class PicEditWidget : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto *layout = new QVBoxLayout(&window);
        edit = new CPicEdit(&window);
        edit->setObjectName(QStringLiteral("id1142"));
        next = new QLineEdit(&window);
        layout->addWidget(edit);
        layout->addWidget(next);
        // setFocus comes after SetMask so that gaining focus selects the masked display, which
        // FocusSelectsAllAndTypingReplacesIt depends on.
        edit->SetMask(KeyMask);
        window.show();
        window.activateWindow();
        // Key clicks and focus changes reach the widgets reliably only in an active window. A
        // fatal failure here stops gtest from running the test body.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        edit->setFocus(Qt::TabFocusReason);
        // The clipboard is emptied so that clipboard expectations start from nothing, not from
        // text another test or process left.
        QApplication::clipboard()->clear();
    }

    // Passing true trims the entered text, so tests compare only the typed characters and not the
    // trailing empty placeholders.
    QString Entered() const { return edit->GetEnteredText(true); }

    QWidget window;
    CPicEdit *edit = nullptr;
    QLineEdit *next = nullptr;
};

TEST_F(PicEditWidget, EmptyKeyShowsHyphenGroups)
{
    // The empty key displays as seven groups of eight spaces and a hyphen, 63 characters, because
    // the empty last group is not shown. The untrimmed entered text still has one space for each
    // of the 64 placeholders.
    EXPECT_EQ(edit->text(), QStringLiteral("        -").repeated(7));
    EXPECT_EQ(edit->FilledCount(), 0);
    EXPECT_EQ(edit->GetEnteredText(), QString(64, QLatin1Char(' ')));
}

TEST_F(PicEditWidget, FocusSelectsAllAndTypingReplacesIt)
{
    ASSERT_TRUE(edit->hasFocus());
    EXPECT_EQ(edit->selectionStart(), 0);
    // 63 is the length of the empty display, so gaining focus selected all of it.
    EXPECT_EQ(edit->selectionLength(), 63);
    // With everything selected, the typed letter replaces the selection, lands in the first
    // placeholder and clears the selection.
    QTest::keyClick(edit, Qt::Key_A);
    EXPECT_EQ(Entered(), QStringLiteral("a"));
    EXPECT_EQ(edit->cursorPosition(), 1);
    EXPECT_FALSE(edit->hasSelectedText());
}

TEST_F(PicEditWidget, RefusedCharacterBeeps)
{
    QSignalSpy beeps(edit, &CPicEdit::Beeped);
    // 'g' is not hexadecimal, so it is refused with one beep and the caret stays where it is; '2'
    // goes straight after '1'.
    QTest::keyClicks(edit, QStringLiteral("1g2"));
    EXPECT_EQ(Entered(), QStringLiteral("12"));
    EXPECT_EQ(beeps.count(), 1);

    // A character outside the code page is refused the same way.
    QKeyEvent han(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(QChar(0x4E2D)));
    // sendEvent delivers the key press at once, so the beep count can be checked right after it.
    QApplication::sendEvent(edit, &han);
    EXPECT_EQ(beeps.count(), 2);
    EXPECT_EQ(Entered(), QStringLiteral("12"));
}

TEST_F(PicEditWidget, CaretStepsOverHyphens)
{
    QTest::keyClicks(edit, QStringLiteral("01234567"));
    EXPECT_EQ(edit->cursorPosition(), 9); // past the last digit of the group: after the hyphen
    QTest::keyClick(edit, Qt::Key_Left);
    // From 9, Left skips the hyphen at 8 and lands on the last placeholder of the first group, 7.
    EXPECT_EQ(edit->cursorPosition(), 7);
    QTest::keyClick(edit, Qt::Key_Right);
    EXPECT_EQ(edit->cursorPosition(), 9);
    QTest::keyClick(edit, Qt::Key_Backspace); // deletes the digit before the hyphen
    EXPECT_EQ(Entered(), QStringLiteral("0123456"));
    // The caret goes back to 7, in front of the hyphen, where the removed digit was.
    EXPECT_EQ(edit->cursorPosition(), 7);
    QTest::keyClick(edit, Qt::Key_End);
    // End goes to just after the last filled placeholder; seven digits remain, so the caret is at
    // 7.
    EXPECT_EQ(edit->cursorPosition(), 7);
    QTest::keyClick(edit, Qt::Key_Home);
    EXPECT_EQ(edit->cursorPosition(), 0);
    // Shift+End selects to the end of the display, which is 63 long, and not just to the end of
    // the entered digits.
    QTest::keyClick(edit, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(edit->selectionStart(), 0);
    EXPECT_EQ(edit->selectionLength(), 63);
}

TEST_F(PicEditWidget, BackspaceRunIsOneUndoStep)
{
    QTest::keyClicks(edit, QStringLiteral("012345"));
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(Entered(), QStringLiteral("012"));
    // Three Backspaces in a row form one undo step. The first Ctrl+Z restores all six digits and
    // selects the whole text; the second undoes that undo and gives back three digits.
    EXPECT_TRUE(edit->CanUndo());
    QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Entered(), QStringLiteral("012345"));
    EXPECT_EQ(edit->selectedText(), edit->text());
    QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Entered(), QStringLiteral("012"));
}

TEST_F(PicEditWidget, ClipboardShortcuts)
{
    QTest::keyClicks(edit, QStringLiteral("0123456789"));
    edit->setSelection(6, 5); // as the mouse would: positions 6 to 11, across a hyphen
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    // The selection covers digits 6 and 7, the hyphen at 8, and digits 8 and 9; the copied text
    // leaves out the hyphen.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("6789"));
    EXPECT_EQ(Entered(), QStringLiteral("0123456789"));

    QTest::keyClick(edit, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("6789"));
    // No digits follow the cut ones, so nothing shifts forward and the caret stays at the start of
    // the cut, 6.
    EXPECT_EQ(Entered(), QStringLiteral("012345"));
    EXPECT_EQ(edit->cursorPosition(), 6);

    QApplication::clipboard()->setText(QStringLiteral("ab-cd"));
    QTest::keyClick(edit, Qt::Key_Home);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    // The hyphen in the clipboard text is not stored. The four letters go in at the start and push
    // the existing digits along.
    EXPECT_EQ(Entered(), QStringLiteral("abcd012345"));
    EXPECT_EQ(edit->cursorPosition(), 5);
}

TEST_F(PicEditWidget, InsertKeysDoNotPasteOrCopy)
{
    QTest::keyClicks(edit, QStringLiteral("12"));
    QApplication::clipboard()->setText(QStringLiteral("99"));
    QTest::keyClick(edit, Qt::Key_Home);
    // Shift+Insert and Ctrl+Insert are expected to do nothing: the entered text and the clipboard
    // both stay as they were.
    QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Insert, Qt::ControlModifier);
    EXPECT_EQ(Entered(), QStringLiteral("12"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("99"));
}

TEST_F(PicEditWidget, TypingOverMouseSelectionInserts)
{
    QTest::keyClicks(edit, QStringLiteral("123456"));
    // A negative length selects leftwards from 4, so the anchor is at 4 and the caret at 2.
    edit->setSelection(4, -2); // positions 2 to 4, dragged leftwards
    QTest::keyClick(edit, Qt::Key_A);
    // Typing over the selection removes positions 2 and 3, puts 'a' at 2 and closes up the rest
    // behind it.
    EXPECT_EQ(Entered(), QStringLiteral("12a56"));
    EXPECT_EQ(edit->cursorPosition(), 3);
}

TEST_F(PicEditWidget, DialogKeysPassThrough)
{
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(edit, &press);
        // Return, Enter and Escape must stay unaccepted so that a parent dialog can act on them.
        // An Alt mnemonic is checked below in the same way.
        EXPECT_FALSE(press.isAccepted()) << key;
    }
    QKeyEvent mnemonic(QEvent::KeyPress, Qt::Key_S, Qt::AltModifier, QStringLiteral("s"));
    QApplication::sendEvent(edit, &mnemonic);
    EXPECT_FALSE(mnemonic.isAccepted());

    QTest::keyClick(edit, Qt::Key_Tab);
    EXPECT_TRUE(next->hasFocus());
    // Tab only moves focus and enters nothing.
    EXPECT_EQ(Entered(), QString());
}

TEST_F(PicEditWidget, ReadOnlyTakesNoInput)
{
    QTest::keyClicks(edit, QStringLiteral("12"));
    edit->setReadOnly(true);
    QTest::keyClick(edit, Qt::Key_Home);
    // Once the edit is read-only, neither typing nor Delete changes the two digits.
    QTest::keyClicks(edit, QStringLiteral("9"));
    QTest::keyClick(edit, Qt::Key_Delete);
    EXPECT_EQ(Entered(), QStringLiteral("12"));
}

TEST_F(PicEditWidget, InputMethodCommitIsTyped)
{
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("ab"));
    // A committed input-method string is entered as if its characters had been typed.
    QApplication::sendEvent(edit, &commit);
    EXPECT_EQ(Entered(), QStringLiteral("ab"));
}

TEST_F(PicEditWidget, ClearEmptiesKeyAndUndo)
{
    QTest::keyClicks(edit, QStringLiteral("0123"));
    QTest::keyClick(edit, Qt::Key_Backspace);
    ASSERT_TRUE(edit->CanUndo());
    // clear empties every placeholder and throws away the undo history, so the Ctrl+Z below brings
    // nothing back.
    edit->clear();
    EXPECT_EQ(edit->FilledCount(), 0);
    EXPECT_EQ(edit->text(), QStringLiteral("        -").repeated(7));
    EXPECT_FALSE(edit->CanUndo());
    QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(edit->FilledCount(), 0);
}

TEST_F(PicEditWidget, FullKeyReadsBack)
{
    const QString key = QStringLiteral("0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789ABCDEF");
    QTest::keyClicks(edit, key);
    // With mixed-case digits all 64 placeholders fill, and the display grows to its full 71
    // positions, hyphens included.
    EXPECT_EQ(edit->FilledCount(), 64);
    EXPECT_EQ(edit->GetEnteredText(), key);
    EXPECT_EQ(edit->text().size(), 71);
}

} // namespace

// A key in the edit: never put on the clipboard, the process not dumpable while the edit
// holds it, and nothing of it left to Undo once cleared.
TEST_F(PicEditWidget, ASecretIsNotCopiedAndHoldsTheProcessUndumpable)
{
    // The flag is saved so that the end of the test can check it comes back once the edit is
    // empty.
    const int dumpableBefore = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    edit->SetSecret(true);
    QTest::keyClicks(edit, QStringLiteral("0123456789"));
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0) << "while the key is in the edit";
    QApplication::clipboard()->setText(QStringLiteral("before"));
    edit->selectAll();
    edit->Copy();
    edit->Cut();
    // Copy, Cut and Ctrl+C are all tried on a full selection; the clipboard keeps its earlier
    // text, and Cut also removes nothing.
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_EQ(Entered(), QStringLiteral("0123456789")) << "nothing was cut";

    {
        // The inner scope ends the buffer's lifetime before the edit is cleared.
        SecretBytes out(64);
        edit->GetEnteredSecret(out);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.data()), 10), "0123456789");
        EXPECT_EQ(out.size(), 64u) << "every position, empty ones as spaces";
    }

    edit->clear();
    EXPECT_FALSE(edit->CanUndo());
    EXPECT_EQ(Entered(), QString());
    // Clearing the edit is what brings the dumpable setting back to its value before the test.
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), dumpableBefore) << "the edit is empty again";
}
