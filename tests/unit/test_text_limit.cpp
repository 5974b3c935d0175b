// The typing limit of a line edit: typing and pasting stop at the limit, the program's own
// texts are shown whole.
#include "platform/text_limit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

using namespace tarnlink;

namespace {

class TextLimit : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Limit of 15 characters, applied before the edit is shown and given focus so that key
        // clicks reach it.
        LimitText(&edit, 15);
        edit.show();
        edit.setFocus();
    }
    QLineEdit edit;
};

} // namespace

TEST_F(TextLimit, TypingStopsAtTheLimit)
{
    QTest::keyClicks(&edit, QStringLiteral("ABCDEFGHIJKLMNOPQR"));
    EXPECT_EQ(edit.text(), QStringLiteral("ABCDEFGHIJKLMNO"));
    // In the middle too: the text stays as it was.
    edit.setCursorPosition(3);
    // At the limit, a typed character in the middle is dropped, and the text and cursor stay as
    // they were.
    QTest::keyClicks(&edit, QStringLiteral("Z"));
    EXPECT_EQ(edit.text(), QStringLiteral("ABCDEFGHIJKLMNO"));
    EXPECT_EQ(edit.cursorPosition(), 3);
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QTest::keyClicks(&edit, QStringLiteral("Z"));
    EXPECT_EQ(edit.text(), QStringLiteral("ABZDEFGHIJKLMNO"));
}

TEST_F(TextLimit, PasteIsCutToWhatFits)
{
    QTest::keyClicks(&edit, QStringLiteral("Door "));
    QApplication::clipboard()->setText(QStringLiteral("0123456789abcdef"));
    edit.paste();
    // "Door " uses 5 of the 15 characters, so only the first 10 pasted characters fit.
    EXPECT_EQ(edit.text(), QStringLiteral("Door 0123456789"));
    edit.setText(QStringLiteral("Do"));
    edit.setCursorPosition(1);
    edit.paste();
    // With "Do" and the cursor after "D", 13 characters fit, so the paste is cut to
    // "0123456789abc" and inserted before "o".
    EXPECT_EQ(edit.text(), QStringLiteral("D0123456789abco"));
}

TEST_F(TextLimit, ProgramTextIsShownWholeAndCanOnlyShrink)
{
    const QString longName = QStringLiteral("0123456789ABCDEFGHIJ");
    // Text set by the program is kept whole even past the limit.
    edit.setText(longName);
    EXPECT_EQ(edit.text(), longName);
    edit.end(false);
    QTest::keyClicks(&edit, QStringLiteral("X"));
    EXPECT_EQ(edit.text(), longName);
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QTest::keyClick(&edit, Qt::Key_Backspace);
    // Backspace shrinks the text to 18 characters. That is still above 15, so typing stays
    // refused.
    EXPECT_EQ(edit.text(), longName.left(18));
    QTest::keyClicks(&edit, QStringLiteral("X"));
    EXPECT_EQ(edit.text(), longName.left(18));
}
