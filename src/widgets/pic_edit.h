// Placeholder until the picture-mask edit lands.
#pragma once

#include <QLineEdit>

namespace tarnlink {

class CPicEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;
};

} // namespace tarnlink
