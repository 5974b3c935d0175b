// ControlLock: while a job runs (an upgrade, a production run), every control of the window
// that could change what the job works on is disabled, and stays disabled whatever other
// code asks of it meanwhile. Unlocking gives each control back the state that was last asked
// for it.
#pragma once

#include <QObject>
#include <QPointer>

#include <map>
#include <set>

class QWidget;

namespace tarnlink {

class ControlLock : public QObject {
public:
    ControlLock() = default;
    ~ControlLock() override;

    // Disables the controls of `root` (named "id<number>": buttons, lists, edits, address
    // controls) except those numbered in `allowed`.
    void Lock(QWidget *root, const std::set<int> &allowed);
    void Unlock();
    bool Locked() const { return locked_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool locked_ = false;
    bool disabling_ = false;
    // Each locked control and the enabled state last asked for it.
    std::map<QPointer<QWidget>, bool> wanted_;
};

} // namespace tarnlink
