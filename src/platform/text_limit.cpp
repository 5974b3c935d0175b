#include "platform/text_limit.h"

#include <QLineEdit>
#include <QValidator>

#include <algorithm>

namespace tarnlink {

namespace {

// Validation sees the edit's text after a change, with the caret after what was inserted.
// A change by the user has made the edit modified by then; one by the program has not. It
// remembers the length of the last text the edit held (set by the program or accepted
// from the user) and removes inserted characters that would go past the larger of the
// limit and that length.
class TextLimitValidator : public QValidator {
public:
    TextLimitValidator(QLineEdit *edit, int maxChars) : QValidator(edit), edit_(edit), maxChars_(maxChars)
    {
        lastLength_ = static_cast<int>(edit->text().size());
        QObject::connect(edit, &QLineEdit::textChanged, this,
                         [this](const QString &text) { lastLength_ = static_cast<int>(text.size()); });
    }

    State validate(QString &input, int &pos) const override
    {
        // Only the user's changes are limited; a text the program sets leaves the edit
        // unmodified.
        if (!edit_->isModified())
            return Acceptable;
        const int allowed = std::max(maxChars_, lastLength_);
        const int excess = static_cast<int>(input.size()) - allowed;
        if (excess <= 0)
            return Acceptable;
        // The inserted characters end at the caret; drop the last of them.
        if (pos < excess)
            return Invalid;
        input.remove(pos - excess, excess);
        pos -= excess;
        return Acceptable;
    }

private:
    QLineEdit *edit_;
    int maxChars_;
    int lastLength_ = 0;
};

} // namespace

void LimitText(QLineEdit *edit, int maxChars)
{
    edit->setValidator(new TextLimitValidator(edit, maxChars));
}

} // namespace tarnlink
