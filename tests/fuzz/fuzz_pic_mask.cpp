// Drives the mask engine of the picture-mask edit with an arbitrary sequence of keys,
// characters (every byte of the code page, control characters, any code point), pastes of
// arbitrary text, clipboard and undo requests, selections, masks and direct calls of the
// steps, and checks after every one that the text keeps the mask's length, literals stay
// untouched and the selection stays inside the display text.
#include "widgets/wire/pic_mask.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

using namespace tarnlink;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Input {
    const std::uint8_t *data;
    std::size_t size;
    std::size_t at = 0;

    bool Done() const { return at >= size; }
    std::uint8_t Byte() { return at < size ? data[at++] : 0; }
    // A position near the text, sometimes far outside it.
    int Position()
    {
        const std::uint8_t b = Byte();
        switch (b >> 6) {
        case 0: return static_cast<int>(b) - 8;
        case 1: return b & 0x3F;
        case 2: return 64 + (b & 0x3F);
        default: return b & 1 ? -1000000 : 1000000;
        }
    }
    char32_t CodePoint()
    {
        const std::uint32_t v = (std::uint32_t(Byte()) << 16) | (std::uint32_t(Byte()) << 8) | Byte();
        return static_cast<char32_t>(v % 0x120000); // past the last code point too
    }
    std::string Bytes()
    {
        std::string out;
        const std::size_t n = Byte() % 80;
        for (std::size_t i = 0; i < n && !Done(); ++i)
            out += static_cast<char>(Byte());
        return out;
    }
};

const char *const Masks[] = {
    "HHHHHHHH-HHHHHHHH-HHHHHHHH-HHHHHHHH-HHHHHHHH-HHHHHHHH-HHHHHHHH-HHHHHHHH",
    "HHHHHH",
    "(999) 999-9999",
    "*9ANLUXH",
    "/H9//X/",
    "X X X  ",
    "--",
    "",
    ("\xE9" "9\x80U"), // upper-half mask bytes
};

const int Keys[] = {VkBack, VkDelete, VkEnd, VkHome, VkLeft, VkRight, VkInsert, 0, 16, 65, 190};

void CheckInvariants(const PicMask &m)
{
    const int length = m.Length();
    Check(m.text.size() == m.mask.size());
    Check(m.undoText.empty() || m.undoText.size() == m.mask.size());
    int placeholders = 0;
    for (int i = 0; i < length; ++i) {
        if (PicMask::IsLiteral(static_cast<std::uint8_t>(m.mask[i])))
            Check(m.text[i] == m.mask[i]);
        else
            ++placeholders;
    }
    const std::string display = m.DisplayText();
    const int shown = static_cast<int>(display.size());
    Check(shown <= length);
    Check(m.DisplayUnicode().size() == display.size());
    Check(m.anchor >= 0 && m.anchor <= shown);
    Check(m.caret >= 0 && m.caret <= shown);
    Check(m.FilledCount() >= 0 && m.FilledCount() <= placeholders);
    Check(static_cast<int>(m.GetEnteredText().size()) == placeholders);
    Check(m.GetEnteredText(true).size() <= static_cast<std::size_t>(placeholders));
}

void CheckStepRange(const PicMask &m, int p, int q)
{
    const int length = m.Length();
    Check(q == -1 || (q >= 0 && q < length) || q == p);
}

// Carries out what the edit's front end would: the clipboard text of a copy or cut, and the
// request a control character raised.
void Absorb(PicMask &m, const PicOutcome &out, std::optional<std::u32string> &clipboard)
{
    if (out.clipboard)
        clipboard = out.clipboard;
    switch (out.request) {
    case PicRequest::Copy: Absorb(m, m.Copy(), clipboard); break;
    case PicRequest::Cut: Absorb(m, m.Cut(), clipboard); break;
    case PicRequest::Paste: Absorb(m, m.Paste(clipboard), clipboard); break;
    case PicRequest::Undo: Absorb(m, m.Undo(), clipboard); break;
    case PicRequest::SelectAll: m.SelectAll(); break;
    default: break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Input in{data, size};
    PicMask m;
    std::optional<std::u32string> clipboard;
    m.SetMask(Masks[in.Byte() % std::size(Masks)]);
    CheckInvariants(m);

    int steps = 0;
    while (!in.Done() && steps++ < 2000) {
        const std::uint8_t op = in.Byte();
        switch (op % 20) {
        case 0: {
            const std::uint8_t k = in.Byte();
            const int vk = k & 0x80 ? k : Keys[k % std::size(Keys)];
            Absorb(m, m.KeyDown(vk, op & 0x20), clipboard);
            break;
        }
        case 1:
        case 2: // a key that yields a character of the code page, control characters included
            Absorb(m, m.KeyDown(0, false), clipboard);
            Absorb(m, m.Character(Cp1252ToUnicode(in.Byte()), op & 0x20), clipboard);
            break;
        case 3: // a character message alone, any code point
            Absorb(m, m.Character(in.CodePoint(), op & 0x20), clipboard);
            break;
        case 4:
            clipboard = Cp1252ToUnicode(in.Bytes());
            if (op & 0x20)
                clipboard->push_back(in.CodePoint());
            break;
        case 5:
            clipboard.reset();
            break;
        case 6: {
            const PicOutcome out = m.Paste(clipboard);
            Check(out.reported || !clipboard || m.readOnly || m.SelStart() >= m.Length());
            break;
        }
        case 7: {
            const int selected = m.SelEnd() - m.SelStart();
            const PicOutcome out = op & 0x20 ? m.Cut() : m.Copy();
            if (out.clipboard) {
                Check(static_cast<int>(out.clipboard->size()) <= selected);
                clipboard = out.clipboard;
            }
            break;
        }
        case 8:
            m.Undo();
            break;
        case 9:
            m.Clear();
            break;
        case 10:
            if (op & 0x20)
                m.FocusGained();
            else
                m.SelectAll();
            break;
        case 11: {
            const int a = in.Position();
            m.SetSel(a, in.Position());
            break;
        }
        case 12: {
            if (op & 0x20) {
                m.prompt = in.Byte();
                m.escape = in.Byte();
            }
            if (op & 0x40)
                m.SetMask(in.Bytes());
            else
                m.SetMask(Masks[in.Byte() % std::size(Masks)]);
            break;
        }
        case 13:
            m.ResetToTemplate();
            break;
        case 14:
            m.EmptyUndoBuffer();
            break;
        case 15:
            m.readOnly = op & 0x20;
            m.passwordCharacter = op & 0x40;
            m.multiLine = op & 0x80;
            break;
        case 16: {
            const int p = in.Position();
            const int q = m.MoveCaret(p, op & 0x20 ? -1 : +1);
            Check(q == -1 || q == p || (q >= 0 && q < m.Length()));
            break;
        }
        case 17: {
            const int p = in.Position();
            int ch = in.Byte();
            if (m.ValidateChar(p, ch))
                Check(ch > 0 && ch < 256);
            if (!m.InsertChar(p, ch, op & 0x20) || !(op & 0x20))
                m.RefreshDisplay(); // as every caller does after changing the text
            break;
        }
        case 18: {
            const int e = in.Position();
            m.DeleteRange(e, in.Position(), op & 0x20);
            m.RefreshDisplay();
            break;
        }
        case 19: {
            const int p = in.Position();
            CheckStepRange(m, p, m.NextEditable(p));
            CheckStepRange(m, p, m.PrevEditable(p));
            const int end = m.EndPosition();
            Check(end >= -1 && end <= m.Length());
            break;
        }
        }
        CheckInvariants(m);
    }
    return 0;
}
