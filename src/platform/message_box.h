// Modal message boxes with the program's title, behind one seam so that tests can record
// what the user would have seen and choose the answer.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace tarnlink {

enum class MbButtons { Ok, YesNo };
enum class MbResult { Ok, Yes, No };

class IMessageBoxes {
public:
    virtual ~IMessageBoxes() = default;
    virtual MbResult Show(QWidget *parent, const QString &text, MbButtons buttons) = 0;
};

// Shows a modal box titled "Tarnlink". The real box runs its own event loop, so timers and
// socket notifications keep being handled while it is open.
MbResult ShowMessage(QWidget *parent, const QString &text, MbButtons buttons = MbButtons::Ok);

// Replaces the real boxes (tests); nullptr restores them. Returns the previous seam.
IMessageBoxes *SetMessageBoxes(IMessageBoxes *boxes);

// Told the text of every box as it is shown (the window's message history keeps them).
// Returns an id for RemoveMessageWatcher.
int AddMessageWatcher(std::function<void(const QString &text)> watcher);
void RemoveMessageWatcher(int id);

// The warning beep.
void Beep();

} // namespace tarnlink
