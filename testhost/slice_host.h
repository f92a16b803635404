// The suite's typical slice as the host application does it: a slice
// configuration composed from the configuration database, adapted to the
// engine's ISliceConfig, and models handed to Slice.
#pragma once

#include <plyra/slice.h>
#include <profilery/slice_config.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace testhost
{

/*!
 * Answers the engine's setting questions from a composed slice
 * configuration: the engine's extruder scope becomes the context's extruder
 * index, its model id the context's model id. "MasterExtruderId" and
 * "SlaveExtruderId" are the composition's main and slave extruders. A key
 * the configuration cannot resolve is answered false, so the engine ends the
 * slice naming it.
 *
 * The engine asks from its worker threads as well; a slice configuration
 * serves one thread at a time, so every question holds one lock, and answers
 * are kept per key and scope (they do not change during a slice).
 */
class ComposedConfig : public ISliceConfig
{
public:
    explicit ComposedConfig(std::shared_ptr<Kyt::SliceConfig> config);

    bool get(const std::string& key, const SettingScope& scope, std::string& value) override;

    //! One question of the engine and the answer it got.
    struct Answer
    {
        std::string key;
        int extruder; //!< the scope's extruder, -1 for the global scope
        int model;    //!< the scope's model id, -1 when none
        bool found;
        std::string value;
    };

    //! Every distinct question so far (key and scope), with its answer.
    std::vector<Answer> answers() const;
    //! The keys asked that the configuration could not resolve, in order, each once.
    std::vector<std::string> unresolvedKeys() const;

private:
    std::shared_ptr<Kyt::SliceConfig> config_;
    mutable std::mutex mutex_;
    std::map<std::tuple<std::string, int, int>, std::pair<bool, std::string>> answers_;
    std::vector<std::string> unresolved_;
};

//! A model given as triangles in millimetres.
class TriangleModel : public ISliceModel
{
public:
    TriangleModel(int id, int extruder, std::vector<std::array<float, 9>> faces);

    //! An axis-aligned cube of \p size mm standing on the plate with its corner at \p corner.
    static std::shared_ptr<TriangleModel> cube(int id, int extruder, float size, std::array<float, 2> corner);

    int getModelId() override;
    void collectFaces(ISliceModelCollector* collector) override;
    void getBoundingBox(float* min_xyz, float* max_xyz) override;
    std::size_t getFaceCount() override;
    int getMeshKind() override;
    int getExtruder() override;
    std::map<std::string, std::string> getSettings() override;

private:
    int id_;
    int extruder_;
    std::vector<std::array<float, 9>> faces_;
};

//! The G-code that Slice writes for \p models with \p config (the engine logs to standard error).
std::string sliceModels(const std::shared_ptr<ISliceConfig>& config,
                        const std::vector<std::shared_ptr<ISliceModel>>& models);

} // namespace testhost
