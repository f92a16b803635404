// Bounds on building one tree of views from a descriptor library.
//
// A descriptor may name itself (or an ancestor) among its children, directly
// or through a "ui_info_file"; a few descriptors that each list the next one
// several times multiply into millions of views. Either would overflow the
// stack or never end, so one build (the outermost Init on this thread and
// everything it creates) stops descending below kMaxDepth levels and stops
// creating views after kMaxViews, logging the descriptor where it stopped.
// Views live on the GUI thread; the counters are per thread all the same.
#pragma once

#include <QString>

namespace Kyt {

class ViewBuildGuard {
public:
    static constexpr int kMaxDepth = 64;
    static constexpr int kMaxViews = 20000;

    // Enters one level for the view or item named what (for the log line).
    ViewBuildGuard(const char* function, const QString& what);
    ~ViewBuildGuard();
    ViewBuildGuard(const ViewBuildGuard&) = delete;
    ViewBuildGuard& operator=(const ViewBuildGuard&) = delete;

    // False when this level is beyond a bound: build nothing here.
    bool allowed() const { return m_allowed; }

    // True once the build on this thread has reached its view bound: a
    // container stops creating children at once.
    static bool Exhausted();

private:
    bool m_allowed = true;
};

} // namespace Kyt
