// Progress: the overall fraction of a slice from the progress of its seven
// weighted stages, reported to the host and, on request, as log lines.
#include "progress/progress.h"

#include "plyra/slice.h"
#include "utils/logoutput.h"
#include "utils/time_keeper.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace plyra
{

namespace
{

constexpr std::array<const char*, Progress::stage_count> names = { "start", "slice", "layerparts", "inset+skin", "support", "export", "process" };

// The usual share of each stage in the running time of a slice.
constexpr std::array<double, Progress::stage_count> weights = { 0.0, 5.269, 1.533, 71.811, 51.009, 154.62, 0.1 };

// The sum of the weights of the stages before each one, and of all.
struct StageSums
{
    std::array<double, Progress::stage_count> before{};
    double total = 0.0;
};

StageSums tableSums()
{
    StageSums sums;
    double sum = 0.0;
    for (int stage = 0; stage < Progress::stage_count; ++stage)
    {
        sums.before[stage] = sum;
        sum += weights[stage];
    }
    sums.total = sum;
    return sums;
}

// Written by init only, between slices; read by the reports of a slice.
StageSums stage_sums = tableSums();

std::mutex receiver_mutex; // guards receiver_slot
std::shared_ptr<IProgresFeedback> receiver_slot;

std::atomic<bool> show_progress_lines{ false };

int stageIndex(Progress::Stage stage)
{
    const int index = static_cast<int>(stage);
    return index < 0 ? 0 : (index >= Progress::stage_count ? Progress::stage_count - 1 : index);
}

} // namespace

void Progress::init()
{
    stage_sums = tableSums();
}

void Progress::setReceiver(std::shared_ptr<IProgresFeedback> receiver)
{
    std::lock_guard<std::mutex> guard(receiver_mutex);
    receiver_slot = std::move(receiver);
}

std::shared_ptr<IProgresFeedback> Progress::getReceiver()
{
    std::lock_guard<std::mutex> guard(receiver_mutex);
    return receiver_slot;
}

void Progress::setShowProgressLines(bool show)
{
    show_progress_lines = show;
}

const char* Progress::stageName(Stage stage)
{
    return names[stageIndex(stage)];
}

float Progress::fraction(Stage stage, int done, int total)
{
    const int index = stageIndex(stage);
    const float stage_progress = total > 0 ? static_cast<float>(done) / static_cast<float>(total) : 1.0f;
    return static_cast<float>((stage_progress * weights[index] + stage_sums.before[index]) / stage_sums.total);
}

void Progress::messageProgress(Stage stage, int done, int total)
{
    const float overall = fraction(stage, done, total);
    if (const std::shared_ptr<IProgresFeedback> receiver = getReceiver())
    {
        try
        {
            receiver->progress(overall);
        }
        catch (...)
        {
            logError("Unknown exception\n");
        }
    }
    if (show_progress_lines)
    {
        // The log lock, as for every log line; nothing in here may log.
#pragma omp critical
        {
            std::fprintf(stderr, "Progress:%s:%i:%i \t%f%%\n", stageName(stage), done, total, overall);
            std::fflush(stderr);
        }
    }
}

void Progress::messageProgressStage(Stage stage, TimeKeeper* time_keeper)
{
    if (time_keeper == nullptr)
    {
        return;
    }
    const int index = stageIndex(stage);
    const double now = tickSeconds();
    if (index <= 0)
    {
        time_keeper->start_time = now;
        log("Starting %s...\n", names[index]);
        return;
    }
    log("Progress: %s accomplished in %5.3fs\n", names[index - 1], now - time_keeper->start_time);
    time_keeper->start_time = now;
    if (index < static_cast<int>(Stage::FINISH))
    {
        log("Starting %s...\n", names[index]);
    }
}

} // namespace plyra
