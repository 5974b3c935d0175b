// CPicEdit: a single-line edit that enforces a picture mask (the encryption key edit and the
// production MAC entry). A thin QLineEdit front end over PicMask: it hands keys, characters,
// clipboard requests and focus to the engine and shows the engine's text and selection.
// Mouse handling and painting stay QLineEdit's.
//
// Keyboard: Backspace, Delete, Home, End, Left and Right (with Shift to select) follow the
// mask; Ctrl+C, Ctrl+X, Ctrl+V, Ctrl+Z and Ctrl+A arrive as control characters and copy,
// cut, paste, undo and select all, as in the platform edit the program was written for.
// Insert does nothing, so Shift+Insert and Ctrl+Insert neither paste nor copy, and
// Shift+Delete is a plain Delete. Tab, Enter and Escape belong to the dialog, and so do Alt
// combinations (mnemonics).
#pragma once

#include "crypto/secret_bytes.h"
#include "widgets/wire/pic_mask.h"

#include <QLineEdit>

#include <memory>

namespace tarnlink {

class CPicEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit CPicEdit(QWidget *parent = nullptr);

    // Sets the mask ("HHHH-HH", '/' makes the next mask character a literal) and empties
    // every placeholder. Characters outside Windows-1252 become '?' literals.
    void SetMask(const QString &maskText);
    // Empties every placeholder and keeps the mask. The undo text stays: call
    // EmptyUndoBuffer as well when the old content must not come back.
    void ResetToTemplate();
    // Empties every placeholder and the undo text, so that a key that was shown cannot be
    // brought back with Undo. Hides QLineEdit::clear, which would empty the text past the
    // mask.
    void clear();
    // Empties every placeholder and types `characters` into them from the first, each
    // checked against its placeholder as a key would be: how the program offers a value
    // that the user may still overwrite.
    void Fill(const QString &characters);
    // Placeholders that hold a character (a typed space counts).
    int FilledCount() const;
    // The characters of all placeholders in order, literals left out, an empty placeholder
    // read as a space; with `trim`, trailing spaces removed.
    QString GetEnteredText(bool trim = false) const;
    // The same text as the mask holds it (Windows-1252 bytes), in one buffer that a caller
    // holding a secret can wipe.
    std::string GetEnteredBytes() const;
    // The entered text into a secret's buffer (its length is set to what was entered).
    void GetEnteredSecret(SecretBytes &out) const;
    // Marks the edit as holding a secret: never copied to the clipboard, wiped when cleared,
    // and the process held non-dumpable while the edit holds anything.
    void SetSecret(bool on);
    bool CanUndo() const;
    void EmptyUndoBuffer();

public slots:
    // The platform edit's clipboard and undo requests, also raised by the shortcuts and the
    // context menu. Clear acts as the Delete key.
    void Copy();
    void Cut();
    void Paste();
    void Clear();
    void Undo();
    void SelectAll();

signals:
    // Refused input: emitted together with the warning beep.
    void Beeped();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void PullSelection();
    void PushState();
    void Handle(const PicOutcome &outcome);
    void Carry(PicRequest request);
    void TypeCharacters(const QString &characters, bool shift);

    PicMask m_mask;
    std::unique_ptr<SecretHold> m_hold; // while a secret edit holds anything
};

} // namespace tarnlink
