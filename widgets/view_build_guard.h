// What keeps building one tree of views from a descriptor library finite.
//
// A view's subtree is fixed by its descriptor and the library that its Init
// is given: the controller answers conditions by their text alone. So a view
// whose descriptor and library come round again below it (it lists itself,
// directly, through other descriptors or through a "ui_info_file") would
// contain itself without end. Such a view is refused with an error, and so is
// every view on the way round: each of them contains itself too. Tree items
// (which are not views) count as levels the same way.
//
// Besides, one build (the outermost Init on this thread and everything it
// creates) stops descending below kMaxDepth levels and stops creating views
// after kMaxViews: a few descriptors that each list the next one several
// times multiply into millions of views without any cycle.
//
// Views live on the GUI thread; the state is per thread all the same.
#pragma once

#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <functional>

namespace Kyt {

class ViewBuildGuard {
public:
    static constexpr int kMaxDepth = 64;
    static constexpr int kMaxViews = 20000;

    // A tree item's level holds the item's sub-items; a view that stands in
    // the item has a level of its own within it.
    enum Kind { View, TreeItem };

    // Enters one level: the view or tree item of descriptor, built with
    // library. function names the caller in the log.
    ViewBuildGuard(const char* function, const QJsonObject& descriptor, const QJsonObject& library,
                   Kind kind = View);
    ~ViewBuildGuard();
    ViewBuildGuard(const ViewBuildGuard&) = delete;
    ViewBuildGuard& operator=(const ViewBuildGuard&) = delete;

    // False when nothing is to be built at this level: beyond a bound, or the
    // level repeats one that contains it.
    bool allowed() const;
    // True once this level turned out to contain itself: it is to be refused
    // (checked again after its children are built).
    bool refused() const;

    // True when no more children are to be made at the current level: the
    // build has reached its view bound, or the level is refused.
    static bool Exhausted();

    // Whether the last level that ended on this thread was refused for
    // containing itself: a container that keeps a child whatever its Init
    // answers asks this right after the Init. Forget it before the Init.
    static void ForgetLastRefusal();
    static bool LastRefused();

    // Whether a build runs on this thread.
    static bool Building();
    // Puts a write to the data off until the build that runs ends. A write
    // notifies, and the application may rebuild or drop views from that
    // notification (the tree or the form being built among them): a build
    // must not set that off while it is half done. The writes run in order
    // once the outermost level has ended, as if made just after it. id names
    // the data written, for the log.
    static void PutOff(const QString& id, std::function<void()> write);

private:
    std::size_t m_level = 0; // index of this level, outermost 0
    bool m_allowed = true;
};

} // namespace Kyt
