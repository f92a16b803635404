#include "view_build_guard.h"

#include <QDebug>
#include <QStringList>

#include <exception>
#include <vector>

namespace Kyt {

namespace {

struct Level {
    QJsonObject descriptor;
    QJsonObject library;
    ViewBuildGuard::Kind kind;
    bool refused = false;
};

struct BuildState {
    std::vector<Level> levels; // the levels being built, outermost first
    int views = 0;
    bool boundReported = false;
    bool lastRefused = false;
    std::vector<std::pair<QString, std::function<void()>>> putOff; // writes made during the build, by data id
};

thread_local BuildState state;

// "KytLabel" or "KytLabel \"title\"" for the log.
QString describe(const QJsonObject& descriptor)
{
    QString text = descriptor.value(QStringLiteral("type")).toString();
    if (text.isEmpty())
        text = QStringLiteral("(no type)");
    const QString name = descriptor.value(QStringLiteral("object_name")).toString();
    if (!name.isEmpty())
        text += QStringLiteral(" \"%1\"").arg(name);
    return text;
}

} // namespace

ViewBuildGuard::ViewBuildGuard(const char* function, const QJsonObject& descriptor, const QJsonObject& library,
                               Kind kind)
{
    if (state.levels.empty()) {
        state.views = 0;
        state.boundReported = false;
    }
    ++state.views;

    // Equal descriptors compare cheaply when they come from the same library
    // (they share their data); libraries are compared only then.
    int repeated = -1;
    for (int i = int(state.levels.size()) - 1; i >= 0; --i) {
        const Level& level = state.levels[std::size_t(i)];
        if (level.kind == kind && level.descriptor == descriptor && level.library == library) {
            repeated = i;
            break;
        }
    }
    m_level = state.levels.size();
    state.levels.push_back(Level{descriptor, library, kind, false});

    if (repeated >= 0) {
        m_allowed = false;
        QStringList chain;
        for (std::size_t i = std::size_t(repeated); i < state.levels.size(); ++i) {
            state.levels[i].refused = true;
            chain << describe(state.levels[i].descriptor);
        }
        qCritical().noquote() << function << (kind == TreeItem ? ": the tree item" : ": the view")
                              << describe(descriptor) << "contains itself ("
                                     + chain.join(QStringLiteral(" > ")) + "); it is refused";
        return;
    }
    if (int(state.levels.size()) > kMaxDepth) {
        m_allowed = false;
        if (!state.boundReported)
            qCritical().noquote() << function << ": views nested deeper than" << kMaxDepth << "levels at"
                                  << describe(descriptor) << "; the levels below are left out";
        state.boundReported = true;
    } else if (state.views > kMaxViews) {
        m_allowed = false;
    } else if (state.views == kMaxViews && !state.boundReported) {
        qCritical().noquote() << function << ": reached" << kMaxViews << "views in one build at"
                              << describe(descriptor) << "; the rest of the descriptor library is left out";
        state.boundReported = true;
    }
}

ViewBuildGuard::~ViewBuildGuard()
{
    state.lastRefused = state.levels[m_level].refused;
    // Levels end in the reverse order of their start.
    state.levels.pop_back();
    if (!state.levels.empty())
        return;
    // The build is over: what it wrote goes to the data now. A write may
    // start a build of its own, which puts its writes off in turn.
    std::vector<std::pair<QString, std::function<void()>>> writes;
    writes.swap(state.putOff);
    const bool lastRefused = state.lastRefused;
    for (const auto& write : writes) {
        // Run from a destructor: what the application throws from a write
        // must not end the program.
        try {
            write.second();
        } catch (const std::exception& error) {
            qCritical().noquote() << "Kyt::KytViewImpl::WriteData: the write of" << write.first
                                  << "put off until the build was over failed:" << error.what();
        } catch (...) {
            qCritical().noquote() << "Kyt::KytViewImpl::WriteData: the write of" << write.first
                                  << "put off until the build was over failed";
        }
    }
    state.lastRefused = lastRefused;
}

bool ViewBuildGuard::allowed() const
{
    return m_allowed;
}

bool ViewBuildGuard::refused() const
{
    return state.levels[m_level].refused;
}

bool ViewBuildGuard::Exhausted()
{
    return !state.levels.empty() && (state.views >= kMaxViews || state.levels.back().refused);
}

void ViewBuildGuard::ForgetLastRefusal()
{
    state.lastRefused = false;
}

bool ViewBuildGuard::LastRefused()
{
    return state.lastRefused;
}

bool ViewBuildGuard::Building()
{
    return !state.levels.empty();
}

void ViewBuildGuard::PutOff(const QString& id, std::function<void()> write)
{
    state.putOff.emplace_back(id, std::move(write));
}

} // namespace Kyt
