#include "platform/message_box.h"

#include <QApplication>
#include <QMessageBox>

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

} // namespace

MbResult ShowMessage(QWidget *parent, const QString &text, MbButtons buttons)
{
    return current->Show(parent, text, buttons);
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
