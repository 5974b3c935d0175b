#include "widgets/pic_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

namespace tarnlink {

namespace {

// Key-down code of an input-method commit, which comes without a key of its own.
constexpr int VkProcessKey = 229;

// The virtual-key code the engine keeps as the last key. Only the keys that have a meaning
// of their own need their true code; every other key reads as 0, which is enough to end a
// run of Backspaces or Deletes.
int VirtualKeyOf(int key)
{
    switch (key) {
    case Qt::Key_Backspace: return VkBack;
    case Qt::Key_Delete: return VkDelete;
    case Qt::Key_End: return VkEnd;
    case Qt::Key_Home: return VkHome;
    case Qt::Key_Left: return VkLeft;
    case Qt::Key_Right: return VkRight;
    case Qt::Key_Insert: return VkInsert;
    default: return 0;
    }
}

// The characters a key press yields. Ctrl with a letter gives the control character of
// that letter (Ctrl+C is 3), which is how the copy, cut, paste and undo shortcuts reach the
// edit; Ctrl with anything else gives none.
QString CharactersOf(const QKeyEvent &event)
{
    if (event.modifiers() & Qt::ControlModifier) {
        if (event.key() >= Qt::Key_A && event.key() <= Qt::Key_Z)
            return QString(QChar(event.key() - Qt::Key_A + 1));
        return {};
    }
    return event.text();
}

QString MenuText(const QString &label, QKeySequence::StandardKey key)
{
    const QString shortcut = QKeySequence(key).toString(QKeySequence::NativeText);
    return shortcut.isEmpty() ? label : label + QLatin1Char('\t') + shortcut;
}

} // namespace

CPicEdit::CPicEdit(QWidget *parent) : QLineEdit(parent)
{
    // A drop would insert text past the mask.
    setAcceptDrops(false);
    PushState();
}

void CPicEdit::SetMask(const QString &maskText)
{
    std::string bytes;
    for (char32_t code : maskText.toStdU32String())
        bytes += static_cast<char>(Cp1252FromUnicode(code).value_or('?'));
    m_mask.SetMask(bytes);
    PushState();
    setModified(false);
}

void CPicEdit::ResetToTemplate()
{
    m_mask.ResetToTemplate();
    PushState();
}

void CPicEdit::Fill(const QString &characters)
{
    m_mask.ResetToTemplate();
    m_mask.readOnly = false;
    m_mask.caret = 0;
    m_mask.anchor = 0;
    TypeCharacters(characters, false);
    PushState();
}

void CPicEdit::clear()
{
    if (m_mask.secret)
        m_mask.Wipe();
    m_mask.ResetToTemplate();
    m_mask.EmptyUndoBuffer();
    PushState();
}

void CPicEdit::SetSecret(bool on)
{
    m_mask.secret = on;
    PushState();
}

void CPicEdit::GetEnteredSecret(SecretBytes &out) const
{
    out.resize(out.capacity());
    out.resize(m_mask.CopyEnteredText(reinterpret_cast<char *>(out.data()), out.capacity()));
}

int CPicEdit::FilledCount() const { return m_mask.FilledCount(); }

QString CPicEdit::GetEnteredText(bool trim) const
{
    return QString::fromStdU32String(Cp1252ToUnicode(m_mask.GetEnteredText(trim)));
}

std::string CPicEdit::GetEnteredBytes() const
{
    return m_mask.GetEnteredText(false);
}

// The line edit's read-only state is the current one; the engine's is that of the last
// request.
bool CPicEdit::CanUndo() const { return !isReadOnly() && !m_mask.undoText.empty(); }

void CPicEdit::EmptyUndoBuffer() { m_mask.EmptyUndoBuffer(); }

void CPicEdit::Copy()
{
    PullSelection();
    Carry(PicRequest::Copy);
    PushState();
}

void CPicEdit::Cut()
{
    PullSelection();
    Carry(PicRequest::Cut);
    PushState();
}

void CPicEdit::Paste()
{
    PullSelection();
    Carry(PicRequest::Paste);
    PushState();
}

void CPicEdit::Clear()
{
    PullSelection();
    Handle(m_mask.Clear());
    PushState();
}

void CPicEdit::Undo()
{
    PullSelection();
    Carry(PicRequest::Undo);
    PushState();
}

void CPicEdit::SelectAll()
{
    PullSelection();
    Carry(PicRequest::SelectAll);
    PushState();
}

void CPicEdit::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return
        || key == Qt::Key_Enter || key == Qt::Key_Escape
        || ((modifiers & Qt::AltModifier) && !(modifiers & Qt::ControlModifier))) {
        event->ignore(); // the dialog's keys: focus, default button, cancel, mnemonics
        return;
    }
    const bool shift = modifiers & Qt::ShiftModifier;
    PullSelection();
    Handle(m_mask.KeyDown(VirtualKeyOf(key), shift));
    TypeCharacters(CharactersOf(*event), shift);
    PushState();
    event->accept();
}

void CPicEdit::inputMethodEvent(QInputMethodEvent *event)
{
    // Only committed text counts; a preedit string is not shown, as it is no content.
    if (!event->commitString().isEmpty()) {
        PullSelection();
        Handle(m_mask.KeyDown(VkProcessKey, false));
        TypeCharacters(event->commitString(), false);
        PushState();
    }
    event->accept();
}

void CPicEdit::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    // Closing a context menu gives the focus back without the edit ever having lost it.
    if (event->reason() == Qt::PopupFocusReason)
        return;
    PullSelection();
    m_mask.FocusGained();
    PushState();
}

void CPicEdit::contextMenuEvent(QContextMenuEvent *event)
{
    PullSelection();
    const bool selected = m_mask.SelStart() != m_mask.SelEnd();
    const bool writable = !isReadOnly();
    const bool hidden = echoMode() != QLineEdit::Normal;
    const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData();

    QMenu menu(this);
    const auto add = [&](const QString &label, void (CPicEdit::*slot)(), bool enabled) {
        QAction *action = menu.addAction(label);
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, slot);
    };
    add(MenuText(tr("&Undo"), QKeySequence::Undo), &CPicEdit::Undo, CanUndo());
    menu.addSeparator();
    add(MenuText(tr("Cu&t"), QKeySequence::Cut), &CPicEdit::Cut, selected && writable && !hidden);
    add(MenuText(tr("&Copy"), QKeySequence::Copy), &CPicEdit::Copy, selected && !hidden);
    add(MenuText(tr("&Paste"), QKeySequence::Paste), &CPicEdit::Paste,
        writable && clipboard && clipboard->hasText());
    add(tr("&Delete"), &CPicEdit::Clear, selected && writable);
    menu.addSeparator();
    add(MenuText(tr("Select &All"), QKeySequence::SelectAll), &CPicEdit::SelectAll,
        !text().isEmpty());
    menu.exec(event->globalPos());
}

void CPicEdit::mouseReleaseEvent(QMouseEvent *event)
{
    // The middle button would paste the X11 selection straight into the text.
    if (event->button() == Qt::MiddleButton) {
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

// The line edit keeps the selection the mouse made; the engine keeps everything else.
void CPicEdit::PullSelection()
{
    m_mask.readOnly = isReadOnly();
    m_mask.passwordCharacter = echoMode() != QLineEdit::Normal;
    const int cursor = cursorPosition();
    m_mask.caret = cursor;
    m_mask.anchor = cursor;
    if (hasSelectedText())
        m_mask.anchor = cursor == selectionStart() ? selectionEnd() : selectionStart();
}

void CPicEdit::PushState()
{
    // A secret keeps the process from being dumped for as long as it is in the edit.
    if (m_mask.secret && m_mask.FilledCount() > 0) {
        if (!m_hold)
            m_hold = std::make_unique<SecretHold>();
    } else {
        m_hold.reset();
    }
    const QString shown = QString::fromStdU32String(m_mask.DisplayUnicode());
    if (text() != shown)
        setText(shown);
    if (m_mask.anchor == m_mask.caret)
        setCursorPosition(m_mask.caret);
    else
        setSelection(m_mask.anchor, m_mask.caret - m_mask.anchor);
}

void CPicEdit::Handle(const PicOutcome &outcome)
{
    if (outcome.beep) {
        QApplication::beep();
        emit Beeped();
    }
    if (outcome.clipboard)
        QGuiApplication::clipboard()->setText(QString::fromStdU32String(*outcome.clipboard));
    Carry(outcome.request);
}

void CPicEdit::Carry(PicRequest request)
{
    switch (request) {
    case PicRequest::None:
        break;
    case PicRequest::Copy:
        Handle(m_mask.Copy());
        break;
    case PicRequest::Cut:
        Handle(m_mask.Cut());
        break;
    case PicRequest::Paste: {
        std::optional<std::u32string> pasted;
        const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
        if (mime && mime->hasText())
            pasted = mime->text().toStdU32String();
        Handle(m_mask.Paste(pasted));
        break;
    }
    case PicRequest::Undo:
        Handle(m_mask.Undo());
        break;
    case PicRequest::SelectAll:
        m_mask.SelectAll();
        break;
    case PicRequest::FocusNext:
    case PicRequest::FocusPrevious:
        focusNextPrevChild(request == PicRequest::FocusNext);
        break;
    }
}

void CPicEdit::TypeCharacters(const QString &characters, bool shift)
{
    for (char32_t code : characters.toStdU32String())
        Handle(m_mask.Character(code, shift));
}

} // namespace tarnlink
