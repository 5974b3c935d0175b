/*
 * Disables a window's numbered input controls for the length of a job and keeps them disabled
 * whatever other code does. Lock records, for each control, whether it was not explicitly
 * disabled, installs itself as that control's event filter and disables it. The filter turns any
 * later enable back off while remembering that it was wanted. Unlock, which the destructor also
 * runs, removes the filter and applies the remembered state. disabling_ marks the lock's own
 * setEnabled calls so the filter ignores them.
 */
#include "app/control_lock.h"

#include "platform/ip_address_ctrl.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

namespace tarnlink {

namespace {

// The control number of a widget named "id<number>", or -1.
int ControlNumber(const QWidget *w)
{
    const QString name = w->objectName();
    if (!name.startsWith(QLatin1String("id")))
        return -1;
    bool ok = false;
    // For example, "id1008" gives 1008, while "id" or "idx" fails toInt and gives -1.
    const int id = name.mid(2).toInt(&ok);
    return ok ? id : -1;
}

bool IsInput(const QWidget *w)
{
    return qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QComboBox *>(w) ||
           qobject_cast<const QLineEdit *>(w) || qobject_cast<const QAbstractSpinBox *>(w) ||
           qobject_cast<const CIPAddressCtrl *>(w);
}

} // namespace

ControlLock::~ControlLock()
{
    Unlock();
}

void ControlLock::Lock(QWidget *root, const std::set<int> &allowed)
{
    // A second Lock while locked does nothing, so the states recorded first are kept.
    if (locked_ || !root)
        return;
    locked_ = true;
    disabling_ = true;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        const int id = ControlNumber(w);
        if (id < 0 || allowed.count(id) || !IsInput(w))
            continue;
        // A line edit inside an address control belongs to it, and goes with it.
        if (qobject_cast<QLineEdit *>(w) && qobject_cast<CIPAddressCtrl *>(w->parentWidget()))
            continue;
        // WA_ForceDisabled is set by an explicit setEnabled(false), so this records the control's
        // own request, not greying caused by a disabled parent.
        wanted_[w] = !w->testAttribute(Qt::WA_ForceDisabled);
        w->installEventFilter(this);
        w->setEnabled(false);
    }
    disabling_ = false;
}

void ControlLock::Unlock()
{
    if (!locked_)
        return;
    locked_ = false;
    for (auto &[w, on] : wanted_) {
        // The QPointer key turns null if the control was deleted during the lock, and such entries
        // are skipped.
        if (!w)
            continue;
        w->removeEventFilter(this);
        w->setEnabled(on);
    }
    wanted_.clear();
}

bool ControlLock::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::EnabledChange && locked_ && !disabling_) {
        auto *w = qobject_cast<QWidget *>(watched);
        auto it = w ? wanted_.find(w) : wanted_.end();
        // The lock's own setEnabled(false) set the attribute, so finding it cleared means other
        // code called setEnabled(true) on this control.
        if (it != wanted_.end() && !w->testAttribute(Qt::WA_ForceDisabled)) {
            // Something enabled a locked control: it gets that state when the lock ends,
            // not before.
            it->second = true;
            disabling_ = true;
            w->setEnabled(false);
            disabling_ = false;
        }
    }
    // The event is not swallowed; it still reaches the control.
    return QObject::eventFilter(watched, event);
}

} // namespace tarnlink
