// Controls are known by their number: every control widget's objectName is "id" followed
// by the number ("id1008"). This is the one place that turns a number into a widget.
#pragma once

#include <QString>
#include <QWidget>

namespace tarnlink {

inline QString ControlName(int id)
{
    return QStringLiteral("id%1").arg(id);
}

template <class T = QWidget>
T *FindControl(const QWidget *root, int id)
{
    return root->findChild<T *>(ControlName(id));
}

} // namespace tarnlink
