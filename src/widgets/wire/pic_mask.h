// The rules of the picture-mask edit, without any widget: the mask language, the text it
// keeps, the caret and selection, and what each key, character and clipboard request does
// to them. CPicEdit (widgets/pic_edit.h) is a thin Qt front end over this class; tests and
// the fuzzer drive it directly.
//
// Characters are bytes of the Windows-1252 code page, in which all of our texts are held. Every
// entry point that takes characters from outside takes Unicode code points and maps them to
// that code page; a code point the code page cannot represent is refused like any other
// character the mask refuses (a beep), and dropped from pasted text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnlink {

// Windows-1252. The five bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) map to the C1 control code points of the same value and back, as Windows does.
char32_t Cp1252ToUnicode(std::uint8_t byte);
std::optional<std::uint8_t> Cp1252FromUnicode(char32_t code);
std::u32string Cp1252ToUnicode(std::string_view bytes);

// Character classes of the code page. Digits are '0' to '9' only; letters are those of
// ASCII and of the code page's upper half that have a case or are letters without one
// (f-hook, feminine and masculine ordinals, micro sign, sharp s).
bool Cp1252IsAlpha(std::uint8_t byte);
bool Cp1252IsAlnum(std::uint8_t byte);
bool Cp1252IsUpper(std::uint8_t byte);
bool Cp1252IsLower(std::uint8_t byte);
std::uint8_t Cp1252ToUpper(std::uint8_t byte); // unchanged when the code page has no upper case
std::uint8_t Cp1252ToLower(std::uint8_t byte);

// Virtual-key codes of the keys the edit gives a meaning of its own.
constexpr int VkBack = 8;
constexpr int VkEnd = 35;
constexpr int VkHome = 36;
constexpr int VkLeft = 37;
constexpr int VkRight = 39;
constexpr int VkInsert = 45;
constexpr int VkDelete = 46;

// A control character that the edit did not take as input goes to the platform edit's own
// handling; these are the requests that handling raises. The front end carries them out by
// calling the matching operation below (and, for the focus moves, moving the focus).
enum class PicRequest { None, Copy, Cut, Paste, Undo, SelectAll, FocusNext, FocusPrevious };

// What an operation did, for the front end.
struct PicOutcome {
    bool reported = true;                   // the request's result: copy 1, cut 0, ...
    bool beep = false;                      // sound the warning beep
    PicRequest request = PicRequest::None;  // a control character's platform handling
    std::optional<std::u32string> clipboard; // copy and cut: the clipboard's new text
};

class PicMask {
public:
    // Placeholders are stored as their mask character plus PlaceholderBit; every byte
    // below it is a literal.
    static constexpr std::uint8_t PlaceholderBit = 128;
    // A space typed into an 'X' position is kept as this byte, so that it differs from an
    // empty position; it reads as a space everywhere outside the text.
    static constexpr std::uint8_t TypedSpace = 1;
    // A character that the code page cannot represent, as the character operations see it.
    static constexpr int NotInCodePage = 0x100;

    std::string mask;       // encoded: one byte a position
    std::string text;       // same length as mask once a mask is set
    std::uint8_t prompt = ' ';
    std::string maskCharacters = "*9ANLUXH";
    std::uint8_t escape = '/';
    bool suppressNextCharacter = false;
    bool readOnly = false;
    std::string undoText;   // empty: nothing to undo
    int lastKey = 0;        // virtual key of a key-down or code of a character, one field
    bool multiLine = false;
    bool passwordCharacter = false;
    // The edit holds a secret (a traffic key): it is never put on the clipboard, as with a
    // password character, although it is shown.
    bool secret = false;

    // Selection as the platform edit keeps it: the anchor and the caret, both display
    // positions. The selection runs from the smaller to the larger.
    int anchor = 0;
    int caret = 0;

    // Owner's operations.
    void SetMask(std::string_view maskText);
    void ResetToTemplate();
    int FilledCount() const;
    std::string GetEnteredText(bool trim = false) const;
    // The same (untrimmed) into `out`, at most `capacity` characters: the count written. For
    // a secret, which must not pass through a buffer of its own.
    std::size_t CopyEnteredText(char *out, std::size_t capacity) const;

    // Text of the control: trailing spaces dropped, typed spaces shown as spaces.
    std::string DisplayText() const;
    std::u32string DisplayUnicode() const;
    int Length() const { return static_cast<int>(mask.size()); }
    int SelStart() const { return anchor < caret ? anchor : caret; }
    int SelEnd() const { return anchor < caret ? caret : anchor; }

    // The platform edit's selection request: a start of -1 collapses the selection onto the
    // caret; otherwise both ends are limited to the display text, a negative end meaning
    // its end. The caret goes to `end`.
    void SetSel(int start, int end);

    // Requests and messages from the platform.
    PicOutcome KeyDown(int virtualKey, bool shift);
    // `shift`: the Shift key's state, which only a multi-line edit's Tab looks at.
    PicOutcome Character(char32_t code, bool shift = false);
    PicOutcome Copy();
    PicOutcome Cut();
    PicOutcome Paste(const std::optional<std::u32string> &clipboard);
    PicOutcome Undo();
    bool CanUndo() const;
    void EmptyUndoBuffer();
    // Overwrites the text and the undo text before emptying them: nothing typed stays behind
    // in memory that was freed.
    void Wipe();
    PicOutcome Clear();
    void FocusGained();
    void SelectAll();

    // The steps the operations are made of.
    bool ValidateChar(int p, int &ch) const;
    std::string BuildTemplate() const;
    std::string EncodeMask(std::string_view maskText) const;
    static bool IsLiteral(std::uint8_t maskByte) { return maskByte < PlaceholderBit; }
    void RefreshDisplay();
    int MoveCaret(int p, int direction);
    int NextEditable(int p) const;
    int PrevEditable(int p) const;
    int EndPosition() const;
    bool InsertChar(int p, int ch, bool refresh);
    void DeleteRange(int e, int s, bool snapshot);

private:
    bool IsPlaceholder(int p) const;
    bool PositionIsLiteral(int p) const;
    int DisplayLength() const;
    void ClampSelection();
    static PicRequest PlatformCharRequest(int ch, bool multiLine, bool shift);
    void BackspaceAt(int a, bool snapshot);
    void DeleteAt(int a, bool snapshot);
    void DeleteSelectionForKey(int a, int b, bool snapshot);
};

} // namespace tarnlink
