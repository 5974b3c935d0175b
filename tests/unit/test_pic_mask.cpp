// The mask engine of the picture-mask edit, driven the way the edit drives it: keys,
// characters, clipboard requests and focus, one table row per case.
#include "widgets/wire/pic_mask.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tarnlink;

namespace {

// The same layout as the widget test: 64 placeholders, with a literal hyphen after every eight.
const char KeyMask[] =
    "HHHHHHHH-HHHHHHHH-HHHHHHHH-HHHHHHHH-HHHHHHHH-HHHHHHHH-HHHHHHHH-HHHHHHHH";
// 64 hexadecimal digits: every placeholder of the key mask filled.
const std::string FullKey =
    "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789ABCDEF";

// One step of a case: what the platform hands to the edit.
struct Op {
    // Key sends a key-down, Char sends a character, and KeyedChar sends both, in that order. Each
    // of the others calls the PicMask request of the same name, and Focus calls FocusGained.
    enum Kind { Key, Char, KeyedChar, Paste, Copy, Cut, Undo, Clear, Focus } kind;
    int code = 0; // virtual key or character
    bool shift = false;
};

// A key-down with no character after it, such as a caret key, Backspace or Delete.
Op Press(int vk, bool shift = false) { return {Op::Key, vk, shift}; }
// A key that yields a character: its key-down (a key the edit has no use for) and then the
// character, as the platform delivers them. Ctrl+C is Type(3).
Op Type(char32_t ch) { return {Op::KeyedChar, static_cast<int>(ch)}; }
// A character message alone.
Op RawChar(char32_t ch) { return {Op::Char, static_cast<int>(ch)}; }
// These requests carry no key code, so code and shift keep their defaults.
const Op DoPaste{Op::Paste};
const Op DoCopy{Op::Copy};
const Op DoCut{Op::Cut};
const Op DoUndo{Op::Undo};
const Op DoClear{Op::Clear};
const Op Focus{Op::Focus};
// Backspace and Delete are plain key-downs. A case that needs the character the platform derives
// from Backspace adds it with RawChar.
const Op Backspace = Press(VkBack);
const Op Delete = Press(VkDelete);

// One table row: the starting mask, placeholders, selection, clipboard and flags, the steps to
// run, and the state that must hold afterwards. Expected fields left at their defaults mean no
// beeps, no selection and an unchanged clipboard.
struct Case {
    const char *name;
    std::string mask = KeyMask;
    std::string entered; // put into the placeholders in order before the steps; ' ' = empty
    int selStart = 0;
    // Passed to SetSel after Fill, which puts the anchor at selStart and the caret at selEnd;
    // equal values give a plain caret.
    int selEnd = 0;
    // nullopt means the clipboard holds no text; PasteWithoutClipboardText relies on that.
    std::optional<std::u32string> clipboard;
    bool readOnly = false;
    bool password = false;
    std::vector<Op> ops;
    // Expected afterwards.
    std::string wantEntered;               // GetEnteredText, trimmed
    int wantCaret = 0;
    int wantAnchor = -1;                   // -1: no selection, anchor at the caret
    int wantBeeps = 0;
    std::optional<std::u32string> wantClipboard; // unset: the clipboard is unchanged
    // Checked only when set. DisplayText leaves out the empty placeholders at the end, so the
    // empty key mask shows 63 of its 71 positions.
    std::optional<std::string> wantDisplay;
    int wantFilled = -1;                   // -1: not checked
};

// Writes straight into text at successive placeholders, starting from NextEditable(-1), the first
// placeholder, and skipping literals. Nothing is validated, moved or recorded for undo, so setting
// up a case costs no beeps. Because the bytes go in raw, a row can store byte 1, which
// CopyTypedSpaceAsSpace reads back and copies as a space.
void Fill(PicMask &m, const std::string &entered)
{
    int p = m.NextEditable(-1);
    for (char c : entered) {
        // NextEditable gives -1 past the last placeholder, so an over-long string fails here
        // rather than indexing text with -1.
        ASSERT_GE(p, 0) << "more characters than placeholders";
        m.text[p] = c;
        p = m.NextEditable(p);
    }
}

// Runs the steps as the edit does, carrying out the platform requests that control
// characters raise against one clipboard.
struct Runner {
    PicMask m;
    std::optional<std::u32string> clipboard;
    int beeps = 0;

    void Absorb(const PicOutcome &out)
    {
        beeps += out.beep;
        // An outcome without clipboard text leaves the held clipboard alone, which is what an
        // unset wantClipboard checks for.
        if (out.clipboard)
            clipboard = out.clipboard;
        switch (out.request) {
        case PicRequest::Copy: Absorb(m.Copy()); break;
        case PicRequest::Cut: Absorb(m.Cut()); break;
        // Paste reads the runner's own clipboard, so a paste after a cut uses the text the cut
        // stored.
        case PicRequest::Paste: Absorb(m.Paste(clipboard)); break;
        case PicRequest::Undo: Absorb(m.Undo()); break;
        case PicRequest::SelectAll: m.SelectAll(); break;
        // FocusNext, FocusPrevious and None have nothing to act on here and are dropped.
        default: break;
        }
    }

    void Apply(const Op &op)
    {
        switch (op.kind) {
        case Op::Key: Absorb(m.KeyDown(op.code, op.shift)); break;
        // The key-down uses code 0 and falls through, so both outcomes are absorbed in order and
        // the character reuses the same shift.
        case Op::KeyedChar: Absorb(m.KeyDown(0, op.shift)); [[fallthrough]];
        case Op::Char: Absorb(m.Character(static_cast<char32_t>(op.code), op.shift)); break;
        case Op::Paste: Absorb(m.Paste(clipboard)); break;
        case Op::Copy: Absorb(m.Copy()); break;
        case Op::Cut: Absorb(m.Cut()); break;
        case Op::Undo: Absorb(m.Undo()); break;
        case Op::Clear: Absorb(m.Clear()); break;
        // FocusGained gives no outcome. In the table it selects everything, so in
        // FocusOnFullKeyThenTypeA the next typed character replaces the whole key.
        case Op::Focus: m.FocusGained(); break;
        }
    }
};

// The string is built by appending, because a literal holding U'\0' would end at the nul when
// passed as a pointer.
std::u32string WithNul(const char32_t *before, const char32_t *after)
{
    std::u32string s(before);
    s += U'\0';
    s += after;
    return s;
}

// Caret and anchor values count display positions, hyphens included. On the key mask, placeholders
// 0 to 7 sit at positions 0 to 7, the hyphen is at 8 and the ninth placeholder is at 9. After Undo
// the whole display is selected, so undo rows on a partly filled key expect anchor 0 and caret 63,
// the length of that display, whatever was restored.
const std::vector<Case> Cases = {
    // Typing.
    {.name = "FocusThenTypeA", .ops = {Focus, Type('a')},
     .wantEntered = "a", .wantCaret = 1, .wantFilled = 1},
    {.name = "FocusOnFullKeyThenTypeA", .entered = FullKey, .ops = {Focus, Type('a')},
     .wantEntered = "a", .wantCaret = 1, .wantFilled = 1},
    {.name = "GRefusedByH", .ops = {Type('g')}, .wantEntered = "", .wantCaret = 0, .wantBeeps = 1},
    {.name = "GRefusedLeavesDigits", .entered = "12", .selStart = 1, .selEnd = 1,
     .ops = {Type('g')}, .wantEntered = "12", .wantCaret = 1, .wantBeeps = 1},
    {.name = "XRaisedByU", .mask = "UUUU", .ops = {Type('x')}, .wantEntered = "X", .wantCaret = 1},
    {.name = "QLoweredByL", .mask = "LLLL", .ops = {Type('Q')}, .wantEntered = "q", .wantCaret = 1},
    {.name = "TypingOverwrites", .entered = "123", .ops = {Type('9')},
     .wantEntered = "923", .wantCaret = 1},
    {.name = "DigitJustBeforeHyphen", .entered = "01234567", .selStart = 8, .selEnd = 8,
     .ops = {Type('9')}, .wantEntered = "012345679", .wantCaret = 10,
     .wantDisplay = "01234567-9       -        -        -        -        -        -"},
    {.name = "TypeAtEndOfFullFieldBeeps", .entered = FullKey, .selStart = 71, .selEnd = 71,
     .ops = {Type('1')}, .wantEntered = FullKey, .wantCaret = 71, .wantBeeps = 1},
    {.name = "TypeOverSelectionInserts", .entered = "123456", .selStart = 2, .selEnd = 4,
     .ops = {Type('a')}, .wantEntered = "12a56", .wantCaret = 3},
    {.name = "TypeOverSelectionThenUndo", .entered = "123456", .selStart = 2, .selEnd = 4,
     .ops = {Type('a'), DoUndo}, .wantEntered = "123456", .wantCaret = 63, .wantAnchor = 0},
    {.name = "TypeOverSelectionFromHyphen", .entered = "0123456789", .selStart = 8, .selEnd = 10,
     .ops = {Type('a')}, .wantEntered = "01234567a9", .wantCaret = 10},
    {.name = "TypeOverSelectionOfHyphenOnly", .entered = "0123456789", .selStart = 8, .selEnd = 9,
     .ops = {Type('a')}, .wantEntered = "0123456789", .wantCaret = 9, .wantBeeps = 1},
    {.name = "TypedSpaceInX", .mask = "XXXX", .ops = {Type(' ')},
     .wantEntered = "", .wantCaret = 1, .wantDisplay = " ", .wantFilled = 1},
    {.name = "TypedSpaceNotCutFromEnd", .mask = "XXXX", .ops = {Type('a'), Type(' ')},
     .wantEntered = "a", .wantCaret = 2, .wantDisplay = "a ", .wantFilled = 2},

    // Character classes.
    {.name = "StarTakesDigitsStarAndHyphen", .mask = "****",
     .ops = {Type('-'), Type('*'), Type('+'), Type('7')}, .wantEntered = "-*7", .wantCaret = 3,
     .wantBeeps = 1},
    {.name = "NineRefusesLetters", .mask = "99", .ops = {Type('a'), Type('4')},
     .wantEntered = "4", .wantCaret = 1, .wantBeeps = 1},
    {.name = "ATakesCodePageLetter", .mask = "AA", .ops = {Type(U'\u00E9'), Type('1')},
     .wantEntered = "\xE9", .wantCaret = 1, .wantBeeps = 1},
    {.name = "HRefusesUpperHalf", .mask = "HH", .ops = {Type(U'\u00E9')},
     .wantEntered = "", .wantCaret = 0, .wantBeeps = 1},
    {.name = "XStoresEuroSign", .mask = "XX", .ops = {Type(U'\u20AC')},
     .wantEntered = "\x80", .wantCaret = 1},
    {.name = "XRefusesOutsideCodePage", .mask = "XX", .ops = {Type(U'\u4E2D')},
     .wantEntered = "", .wantCaret = 0, .wantBeeps = 1},
    {.name = "URaisesYDiaeresis", .mask = "U", .ops = {Type(U'\u00FF')},
     .wantEntered = "\x9F", .wantCaret = 1},
    {.name = "USharpSStays", .mask = "U", .ops = {Type(U'\u00DF')},
     .wantEntered = "\xDF", .wantCaret = 1},
    {.name = "NRefusesSuperscriptTwo", .mask = "N", .ops = {Type(U'\u00B2')},
     .wantEntered = "", .wantCaret = 0, .wantBeeps = 1},
    {.name = "EscapedMaskCharacters", .mask = "/H9/9", .ops = {Type('5')},
     .wantEntered = "5", .wantCaret = 2, .wantDisplay = "H59"},
    {.name = "EscapedEscape", .mask = "//9", .ops = {Type('7')},
     .wantEntered = "7", .wantCaret = 2, .wantDisplay = "/7"},
    // A mask byte of 128 or above is a placeholder whatever it is; one that is no mask
    // character takes nothing.
    {.name = "UpperHalfMaskByteTakesNothing", .mask = "\xE9" "9", .ops = {Type('1')},
     .wantEntered = "", .wantCaret = 0, .wantBeeps = 1},
    {.name = "EmptyMask", .mask = "", .clipboard = U"1",
     .ops = {Type('a'), Backspace, Delete, Press(VkEnd), DoPaste, DoUndo},
     .wantEntered = "", .wantCaret = 0, .wantBeeps = 1},

    // Deleting.
    {.name = "BackspaceJustAfterHyphen", .entered = "0123456789AB", .selStart = 9, .selEnd = 9,
     .ops = {Backspace}, .wantEntered = "012345689AB", .wantCaret = 7},
    {.name = "BackspaceAtStart", .entered = "12", .ops = {Backspace},
     .wantEntered = "12", .wantCaret = 0},
    {.name = "BackspaceOverSelection", .entered = "0123456789", .selStart = 6, .selEnd = 11,
     .ops = {Backspace}, .wantEntered = "012345", .wantCaret = 6},
    {.name = "DeleteAtLastPlaceholder", .entered = FullKey, .selStart = 70, .selEnd = 70,
     .ops = {Delete}, .wantEntered = FullKey.substr(0, 63), .wantCaret = 70},
    {.name = "DeleteAtEndOfEmptyDisplay", .selStart = 63, .selEnd = 63, .ops = {Delete},
     .wantEntered = "", .wantCaret = 63},
    {.name = "DeleteAtEndOfFullDisplay", .entered = FullKey, .selStart = 71, .selEnd = 71,
     .ops = {Delete}, .wantEntered = FullKey, .wantCaret = 71},
    {.name = "DeleteOnHyphen", .entered = "0123456789", .selStart = 8, .selEnd = 8,
     .ops = {Delete}, .wantEntered = "0123456789", .wantCaret = 8},
    {.name = "DeleteShiftsAcrossHyphens", .entered = "0123456789", .selStart = 3, .selEnd = 3,
     .ops = {Delete}, .wantEntered = "012456789", .wantCaret = 3},
    {.name = "ClearActsAsDelete", .entered = "12", .ops = {DoClear},
     .wantEntered = "2", .wantCaret = 0},

    // Undo and its snapshots.
    {.name = "UndoAfterBackspaceRun", .entered = "012345", .selStart = 6, .selEnd = 6,
     .ops = {Backspace, Backspace, Backspace, DoUndo},
     .wantEntered = "012345", .wantCaret = 63, .wantAnchor = 0},
    {.name = "SecondUndoRestoresAfterRun", .entered = "012345", .selStart = 6, .selEnd = 6,
     .ops = {Backspace, Backspace, Backspace, DoUndo, DoUndo},
     .wantEntered = "012", .wantCaret = 63, .wantAnchor = 0},
    {.name = "OtherKeyEndsBackspaceRun", .entered = "012345", .selStart = 6, .selEnd = 6,
     .ops = {Backspace, Press(16), Backspace, DoUndo},
     .wantEntered = "01234", .wantCaret = 63, .wantAnchor = 0},
    {.name = "DeleteThenUndo", .entered = "0123", .ops = {Delete, DoUndo},
     .wantEntered = "0123", .wantCaret = 63, .wantAnchor = 0},
    // '.' and Delete share the code 46 in the last-key field.
    {.name = "PeriodBeforeDeleteSkipsSnapshot", .entered = "0123", .ops = {Type('.'), Delete, DoUndo},
     .wantEntered = "123", .wantCaret = 0, .wantBeeps = 1},
    {.name = "TypingOnPlaceholderTakesNoSnapshot", .ops = {Type('5'), DoUndo},
     .wantEntered = "5", .wantCaret = 1},
    {.name = "TypingFromLiteralTakesSnapshot", .entered = "0123", .selStart = 8, .selEnd = 8,
     .ops = {Type('5'), DoUndo}, .wantEntered = "0123", .wantCaret = 63, .wantAnchor = 0},

    // Caret keys.
    {.name = "EndWithSixFilled", .entered = "012345", .ops = {Press(VkEnd)},
     .wantEntered = "012345", .wantCaret = 6},
    {.name = "EndInEmptyField", .selStart = 40, .selEnd = 40, .ops = {Press(VkEnd)},
     .wantEntered = "", .wantCaret = 0},
    {.name = "EndInFullField", .entered = FullKey, .ops = {Press(VkEnd)},
     .wantEntered = FullKey, .wantCaret = 71},
    {.name = "HomeGoesToFirstPlaceholder", .mask = "(999)", .selStart = 4, .selEnd = 4,
     .ops = {Press(VkHome)}, .wantEntered = "", .wantCaret = 1},
    {.name = "RightSkipsHyphen", .selStart = 7, .selEnd = 7, .ops = {Press(VkRight)},
     .wantEntered = "", .wantCaret = 9},
    {.name = "LeftSkipsHyphen", .selStart = 9, .selEnd = 9, .ops = {Press(VkLeft)},
     .wantEntered = "", .wantCaret = 7},
    {.name = "RightFromSelectionEnd", .selStart = 2, .selEnd = 5, .ops = {Press(VkRight)},
     .wantEntered = "", .wantCaret = 6},
    {.name = "LeftAtFirstPlaceholderStays", .ops = {Press(VkLeft)}, .wantEntered = "", .wantCaret = 0},
    {.name = "RightAtEndOfFullFieldStays", .entered = FullKey, .selStart = 71, .selEnd = 71,
     .ops = {Press(VkRight)}, .wantEntered = FullKey, .wantCaret = 71},
    {.name = "ShiftEndSelectsToDisplayEnd", .selStart = 3, .selEnd = 3, .ops = {Press(VkEnd, true)},
     .wantEntered = "", .wantCaret = 63, .wantAnchor = 3},
    {.name = "ShiftHomeSelectsFromStart", .selStart = 5, .selEnd = 5, .ops = {Press(VkHome, true)},
     .wantEntered = "", .wantCaret = 5, .wantAnchor = 0},
    {.name = "ShiftLeftExtends", .selStart = 5, .selEnd = 5,
     .ops = {Press(VkLeft, true), Press(VkLeft, true)}, .wantEntered = "", .wantCaret = 3,
     .wantAnchor = 5},
    {.name = "InsertDoesNothing", .entered = "12", .selStart = 1, .selEnd = 1,
     .ops = {Press(VkInsert, true)}, .wantEntered = "12", .wantCaret = 1},

    // Clipboard.
    {.name = "PasteDigitsAndHyphen", .clipboard = U"12-34", .ops = {DoPaste},
     .wantEntered = "1234", .wantCaret = 5},
    {.name = "PasteOverSelection", .entered = "123456", .selStart = 1, .selEnd = 3,
     .clipboard = U"ab", .ops = {DoPaste}, .wantEntered = "1ab456", .wantCaret = 3},
    // The paste's own snapshot follows the deletion of the selection.
    {.name = "UndoAfterPasteOverSelection", .entered = "123456", .selStart = 1, .selEnd = 3,
     .clipboard = U"ab", .ops = {DoPaste, DoUndo}, .wantEntered = "1456", .wantCaret = 63,
     .wantAnchor = 0},
    {.name = "PasteFromHyphen", .entered = "01234567", .selStart = 8, .selEnd = 8,
     .clipboard = U"9a", .ops = {DoPaste}, .wantEntered = "012345679a", .wantCaret = 11},
    {.name = "PasteIntoFullFieldDrops", .entered = FullKey, .clipboard = U"9", .ops = {DoPaste},
     .wantEntered = FullKey, .wantCaret = 1},
    {.name = "PasteAtEndOfFullField", .entered = FullKey, .selStart = 71, .selEnd = 71,
     .clipboard = U"9", .ops = {DoPaste}, .wantEntered = FullKey, .wantCaret = 71},
    {.name = "PasteWithoutClipboardText", .entered = "12", .ops = {DoPaste},
     .wantEntered = "12", .wantCaret = 0},
    {.name = "PasteStopsAtNul", .clipboard = WithNul(U"12", U"34"), .ops = {DoPaste},
     .wantEntered = "12", .wantCaret = 2},
    {.name = "PasteDropsOutsideCodePage", .clipboard = U"1\u4E2D2", .ops = {DoPaste},
     .wantEntered = "12", .wantCaret = 3},
    {.name = "CopySixToEleven", .entered = "0123456789", .selStart = 6, .selEnd = 11,
     .ops = {DoCopy}, .wantEntered = "0123456789", .wantCaret = 11, .wantAnchor = 6,
     .wantClipboard = U"6789"},
    {.name = "CopyEmptyPositionsAsSpaces", .entered = "0123456", .selStart = 6, .selEnd = 11,
     .ops = {DoCopy}, .wantEntered = "0123456", .wantCaret = 11, .wantAnchor = 6,
     .wantClipboard = U"6   "},
    {.name = "CopyTypedSpaceAsSpace", .mask = "XXX", .entered = "a\x01" "b", .selStart = 0,
     .selEnd = 3, .ops = {DoCopy}, .wantEntered = "a b", .wantCaret = 3, .wantAnchor = 0,
     .wantClipboard = U"a b"},
    {.name = "CutAcrossHyphen", .entered = "0123456789", .selStart = 6, .selEnd = 11,
     .ops = {DoCut}, .wantEntered = "012345", .wantCaret = 6, .wantClipboard = U"6789"},
    {.name = "CutThenUndo", .entered = "0123456789", .selStart = 6, .selEnd = 11,
     .ops = {DoCut, DoUndo}, .wantEntered = "0123456789", .wantCaret = 63, .wantAnchor = 0,
     .wantClipboard = U"6789"},

    // Control characters: handed to the platform only when a placeholder takes the input.
    {.name = "CtrlCCopiesSelection", .entered = "12", .selStart = 0, .selEnd = 2,
     .ops = {Type(3)}, .wantEntered = "12", .wantCaret = 2, .wantAnchor = 0,
     .wantClipboard = U"12"},
    {.name = "CtrlCAtEndOfFullFieldBeeps", .entered = FullKey, .selStart = 71, .selEnd = 71,
     .clipboard = U"x", .ops = {Type(3)}, .wantEntered = FullKey, .wantCaret = 71, .wantBeeps = 1},
    {.name = "CtrlVPastes", .clipboard = U"ab", .ops = {Type(0x16)},
     .wantEntered = "ab", .wantCaret = 2},
    {.name = "CtrlXCuts", .entered = "123456", .selStart = 1, .selEnd = 3, .ops = {Type(0x18)},
     .wantEntered = "1456", .wantCaret = 1, .wantClipboard = U"23"},
    {.name = "CtrlZUndoes", .entered = "012", .selStart = 3, .selEnd = 3,
     .ops = {Backspace, Type(0x1A)}, .wantEntered = "012", .wantCaret = 63, .wantAnchor = 0},
    {.name = "CtrlASelectsAll", .entered = "12", .selStart = 1, .selEnd = 1, .ops = {Type(1)},
     .wantEntered = "12", .wantCaret = 63, .wantAnchor = 0},
    // The character the platform derives from Backspace comes after the key-down.
    {.name = "CharacterAfterBackspaceIgnored", .entered = "12", .selStart = 2, .selEnd = 2,
     .ops = {Backspace, RawChar(8)}, .wantEntered = "1", .wantCaret = 1},

    // Read-only and password.
    {.name = "ReadOnlyIgnoresEdits", .entered = "12", .clipboard = U"9", .readOnly = true,
     .ops = {Type('a'), Backspace, Delete, DoPaste, DoClear, DoUndo},
     .wantEntered = "12", .wantCaret = 0},
    {.name = "ReadOnlyCopies", .entered = "12", .selStart = 0, .selEnd = 2, .readOnly = true,
     .ops = {DoCopy, DoCut}, .wantEntered = "12", .wantCaret = 2, .wantAnchor = 0,
     .wantClipboard = U"12"},
    {.name = "PasswordRefusesCopyAndCut", .entered = "12", .selStart = 0, .selEnd = 2,
     .password = true, .ops = {DoCopy, DoCut}, .wantEntered = "12", .wantCaret = 2,
     .wantAnchor = 0, .wantBeeps = 2},
};

// Holds no state of its own; each row of Cases runs as a separate instance of Run.
class PicMaskCase : public ::testing::TestWithParam<Case> {};

TEST_P(PicMaskCase, Run)
{
    const Case &c = GetParam();
    Runner r;
    // SetMask goes first because it sizes text to the mask and drops any undo, and Fill and SetSel
    // then work on that text.
    r.m.SetMask(c.mask);
    Fill(r.m, c.entered);
    r.m.readOnly = c.readOnly;
    r.m.passwordCharacter = c.password;
    r.m.SetSel(c.selStart, c.selEnd);
    r.clipboard = c.clipboard;
    for (const Op &op : c.ops)
        r.Apply(op);

    EXPECT_EQ(r.m.GetEnteredText(true), c.wantEntered);
    EXPECT_EQ(r.m.caret, c.wantCaret);
    EXPECT_EQ(r.m.anchor, c.wantAnchor < 0 ? c.wantCaret : c.wantAnchor);
    EXPECT_EQ(r.beeps, c.wantBeeps);
    // An unset wantClipboard means the clipboard must still hold what the row started with.
    EXPECT_EQ(r.clipboard, c.wantClipboard ? c.wantClipboard : c.clipboard);
    if (c.wantDisplay) {
        EXPECT_EQ(r.m.DisplayText(), *c.wantDisplay);
    }
    if (c.wantFilled >= 0) {
        EXPECT_EQ(r.m.FilledCount(), c.wantFilled);
    }
    // No step may change the length of text: it stays matched to mask, position for position.
    EXPECT_EQ(r.m.text.size(), r.m.mask.size());
}

// Each instance is named after its row, so gtest needs the row names to be unique and valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(Table, PicMaskCase, ::testing::ValuesIn(Cases),
                         [](const auto &row) { return std::string(row.param.name); });

// ---- The key mask itself ------------------------------------------------------------------

TEST(PicMask, KeyMaskLayout)
{
    PicMask m;
    m.SetMask(KeyMask);
    ASSERT_EQ(m.Length(), 71);
    for (int i = 0; i < 71; ++i) {
        // Every ninth position, i % 9 == 8, is a hyphen: 8, 17, 26, 35, 44, 53 and 62.
        const bool hyphen = i % 9 == 8;
        // Placeholders are stored as the mask character plus 128, so 'H' is byte 200, while the
        // literal hyphen is stored as itself.
        EXPECT_EQ(static_cast<std::uint8_t>(m.mask[i]), hyphen ? '-' : 'H' + 128) << "position " << i;
    }
    const std::string group = "        -";
    std::string empty;
    for (int i = 0; i < 7; ++i)
        empty += group;
    EXPECT_EQ(m.DisplayText(), empty);
    EXPECT_EQ(m.DisplayText().size(), 63u);
    EXPECT_EQ(m.FilledCount(), 0);
    // Untrimmed, each of the 64 placeholders reads as a space; trimmed, nothing is left.
    EXPECT_EQ(m.GetEnteredText(), std::string(64, ' '));
    EXPECT_EQ(m.GetEnteredText(true), "");
    EXPECT_EQ(m.caret, 0);
    EXPECT_FALSE(m.CanUndo());
}

TEST(PicMask, FullKeyReadsBackInOrder)
{
    PicMask m;
    m.SetMask(KeyMask);
    m.SetSel(0, 0);
    for (char c : FullKey)
        EXPECT_FALSE(m.Character(static_cast<unsigned char>(c)).beep);
    EXPECT_EQ(m.FilledCount(), 64);
    EXPECT_EQ(m.GetEnteredText(), FullKey);
    EXPECT_EQ(m.DisplayText().size(), 71u);
    EXPECT_EQ(m.caret, 71);
}

TEST(PicMask, ResetToTemplateKeepsMaskAndUndo)
{
    PicMask m;
    m.SetMask("99-99");
    m.SetSel(0, 0);
    m.Character('1');
    m.Character('2');
    m.KeyDown(VkBack, false); // snapshot "12-"
    // ResetToTemplate empties the placeholders but keeps the mask and the Backspace snapshot, so
    // CanUndo stays true.
    m.ResetToTemplate();
    EXPECT_EQ(m.DisplayText(), "  -");
    EXPECT_EQ(m.FilledCount(), 0);
    EXPECT_TRUE(m.CanUndo());
    m.EmptyUndoBuffer();
    // Once EmptyUndoBuffer has dropped the snapshot, Undo reports false.
    EXPECT_FALSE(m.Undo().reported);
}

TEST(PicMask, SetMaskDropsUndoOfOldMask)
{
    PicMask m;
    m.SetMask("9999");
    m.SetSel(0, 0);
    m.Character('1');
    // Delete on a filled position records a snapshot, as DeleteThenUndo shows.
    m.KeyDown(VkDelete, false);
    ASSERT_TRUE(m.CanUndo());
    // The new mask resizes text to 2 and drops the snapshot taken on the four-position text.
    m.SetMask("99");
    EXPECT_FALSE(m.CanUndo());
    EXPECT_FALSE(m.Undo().reported);
    EXPECT_EQ(m.text.size(), 2u);
}

TEST(PicMask, TabInMultiLineEditMovesFocus)
{
    PicMask m;
    m.SetMask("99");
    // Tab raises a focus request only in a multi-line edit; otherwise it raises none. Shift
    // chooses FocusPrevious over FocusNext.
    EXPECT_EQ(m.Character('\t').request, PicRequest::None);
    m.multiLine = true;
    EXPECT_EQ(m.Character('\t').request, PicRequest::FocusNext);
    EXPECT_EQ(m.Character('\t', true).request, PicRequest::FocusPrevious);
}

TEST(PicMask, RequestResults)
{
    PicMask m;
    m.SetMask("99");
    m.SetSel(0, 0);
    // With only a caret, Copy reports true and Cut false. Paste reports true when there is
    // clipboard text and false when there is none. Clear and Undo report true, and Copy reports
    // false once passwordCharacter is set.
    EXPECT_TRUE(m.Copy().reported);
    EXPECT_FALSE(m.Cut().reported);
    EXPECT_TRUE(m.Paste(U"1").reported);
    EXPECT_FALSE(m.Paste(std::nullopt).reported);
    EXPECT_TRUE(m.Clear().reported);
    EXPECT_TRUE(m.Undo().reported);
    m.passwordCharacter = true;
    EXPECT_FALSE(m.Copy().reported);
}

// ---- Steps --------------------------------------------------------------------------------

TEST(PicMaskSteps, EncodeMask)
{
    PicMask m;
    // Each mask character gains 128, so '9' becomes 0xB9, and other characters stay as literals.
    // '/' makes the next character a literal and is itself dropped, so "/9" gives '9', "//" gives
    // one '/' and a trailing '/' gives nothing.
    EXPECT_EQ(m.EncodeMask("9-/9//x/"), std::string("\xB9-9/x"));
    EXPECT_EQ(m.EncodeMask("*9ANLUXH"), std::string("\xAA\xB9\xC1\xCE\xCC\xD5\xD8\xC8"));
    EXPECT_EQ(m.EncodeMask(""), "");
}

TEST(PicMaskSteps, NextAndPrevEditable)
{
    PicMask m;
    m.SetMask("99-99");
    // In "99-99" the placeholders are 0, 1, 3 and 4. NextEditable gives the first placeholder
    // after p, or -1 past the last; PrevEditable gives the last one before p, or -1 before the
    // first. For p at or past the length, such as 5 or 9, NextEditable returns p unchanged.
    const struct { int p, next, prev; } rows[] = {
        {-1, 0, -1}, {0, 1, -1}, {1, 3, 0}, {2, 3, 1}, {3, 4, 1}, {4, -1, 3}, {5, 5, 4}, {9, 9, 4},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(m.NextEditable(row.p), row.next) << row.p;
        EXPECT_EQ(m.PrevEditable(row.p), row.prev) << row.p;
    }
    // With no mask, both functions return p unchanged. With only literals there is no placeholder,
    // so both give -1, and so does EndPosition.
    PicMask none;
    EXPECT_EQ(none.NextEditable(3), 3);
    EXPECT_EQ(none.PrevEditable(3), 3);
    none.SetMask("--");
    EXPECT_EQ(none.NextEditable(-1), -1);
    EXPECT_EQ(none.PrevEditable(2), -1);
    EXPECT_EQ(none.EndPosition(), -1);
}

TEST(PicMaskSteps, MoveCaret)
{
    PicMask m;
    m.SetMask("99-99");
    Fill(m, "1234"); // display "12-34"
    // MoveCaret returns the nearest placeholder from p in the given direction and puts the caret
    // on it. Going forward past the last placeholder it returns -1 and puts the caret at the end,
    // 5. Going backward with nothing before it, it returns -1 and leaves the caret alone.
    const struct { int p, direction, result, caret; } rows[] = {
        {-1, +1, 0, 0}, {1, +1, 3, 3}, {3, +1, 4, 4}, {4, +1, -1, 5}, {5, +1, -1, 5},
        {3, -1, 1, 1}, {0, -1, -1, 1 /* unmoved */},
    };
    for (const auto &row : rows) {
        // The caret is reset for each row so that an unmoved caret shows as 1.
        m.SetSel(1, 1);
        EXPECT_EQ(m.MoveCaret(row.p, row.direction), row.result) << row.p << " " << row.direction;
        EXPECT_EQ(m.caret, row.caret) << row.p << " " << row.direction;
    }
    PicMask literalEnd;
    literalEnd.SetMask("9-");
    Fill(literalEnd, "1");
    EXPECT_EQ(literalEnd.MoveCaret(1, +1), -1);
    EXPECT_EQ(literalEnd.caret, 1); // a literal keeps the caret before it
}

TEST(PicMaskSteps, InsertCharShiftsTowardsEnd)
{
    PicMask m;
    m.SetMask("99-99");
    Fill(m, "123");
    // Inserting at 1 shifts 2 and 3 one placeholder towards the end, across the hyphen. The caret
    // lands on the next placeholder after the insertion, 3, skipping the literal at 2.
    EXPECT_TRUE(m.InsertChar(1, '9', true));
    EXPECT_EQ(m.GetEnteredText(), "1923");
    EXPECT_EQ(m.caret, 3);
    EXPECT_FALSE(m.InsertChar(0, '8', true)); // full
    EXPECT_EQ(m.GetEnteredText(), "1923");
    EXPECT_FALSE(m.InsertChar(2, '8', false)); // literal
    EXPECT_FALSE(m.InsertChar(5, '8', false)); // past the end
}

TEST(PicMaskSteps, DeleteRange)
{
    PicMask m;
    m.SetMask("99-99");
    Fill(m, "1234");
    // Deleting pulls the later placeholders forward across the hyphen and leaves spaces at the
    // end. This call, passed true, leaves the text from before the deletion in undoText.
    m.DeleteRange(3, 0, true); // positions 0 and 1
    EXPECT_EQ(m.GetEnteredText(), "34  ");
    EXPECT_EQ(m.undoText, "12-34");
    m.DeleteRange(6, 0, false); // e beyond L: nothing
    m.DeleteRange(3, 2, false); // the literal alone: nothing
    EXPECT_EQ(m.GetEnteredText(), "34  ");
    // The range 1 to 4 empties placeholder 1 and the spaces after it, so only '3' is left.
    m.DeleteRange(5, 1, false);
    EXPECT_EQ(m.GetEnteredText(), "3   ");
    EXPECT_EQ(m.mask.size(), m.text.size());
}

TEST(PicMaskSteps, EndPosition)
{
    PicMask m;
    m.SetMask("99-99");
    // EndPosition is the position after the last filled placeholder. After "123" it is 4 because
    // the third placeholder sits at 3, past the hyphen; when every placeholder is filled it is the
    // length, 5.
    EXPECT_EQ(m.EndPosition(), 0);
    Fill(m, "12");
    EXPECT_EQ(m.EndPosition(), 2);
    Fill(m, "123");
    EXPECT_EQ(m.EndPosition(), 4);
    Fill(m, "1234");
    EXPECT_EQ(m.EndPosition(), 5);
}

// ---- Code page ----------------------------------------------------------------------------

TEST(Cp1252, EveryByteRoundTrips)
{
    // Cp1252FromUnicode inverts Cp1252ToUnicode on all 256 bytes. Code points that no byte maps to
    // give nullopt.
    for (int b = 0; b < 256; ++b) {
        const char32_t code = Cp1252ToUnicode(static_cast<std::uint8_t>(b));
        EXPECT_EQ(Cp1252FromUnicode(code), std::optional<std::uint8_t>(b)) << b;
    }
    EXPECT_EQ(Cp1252ToUnicode(0x80), U'\u20AC');
    EXPECT_EQ(Cp1252ToUnicode(0x81), U'\u0081');
    EXPECT_EQ(Cp1252ToUnicode(0x9F), U'\u0178');
    EXPECT_EQ(Cp1252FromUnicode(U'\u0080'), std::nullopt); // that byte is the euro sign
    EXPECT_EQ(Cp1252FromUnicode(U'\u4E2D'), std::nullopt);
    // 0x110000 is one past the last Unicode code point.
    EXPECT_EQ(Cp1252FromUnicode(0x110000), std::nullopt);
}

TEST(Cp1252, Classes)
{
    EXPECT_TRUE(Cp1252IsAlpha('q'));
    EXPECT_TRUE(Cp1252IsAlpha(0x8A));  // S caron
    EXPECT_TRUE(Cp1252IsAlpha(0xAA));  // feminine ordinal
    EXPECT_FALSE(Cp1252IsAlpha(0xD7)); // multiplication sign
    EXPECT_FALSE(Cp1252IsAlpha(0x80)); // euro sign
    EXPECT_FALSE(Cp1252IsAlnum(0xB2)); // superscript two
    EXPECT_TRUE(Cp1252IsAlnum('7'));
    // Over all bytes: when changing the case of a letter alters it, changing it back returns the
    // original, and ToUpper never changes a byte that is not a letter.
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        if (Cp1252IsUpper(byte) && Cp1252ToLower(byte) != byte) {
            EXPECT_EQ(Cp1252ToUpper(Cp1252ToLower(byte)), byte) << b;
        }
        if (Cp1252IsLower(byte) && Cp1252ToUpper(byte) != byte) {
            EXPECT_EQ(Cp1252ToLower(Cp1252ToUpper(byte)), byte) << b;
        }
        if (!Cp1252IsAlpha(byte)) {
            EXPECT_EQ(Cp1252ToUpper(byte), byte) << b;
        }
    }
    // ToUpper turns 0xFF into 0x9F, a byte in the range 0x80 to 0x9F, and leaves 0xDF unchanged.
    EXPECT_EQ(Cp1252ToUpper(0xFF), 0x9F);
    EXPECT_EQ(Cp1252ToUpper(0xDF), 0xDF);
}

} // namespace
