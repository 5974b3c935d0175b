// Small builders shared by the layout files: every control gets its number as objectName.
#pragma once

#include "platform/controls.h"
#include "platform/ip_address_ctrl.h"

#include <QLabel>
#include <QPushButton>
#include <QString>

namespace tarnlink {

template <class T>
T *Named(T *widget, int id)
{
    widget->setObjectName(ControlName(id));
    return widget;
}

inline QLabel *Label(const QString &text, QWidget *parent, int id = 0)
{
    auto *label = new QLabel(text, parent);
    if (id)
        label->setObjectName(ControlName(id));
    return label;
}

inline CIPAddressCtrl *Address(QWidget *parent, int id)
{
    return Named(new CIPAddressCtrl(parent), id);
}

// A push button that Enter does not press unless it has the focus.
inline QPushButton *Button(const QString &text, QWidget *parent, int id)
{
    auto *b = Named(new QPushButton(text, parent), id);
    b->setAutoDefault(false);
    return b;
}

} // namespace tarnlink
