// TestHost: a host for driving Slice in tests: configuration from a key/value
// map with chosen faults, a recording progress receiver and small models.
#pragma once

#include "plyra/slice.h"

#include <array>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace plyra::test
{

/*!
 * Answers `get` from `values` (scope ignored). The fault mode applies to
 * `fault_key`, or to every key when that is empty.
 */
class MapConfig : public ISliceConfig
{
public:
    enum class Fault
    {
        None, //!< answer from the map; false for keys it lacks
        Throws, //!< throw std::runtime_error
        AnswersFalse, //!< answer false
        AnswersGarbage, //!< answer true with `garbage`
    };

    std::map<std::string, std::string> values;
    //! The answer to keys the map lacks; none means false for them.
    std::optional<std::string> fallback;
    Fault fault = Fault::None;
    std::string fault_key;
    std::string garbage = "\x01nan[[,]1e999 \xff";

    /*!
     * A configuration that Slice can build its objects from: one extruder,
     * the roles on extruder 0; the rest comes from a fallback of "0".
     */
    static std::map<std::string, std::string> minimalValues();

    bool get(const std::string& key, const SettingScope& scope, std::string& value) override;

    //! Every key asked so far, in order.
    std::vector<std::string> askedKeys() const;

private:
    mutable std::mutex mutex;
    std::vector<std::string> asked;
};

//! Records every fraction it receives.
class RecordingProgress : public IProgresFeedback
{
public:
    void progress(float fraction) override;
    std::vector<float> fractions() const;

private:
    mutable std::mutex mutex;
    std::vector<float> received;
};

//! A model with a fixed list of triangles (millimetres), kind, extruder and settings.
class TestModel : public ISliceModel
{
public:
    int id = 1;
    int kind = 1;
    int extruder = 0;
    std::map<std::string, std::string> settings;
    std::vector<std::array<float, 9>> faces;

    //! A tetrahedron of 10 mm edges standing on the origin.
    static std::shared_ptr<TestModel> tetrahedron(int id);

    /*!
     * The faces of an STL file of the stl-models package (path relative to
     * PLYRA_STL_MODELS_DIR), scaled by \p scale to millimetres; null when
     * the file cannot be read.
     */
    static std::shared_ptr<TestModel> fromStl(const std::string& relative_path, double scale, int id);

    int getModelId() override;
    void collectFaces(ISliceModelCollector* collector) override;
    void getBoundingBox(float* min_xyz, float* max_xyz) override;
    std::size_t getFaceCount() override;
    int getMeshKind() override;
    int getExtruder() override;
    std::map<std::string, std::string> getSettings() override;
};

} // namespace plyra::test
