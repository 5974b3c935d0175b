/*
 * Implements the picture-mask edit's rules and the Windows-1252 conversions and character classes
 * they rely on. SetMask has EncodeMask mark each placeholder with PlaceholderBit, and
 * BuildTemplate fills those positions with the prompt. Each key, character or clipboard request
 * first clamps the selection to the display text. It then finds placeholders with NextEditable and
 * PrevEditable, checks input with ValidateChar, and changes the text through DeleteRange and
 * InsertChar. Those two shift characters along the placeholders only, so literals never move.
 * undoText holds one snapshot, taken by DeleteRange on request and by Paste, and
 * suppressNextCharacter carries KeyDown's decision over to the following Character call.
 */
#include "widgets/wire/pic_mask.h"

#include "crypto/wire/secure_wipe.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace tarnlink {

namespace {

// Code points of the bytes 0x80 to 0x9F; 0 where the code page leaves the byte undefined.
constexpr std::array<char32_t, 32> HighHalfStart = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool IsDigit(std::uint8_t b) { return b >= '0' && b <= '9'; }

bool IsHexDigit(std::uint8_t b)
{
    return IsDigit(b) || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
}

// Returns the byte, or NotInCodePage (0x100), which ValidateChar refuses because it is above 0xFF;
// U+0000 gives 0, which ValidateChar refuses too.
int CodePageValue(char32_t code)
{
    const auto byte = Cp1252FromUnicode(code);
    return byte ? *byte : PicMask::NotInCodePage;
}

} // namespace

char32_t Cp1252ToUnicode(std::uint8_t byte)
{
    // Only bytes 0x80 to 0x9F with a non-zero entry are remapped, so 0x80 gives 0x20AC; the
    // undefined ones and every other byte keep their own value.
    if (byte >= 0x80 && byte <= 0x9F && HighHalfStart[byte - 0x80] != 0)
        return HighHalfStart[byte - 0x80];
    return byte;
}

std::optional<std::uint8_t> Cp1252FromUnicode(char32_t code)
{
    // ASCII and the upper half from 0xA0 up share their values with Unicode, so only the 0x80 to
    // 0x9F slots need a search.
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF))
        return static_cast<std::uint8_t>(code);
    for (std::size_t i = 0; i < HighHalfStart.size(); ++i) {
        // An undefined slot stands for its own byte, so U+0081 maps back to 0x81, while U+0080
        // finds no slot (slot 0 holds 0x20AC) and gives nullopt; U+2122 matches slot 25 and gives
        // 0x99.
        const char32_t own = HighHalfStart[i] != 0 ? HighHalfStart[i] : char32_t(0x80 + i);
        if (own == code)
            return static_cast<std::uint8_t>(0x80 + i);
    }
    return std::nullopt;
}

std::u32string Cp1252ToUnicode(std::string_view bytes)
{
    std::u32string out;
    out.reserve(bytes.size());
    for (char c : bytes)
        out += Cp1252ToUnicode(static_cast<std::uint8_t>(c));
    return out;
}

bool Cp1252IsUpper(std::uint8_t b)
{
    // 0xD7 sits inside the accented capitals but is not a letter, so it is cut out of the range.
    return (b >= 'A' && b <= 'Z') || b == 0x8A || b == 0x8C || b == 0x8E || b == 0x9F
        || (b >= 0xC0 && b <= 0xDE && b != 0xD7);
}

bool Cp1252IsLower(std::uint8_t b)
{
    // Runs up to 0xFF except 0xF7; 0xB5 and 0xDF are lower case here although Cp1252ToUpper leaves
    // them unchanged.
    return (b >= 'a' && b <= 'z') || b == 0x83 || b == 0x9A || b == 0x9C || b == 0x9E
        || b == 0xB5 || (b >= 0xDF && b != 0xF7);
}

bool Cp1252IsAlpha(std::uint8_t b)
{
    return Cp1252IsUpper(b) || Cp1252IsLower(b) || b == 0xAA || b == 0xBA;
}

bool Cp1252IsAlnum(std::uint8_t b) { return IsDigit(b) || Cp1252IsAlpha(b); }

std::uint8_t Cp1252ToUpper(std::uint8_t b)
{
    // Case pairs differ by 0x20 in ASCII and in 0xC0 to 0xFE, by 0x10 for the three pairs at
    // 0x8A/0x9A, 0x8C/0x9C and 0x8E/0x9E, and 0xFF pairs with 0x9F; e.g. 0x9C gives 0x8C.
    if ((b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7))
        return b - 0x20;
    if (b == 0x9A || b == 0x9C || b == 0x9E)
        return b - 0x10;
    if (b == 0xFF)
        return 0x9F;
    return b; // f-hook, micro sign and sharp s have no upper case in the code page
}

std::uint8_t Cp1252ToLower(std::uint8_t b)
{
    if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7))
        return b + 0x20;
    if (b == 0x8A || b == 0x8C || b == 0x8E)
        return b + 0x10;
    if (b == 0x9F)
        return 0xFF;
    return b;
}

// ---- Owner's operations -----------------------------------------------------------------

void PicMask::SetMask(std::string_view maskText)
{
    // The mask must be encoded before BuildTemplate, which reads it; the old text is discarded,
    // and RefreshDisplay puts the caret at 0.
    mask = EncodeMask(maskText);
    text = BuildTemplate();
    // An undo text of the old mask's length must never be swapped back in.
    undoText.clear();
    RefreshDisplay();
}

void PicMask::ResetToTemplate()
{
    // Keeps undoText: the template has the same length as the current text, so Undo can still swap
    // it back.
    text = BuildTemplate();
    RefreshDisplay();
}

int PicMask::FilledCount() const
{
    int count = 0;
    for (int i = 0; i < Length(); ++i) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        // A typed space is stored as TypedSpace, not ' ', so it counts as filled; a prompt or a
        // plain space does not.
        if (IsPlaceholder(i) && b != prompt && b != ' ')
            ++count;
    }
    return count;
}

std::size_t PicMask::CopyEnteredText(char *out, std::size_t capacity) const
{
    std::size_t n = 0;
    // Stops at capacity without writing a terminator; the returned count is the only length the
    // caller gets.
    for (int i = 0; i < Length() && n < capacity; ++i) {
        if (!IsPlaceholder(i))
            continue;
        const auto b = static_cast<std::uint8_t>(text[i]);
        out[n++] = (b == prompt || b == TypedSpace) ? ' ' : static_cast<char>(b);
    }
    return n;
}

std::string PicMask::GetEnteredText(bool trim) const
{
    std::string out;
    // One buffer from the start: the text may be a key, and a buffer given up while the
    // string grows would keep part of it in freed memory.
    out.reserve(static_cast<std::size_t>(Length()));
    for (int i = 0; i < Length(); ++i) {
        if (!IsPlaceholder(i))
            continue;
        const auto b = static_cast<std::uint8_t>(text[i]);
        out += (b == prompt || b == TypedSpace) ? ' ' : static_cast<char>(b);
    }
    if (trim)
        out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

std::string PicMask::DisplayText() const
{
    std::string out = text;
    // Trimming comes before TypedSpace is turned into ' ', so a typed space at the end survives as
    // a visible trailing space.
    out.erase(out.find_last_not_of(' ') + 1);
    std::replace(out.begin(), out.end(), static_cast<char>(TypedSpace), ' ');
    return out;
}

std::u32string PicMask::DisplayUnicode() const { return Cp1252ToUnicode(DisplayText()); }

void PicMask::SetSel(int start, int end)
{
    const int length = DisplayLength();
    if (start < 0) {
        caret = std::clamp(caret, 0, length);
        anchor = caret;
        return;
    }
    // Only capped from above; anchor may end up after caret, and SelStart and SelEnd put them in
    // order.
    anchor = std::min(start, length);
    caret = end < 0 ? length : std::min(end, length);
}

// ---- Requests from the platform ---------------------------------------------------------

PicOutcome PicMask::KeyDown(int virtualKey, bool shift)
{
    // The text may have shrunk since the selection was set, and every position below must lie
    // within the display text.
    ClampSelection();
    const int a = SelStart();
    const int b = SelEnd();
    switch (virtualKey) {
    case VkBack:
    case VkDelete:
        if (!readOnly) {
            // A repeat of the same key takes no snapshot, so a run of Backspaces undoes as one
            // step back to the text before the first.
            const bool snapshot = lastKey != virtualKey;
            if (a != b)
                DeleteSelectionForKey(a, b, snapshot);
            else if (virtualKey == VkBack)
                BackspaceAt(a, snapshot);
            else
                DeleteAt(a, snapshot);
        }
        break;
    case VkEnd:
        if (shift) {
            SetSel(a, Length());
        } else {
            // EndPosition places the caret just after the last filled placeholder.
            const int end = EndPosition();
            SetSel(end, end);
        }
        break;
    case VkHome:
        if (shift)
            SetSel(0, a);
        else
            MoveCaret(-1, +1);
        break;
    case VkLeft:
    case VkRight: {
        const int direction = virtualKey == VkLeft ? -1 : +1;
        if (shift)
            caret = std::clamp(caret + direction, 0, DisplayLength()); // the platform's own extension
        else
            MoveCaret(a != b ? b : a, direction);
        break;
    }
    case VkInsert:
        // Insert is remembered as the last key but leaves suppressNextCharacter as it was.
        lastKey = VkInsert;
        return {};
    default:
        // Keys with no meaning here let their character through to Character.
        suppressNextCharacter = false;
        lastKey = virtualKey;
        return {};
    }
    // The platform derives a character message from some of these keys (Backspace); the
    // key has been handled, so that character must not be taken as input.
    suppressNextCharacter = true;
    lastKey = virtualKey;
    return {};
}

PicOutcome PicMask::Character(char32_t code, bool shift)
{
    PicOutcome out;
    // A suppressed character is swallowed once, and the flag is cleared either way.
    if (suppressNextCharacter || readOnly) {
        suppressNextCharacter = false;
        return out;
    }
    suppressNextCharacter = false;
    ClampSelection();
    const int ch = CodePageValue(code);
    // Recording the character makes the next Backspace or Delete differ from lastKey, so that key
    // takes a fresh snapshot.
    lastKey = ch;
    const int a = SelStart();
    const int b = SelEnd();

    int p;
    if (a == b) {
        // Searching from a - 1 finds the first placeholder at or after a: with mask 99-99 and the
        // caret at 2 (the dash) it gives 3, and MoveCaret also puts the caret there.
        p = MoveCaret(a - 1, +1);
        if (p == -1) {
            out.beep = true;
            return out;
        }
    } else {
        // The typed character must land inside the selection; a selection holding only literals,
        // or ending before the next placeholder, beeps.
        p = PositionIsLiteral(a) ? MoveCaret(a, +1) : a;
        if (p == -1 || p >= b) {
            out.beep = true;
            return out;
        }
    }

    int stored = ch;
    // ValidateChar may change stored: case folding for L and U, and TypedSpace for a space in X.
    if (!ValidateChar(p, stored)) {
        // A printable character that is refused beeps, NotInCodePage included; a control character
        // goes to the platform's own handling.
        if (ch >= ' ')
            out.beep = true;
        else
            out.request = PlatformCharRequest(ch, multiLine, shift);
        return out;
    }

    if (a == b) {
        // Overwrite. When the caret stood on a literal this only takes the snapshot.
        if (p != b)
            DeleteRange(b, p, true);
        // Without a selection the character replaces the one at p; nothing after it moves.
        text[p] = static_cast<char>(stored);
    } else {
        // Typing over a selection replaces it: the selection goes as with Delete, and the
        // character is inserted at its start, as paste inserts, so nothing the user did not
        // select is lost. The deletion freed at least one placeholder (p itself), so the
        // insertion always has room.
        DeleteRange(b, p, true);
        InsertChar(p, stored, false);
    }
    RefreshDisplay();
    // RefreshDisplay has put the caret at 0, so it is placed again, on the placeholder after p.
    MoveCaret(p, +1);
    return out;
}

PicOutcome PicMask::Copy()
{
    PicOutcome out;
    // A password or secret edit yields no clipboard text at all, only a refusal and a beep.
    if (passwordCharacter || secret) {
        out.reported = false;
        out.beep = true;
        return out;
    }
    ClampSelection();
    std::u32string copied;
    // Only placeholders are copied: with mask 99-99, text 12-34 and everything selected, the
    // clipboard gets 1234.
    for (int i = SelStart(); i < SelEnd(); ++i) {
        if (!IsPlaceholder(i))
            continue;
        const auto b = static_cast<std::uint8_t>(text[i]);
        copied += (b == prompt || b == TypedSpace) ? U' ' : Cp1252ToUnicode(b);
    }
    out.clipboard = std::move(copied);
    return out;
}

PicOutcome PicMask::Cut()
{
    if (passwordCharacter || secret) {
        PicOutcome out;
        out.reported = false;
        out.beep = true;
        return out;
    }
    PicOutcome out = Copy();
    // Cut reports 0 even when it succeeds.
    out.reported = false;
    if (!readOnly) {
        const int a = SelStart();
        const int b = SelEnd();
        // DeleteRange may leave the text as it was (for example a selection of literals only), and
        // then there is no refresh.
        const std::string before = text;
        if (a != b)
            DeleteRange(b, a, true);
        if (text != before)
            RefreshDisplay();
        SetSel(a, a);
    }
    return out;
}

PicOutcome PicMask::Paste(const std::optional<std::u32string> &clipboard)
{
    PicOutcome out;
    ClampSelection();
    const int a = SelStart();
    const int b = SelEnd();
    // Nothing is pasted into a read-only edit, with no clipboard text, or with the caret at or
    // past the last position.
    if (readOnly || !clipboard || a >= Length()) {
        out.reported = false;
        return out;
    }
    if (a != b)
        DeleteRange(b, a, true);

    // Clipboard text is a NUL-terminated text: nothing after a NUL is part of it.
    std::u32string_view pasted = *clipboard;
    // When there is no NUL, find gives npos and substr keeps the whole text.
    pasted = pasted.substr(0, pasted.find(U'\0'));

    undoText = text;
    int p = PositionIsLiteral(a) ? NextEditable(a) : a;
    for (char32_t code : pasted) {
        if (p == -1 || p >= Length())
            break;
        int ch = CodePageValue(code);
        // A refused character does not advance p, so the next pasted character tries the same
        // position.
        if (ValidateChar(p, ch)) {
            // InsertChar shifts the later placeholders' characters right; when the last
            // placeholder is already filled it returns false and changes nothing, but p still
            // advances.
            InsertChar(p, ch, false); // a full field drops the character
            p = NextEditable(p);
        }
    }
    RefreshDisplay();

    int q = a;
    if (PositionIsLiteral(a)) {
        q = NextEditable(a);
        if (q == -1)
            q = a;
    }
    // Every pasted code point is counted, refused ones too, and the result is capped at Length;
    // SetSel then caps it again at the display length.
    const auto to = static_cast<int>(std::min<std::size_t>(q + pasted.size(), Length()));
    SetSel(to, to);
    return out;
}

PicOutcome PicMask::Undo()
{
    PicOutcome out;
    // The second test only guards against an undo text that was put in from outside.
    if (!CanUndo() || undoText.size() != text.size()) {
        out.reported = false;
        return out;
    }
    // Swapping rather than copying makes a second Undo restore the text the first one replaced.
    std::swap(text, undoText);
    RefreshDisplay();
    SetSel(0, -1);
    return out;
}

bool PicMask::CanUndo() const { return !undoText.empty() && !readOnly; }

void PicMask::EmptyUndoBuffer() { undoText.clear(); }

void PicMask::Wipe()
{
    SecureWipe(text);
    SecureWipe(undoText);
    // After the wipe the undo text is emptied, so CanUndo is false; ResetToTemplate then rebuilds
    // the text from the mask.
    undoText.clear();
    ResetToTemplate();
}

PicOutcome PicMask::Clear()
{
    // Works like the Delete key, including setting suppressNextCharacter and lastKey; the outcome
    // is the default whatever happened.
    KeyDown(VkDelete, false);
    return {};
}

void PicMask::FocusGained() { SelectAll(); }

void PicMask::SelectAll() { SetSel(0, -1); }

// ---- Steps ------------------------------------------------------------------------------

bool PicMask::ValidateChar(int p, int &ch) const
{
    // Refuses 0, NotInCodePage and any position that is a literal or outside the text.
    if (ch <= 0 || ch > 0xFF || !IsPlaceholder(p))
        return false;
    const auto b = static_cast<std::uint8_t>(ch);
    // Removing PlaceholderBit gives back the mask character; only these eight are known here, and
    // a placeholder made from any other entry of maskCharacters reaches the default.
    switch (static_cast<std::uint8_t>(mask[p]) - PlaceholderBit) {
    case '*':
        return IsDigit(b) || b == '*' || b == '-';
    case '9':
        return IsDigit(b);
    case 'A':
        return Cp1252IsAlpha(b);
    case 'H':
        return IsHexDigit(b);
    case 'L':
        if (!Cp1252IsAlnum(b))
            return false;
        ch = Cp1252ToLower(b);
        return true;
    case 'N':
        return Cp1252IsAlnum(b);
    case 'U':
        if (!Cp1252IsAlnum(b))
            return false;
        ch = Cp1252ToUpper(b);
        return true;
    case 'X':
        if (b < ' ')
            return false;
        // Kept as TypedSpace so that it is not taken for an empty position when the prompt is ' '.
        if (b == ' ')
            ch = TypedSpace;
        return true;
    default:
        // A mask byte of 128 or above that is no mask character (a literal of the code
        // page's upper half in the mask text): a position that takes nothing.
        return false;
    }
}

std::string PicMask::BuildTemplate() const
{
    std::string out = mask;
    for (char &c : out)
        if (!IsLiteral(static_cast<std::uint8_t>(c)))
            c = static_cast<char>(prompt);
    return out;
}

std::string PicMask::EncodeMask(std::string_view maskText) const
{
    std::string out;
    bool escaped = false;
    for (char c : maskText) {
        // The mask-character test comes first: an escaped mask character is kept as a literal, so
        // /9 is a literal 9, while an unescaped one gets PlaceholderBit added.
        if (maskCharacters.find(c) != std::string::npos) {
            out += escaped ? c : static_cast<char>(static_cast<std::uint8_t>(c) + PlaceholderBit);
            escaped = false;
        } else if (escaped) {
            out += c;
            escaped = false;
        } else if (static_cast<std::uint8_t>(c) == escape) {
            escaped = true;
        } else {
            out += c;
        }
    }
    return out;
}

void PicMask::RefreshDisplay()
{
    // The display text is derived from the text whenever it is read. Setting the text of
    // the platform edit puts the caret at the start, and the callers rely on placing it
    // themselves afterwards.
    SetSel(0, 0);
}

int PicMask::MoveCaret(int p, int direction)
{
    const int length = Length();
    // An empty mask leaves the selection alone and returns p unchanged.
    if (length == 0)
        return p;
    if (direction < 0) {
        const int q = PrevEditable(p);
        if (q >= 0)
            SetSel(q, q);
        // Backwards the caret moves to the placeholder before p, when there is one; -1 means there
        // was none.
        return q >= 0 && q < length ? q : -1;
    }
    const int q = NextEditable(p);
    if (q != -1) {
        SetSel(q, q);
        // NextEditable returns p itself when p is at or past the end, so q can be out of range
        // only then.
        return q >= length ? -1 : q;
    }
    // No placeholder follows: the caret goes to 0 when there are none at all, stays on a literal,
    // or moves just past a placeholder; with mask 99-99, MoveCaret(4, +1) puts it at 5.
    if (p == -1)
        SetSel(0, 0);
    else if (PositionIsLiteral(p))
        SetSel(p, p);
    else
        SetSel(p + 1, p + 1);
    return -1;
}

int PicMask::NextEditable(int p) const
{
    const int length = Length();
    // Positions below -1 start the search at 0; p at or past the end comes back unchanged rather
    // than as -1.
    if (length == 0 || p >= length)
        return p;
    for (int i = std::max(p + 1, 0); i < length; ++i)
        if (IsPlaceholder(i))
            return i;
    return -1;
}

int PicMask::PrevEditable(int p) const
{
    const int length = Length();
    if (length == 0)
        return p;
    // p above the length counts as the length, so PrevEditable(Length()) gives the last
    // placeholder.
    for (int i = std::min(p, length) - 1; i >= 0; --i)
        if (IsPlaceholder(i))
            return i;
    return -1;
}

int PicMask::EndPosition() const
{
    const int length = Length();
    if (length == 0)
        return NextEditable(-1);
    // A filled last placeholder puts the end past the text; otherwise the search goes back to the
    // last filled placeholder: with mask 99-99 and text "12-3 " it returns 4.
    if (IsPlaceholder(length - 1) && static_cast<std::uint8_t>(text[length - 1]) != prompt)
        return length;
    for (int i = PrevEditable(length); i >= 0; i = PrevEditable(i))
        if (static_cast<std::uint8_t>(text[i]) != prompt)
            return i + 1;
    // With nothing filled the end is the first placeholder.
    return NextEditable(-1);
}

bool PicMask::InsertChar(int p, int ch, bool refresh)
{
    // Only a placeholder can take a character; p = L would write past the text.
    if (!IsPlaceholder(p))
        return false;
    const int last = PrevEditable(Length());
    if (last == -1)
        return false;
    int filled = -1;
    // Finds the last filled placeholder; filled stays -1 when all are empty.
    for (int s = last; s >= 0; s = PrevEditable(s)) {
        if (static_cast<std::uint8_t>(text[s]) != prompt) {
            filled = s;
            break;
        }
    }
    // A filled last placeholder means the field is full: nothing moves and nothing is inserted.
    if (filled == last)
        return false;
    // Moving back to front copies each character before its target is overwritten: inserting 0 at
    // 0 into "12-3 " gives "01-23".
    for (int s = filled; s >= p; s = PrevEditable(s))
        text[NextEditable(s)] = text[s];
    text[p] = static_cast<char>(ch);
    if (refresh) {
        RefreshDisplay();
        const int next = NextEditable(p);
        const int to = next == -1 ? p + 1 : next;
        SetSel(to, to);
    }
    return true;
}

void PicMask::DeleteRange(int e, int s, bool snapshot)
{
    const int length = Length();
    // e may equal the length, meaning up to the end, but s must be a position inside the text.
    if (e < 0 || e > length || s < 0 || s >= length)
        return;
    if (IsLiteral(static_cast<std::uint8_t>(mask[s]))) {
        // A start on a literal moves to the next placeholder; when that lies past e there is
        // nothing to delete.
        s = NextEditable(s);
        if (s == -1 || s > e)
            return;
    }
    int source;
    // Deleting to the end leaves no source, and everything from s is filled with the prompt.
    if (e == length)
        source = -1;
    else if (IsLiteral(static_cast<std::uint8_t>(mask[e])))
        source = NextEditable(e);
    else
        source = e;
    // The snapshot is taken before any change, so undoText holds the whole prior text.
    if (snapshot)
        undoText = text;
    // Pulls each later character back over the deleted ones, placeholder by placeholder:
    // DeleteRange(1, 0) on "12-34" gives "23-4 ".
    while (source >= 0 && s >= 0) {
        text[s] = text[source];
        s = NextEditable(s);
        source = NextEditable(source);
    }
    // The placeholders freed at the tail are filled with the prompt.
    while (s >= 0) {
        text[s] = static_cast<char>(prompt);
        s = NextEditable(s);
    }
}

// ---- Helpers ----------------------------------------------------------------------------

bool PicMask::IsPlaceholder(int p) const
{
    return p >= 0 && p < Length() && !IsLiteral(static_cast<std::uint8_t>(mask[p]));
}

bool PicMask::PositionIsLiteral(int p) const
{
    return p >= 0 && p < Length() && IsLiteral(static_cast<std::uint8_t>(mask[p]));
}

int PicMask::DisplayLength() const
{
    // When the text is all spaces, npos + 1 wraps to 0.
    return static_cast<int>(text.find_last_not_of(' ') + 1);
}

void PicMask::ClampSelection()
{
    const int length = DisplayLength();
    anchor = std::clamp(anchor, 0, length);
    caret = std::clamp(caret, 0, length);
}

PicRequest PicMask::PlatformCharRequest(int ch, bool multiLine, bool shift)
{
    switch (ch) {
    // These are the control codes that Ctrl+A, Ctrl+C, Ctrl+V, Ctrl+X and Ctrl+Z produce.
    case 0x01: return PicRequest::SelectAll;
    case 0x03: return PicRequest::Copy;
    case 0x16: return PicRequest::Paste;
    case 0x18: return PicRequest::Cut;
    case 0x1A: return PicRequest::Undo;
    case '\t':
        // Only a multi-line edit turns Tab into a focus move; a single-line edit passes it on as
        // None.
        if (multiLine)
            return shift ? PicRequest::FocusPrevious : PicRequest::FocusNext;
        return PicRequest::None;
    default:
        // Backspace, Enter, Escape and the rest: the masked text takes no raw edits.
        return PicRequest::None;
    }
}

void PicMask::BackspaceAt(int a, bool snapshot)
{
    const int p = PrevEditable(a);
    // With no placeholder before a, Backspace does nothing and takes no snapshot.
    if (p == -1)
        return;
    DeleteRange(a, p, snapshot);
    RefreshDisplay();
    SetSel(p, p);
}

void PicMask::DeleteAt(int a, bool snapshot)
{
    const int n = NextEditable(a);
    // NextEditable returns a itself when a is at or past the end, so Delete at the end of the text
    // does nothing.
    if (n != -1 && a >= Length())
        return;
    DeleteRange(n != -1 ? n : a + 1, a, snapshot);
    RefreshDisplay();
    SetSel(a, a);
}

void PicMask::DeleteSelectionForKey(int a, int b, bool snapshot)
{
    DeleteRange(b, a, snapshot);
    RefreshDisplay();
    // The caret goes to the first placeholder at or after a, or just past the last one (0 when
    // there is none).
    int to = NextEditable(a - 1);
    if (to == -1)
        to = PrevEditable(Length()) + 1;
    SetSel(to, to);
}

} // namespace tarnlink
