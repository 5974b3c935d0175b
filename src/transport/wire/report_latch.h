// Reports that can repeat: a failure that a timer meets on every tick (a broadcast that
// cannot be sent, a socket that cannot be opened, a connection that keeps failing) would
// otherwise open one modal box per tick, each on top of the last, while the timer goes on
// ticking inside the open box. Each place that reports such a failure names itself with a
// key; the failure is shown the first time, and again only after the same operation has
// worked in between.
#pragma once

#include <set>
#include <string>

namespace tarnlink {

class ReportLatch {
public:
    // A failure at `site`: true when it is to be shown now (the first failure since the
    // site last worked), false while an earlier failure there is still unresolved.
    bool Failed(const std::string &site) { return held_.insert(site).second; }
    // The operation of `site` has worked: its next failure is shown again.
    void Worked(const std::string &site) { held_.erase(site); }
    bool Holding(const std::string &site) const { return held_.count(site) != 0; }

private:
    std::set<std::string> held_;
};

} // namespace tarnlink
