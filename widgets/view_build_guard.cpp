#include "view_build_guard.h"

#include <QDebug>

namespace Kyt {

namespace {

struct BuildState {
    int depth = 0;
    int views = 0;
    bool reported = false;
};

thread_local BuildState state;

} // namespace

ViewBuildGuard::ViewBuildGuard(const char* function, const QString& what)
{
    if (state.depth == 0) {
        state.views = 0;
        state.reported = false;
    }
    ++state.depth;
    ++state.views;
    if (state.depth > kMaxDepth) {
        m_allowed = false;
        if (!state.reported)
            qCritical().noquote() << function << ": views nested deeper than" << kMaxDepth << "levels at"
                                  << what << "; does a descriptor list itself among its children?";
        state.reported = true;
    } else if (state.views > kMaxViews) {
        m_allowed = false;
    } else if (state.views == kMaxViews && !state.reported) {
        qCritical().noquote() << function << ": reached" << kMaxViews << "views in one build at" << what
                              << "; the rest of the descriptor library is left out";
        state.reported = true;
    }
}

bool ViewBuildGuard::Exhausted()
{
    return state.depth > 0 && state.views >= kMaxViews;
}

ViewBuildGuard::~ViewBuildGuard()
{
    --state.depth;
}

} // namespace Kyt
