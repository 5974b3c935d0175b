// Records every message box instead of showing it, and answers with a chosen result.
// Installed for as long as it lives.
#pragma once

#include "platform/message_box.h"

#include <QString>
#include <QStringList>

namespace tarnlink::test {

class MessageRecorder : public IMessageBoxes {
public:
    MessageRecorder() { previous_ = SetMessageBoxes(this); }
    ~MessageRecorder() override { SetMessageBoxes(previous_); }
    MessageRecorder(const MessageRecorder &) = delete;
    MessageRecorder &operator=(const MessageRecorder &) = delete;

    MbResult Show(QWidget *, const QString &text, MbButtons buttons) override
    {
        texts.append(text);
        return buttons == MbButtons::YesNo ? answer : MbResult::Ok;
    }

    QStringList texts;
    MbResult answer = MbResult::Yes;

private:
    IMessageBoxes *previous_ = nullptr;
};

} // namespace tarnlink::test
