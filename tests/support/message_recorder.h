// Records every message box the program shows instead of showing it, and answers with a
// chosen result.
#pragma once

#include "platform/message_box.h"

#include <QStringList>
#include <functional>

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
        if (onShow)
            onShow(text);
        return buttons == MbButtons::YesNo ? answer : MbResult::Ok;
    }

    QStringList texts;
    MbResult answer = MbResult::Yes;
    std::function<void(const QString &)> onShow;

private:
    IMessageBoxes *previous_ = nullptr;
};

} // namespace tarnlink::test
