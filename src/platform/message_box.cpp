#include "platform/message_box.h"

#include <QApplication>
#include <QMessageBox>

#include <map>

namespace tarnlink {
namespace {

class RealMessageBoxes : public IMessageBoxes {
public:
    MbResult Show(QWidget *parent, const QString &text, MbButtons buttons) override
    {
        QMessageBox box(parent);
        box.setWindowTitle(QStringLiteral("Tarnlink"));
        box.setText(text);
        if (buttons == MbButtons::YesNo) {
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            return box.exec() == QMessageBox::Yes ? MbResult::Yes : MbResult::No;
        }
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        return MbResult::Ok;
    }
};

RealMessageBoxes realBoxes;
IMessageBoxes *current = &realBoxes;
std::map<int, std::function<void(const QString &)>> watchers;
int nextWatcher = 1;

} // namespace

MbResult ShowMessage(QWidget *parent, const QString &text, MbButtons buttons)
{
    // A copy: a watcher may remove itself (its window closes) while it is told.
    const auto told = watchers;
    for (const auto &[id, watcher] : told)
        watcher(text);
    // One box at a time. A box keeps the program running, and whatever happens meanwhile
    // (a flood of replies, a timer's report) must not stack boxes on the screen: a message
    // while one is open is kept in the window's message history instead, with a beep. A
    // question waits for its answer all the same.
    static int open = 0;
    if (open > 0 && buttons == MbButtons::Ok) {
        Beep();
        return MbResult::Ok;
    }
    ++open;
    const MbResult result = current->Show(parent, text, buttons);
    --open;
    return result;
}

int AddMessageWatcher(std::function<void(const QString &text)> watcher)
{
    const int id = nextWatcher++;
    watchers[id] = std::move(watcher);
    return id;
}

void RemoveMessageWatcher(int id)
{
    watchers.erase(id);
}

IMessageBoxes *SetMessageBoxes(IMessageBoxes *boxes)
{
    IMessageBoxes *previous = current == &realBoxes ? nullptr : current;
    current = boxes ? boxes : &realBoxes;
    return previous;
}

void Beep()
{
    QApplication::beep();
}

} // namespace tarnlink
