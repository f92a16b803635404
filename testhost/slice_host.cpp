// The suite's typical slice as the host application does it.
#include "slice_host.h"

#include "testsupport/solid_faces.h"

#include <QString>

#include <algorithm>
#include <limits>
#include <sstream>

namespace testhost
{

ComposedConfig::ComposedConfig(std::shared_ptr<Kyt::SliceConfig> config) : config_(std::move(config))
{
}

bool ComposedConfig::get(const std::string& key, const SettingScope& scope, std::string& value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto id = std::make_tuple(key, scope.extruder_nr, scope.model_id);
    auto known = answers_.find(id);
    if (known == answers_.end())
    {
        // A failed lookup is stored like any other answer, so a key that failed once under this
        // scope is not put to the configuration again.
        std::pair<bool, std::string> answer(false, std::string());
        // These two names bypass GetValue and ignore the scope. They count as found even when the
        // composition has no slave extruder: a GetSlaveExtruder of -1 reaches the engine as the
        // text "-1".
        if (key == "MasterExtruderId" || key == "SlaveExtruderId")
        {
            const int extruder = key == "MasterExtruderId" ? config_->GetMainExtruder() : config_->GetSlaveExtruder();
            answer = { true, std::to_string(extruder) };
        }
        else
        {
            Kyt::SliceContext context;
            context.ExtruderIndex = scope.extruder_nr;
            context.ModelId = scope.model_id;
            QString text;
            answer.first = config_->GetValue(QString::fromStdString(key), context, text);
            answer.second = text.toStdString();
            // One key can fail under several scopes, each a new entry in answers_, so the list is
            // searched first to hold the key once.
            if (! answer.first && std::find(unresolved_.begin(), unresolved_.end(), key) == unresolved_.end())
            {
                unresolved_.push_back(key);
            }
        }
        known = answers_.emplace(id, std::move(answer)).first;
    }
    // value is written on success alone; after false the caller's string is as it was.
    if (known->second.first)
    {
        value = known->second.second;
    }
    return known->second.first;
}

std::vector<std::string> ComposedConfig::unresolvedKeys() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return unresolved_;
}

std::vector<ComposedConfig::Answer> ComposedConfig::answers() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Answer> all;
    // The map is ordered by key, then extruder, then model, not in the order in which the engine
    // asked.
    for (const auto& [question, answer] : answers_)
    {
        all.push_back({ std::get<0>(question), std::get<1>(question), std::get<2>(question), answer.first, answer.second });
    }
    return all;
}

TriangleModel::TriangleModel(int id, int extruder, std::vector<std::array<float, 9>> faces)
    : id_(id), extruder_(extruder), faces_(std::move(faces))
{
}

std::shared_ptr<TriangleModel> TriangleModel::cube(int id, int extruder, float size, std::array<float, 2> corner)
{
    // A size of 20 at corner (-10, -10) spans -10 to 10 in X and Y and 0 to 20 in Z.
    const float x0 = corner[0];
    const float y0 = corner[1];
    const float x1 = x0 + size;
    const float y1 = y0 + size;
    const float z1 = size;
    std::vector<std::array<float, 9>> faces;
    plyra::test::appendBoxFaces(x0, y0, 0, x1, y1, z1, faces);
    return std::make_shared<TriangleModel>(id, extruder, std::move(faces));
}

int TriangleModel::getModelId()
{
    return id_;
}

void TriangleModel::collectFaces(ISliceModelCollector* collector)
{
    for (const auto& f : faces_)
    {
        collector->addFace(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]);
    }
}

void TriangleModel::getBoundingBox(float* min_xyz, float* max_xyz)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        // The box starts inside out, so the first corner replaces both ends. A model without faces
        // keeps it that way, with min above max.
        min_xyz[axis] = std::numeric_limits<float>::max();
        max_xyz[axis] = std::numeric_limits<float>::lowest();
        for (const auto& f : faces_)
        {
            for (int corner = 0; corner < 3; ++corner)
            {
                // A face holds its corners one after the other as x, y, z: the Y of the third
                // corner is f[2 * 3 + 1], the eighth number.
                min_xyz[axis] = std::min(min_xyz[axis], f[corner * 3 + axis]);
                max_xyz[axis] = std::max(max_xyz[axis], f[corner * 3 + axis]);
            }
        }
    }
}

std::size_t TriangleModel::getFaceCount()
{
    return faces_.size();
}

int TriangleModel::getMeshKind()
{
    return 1;
}

int TriangleModel::getExtruder()
{
    return extruder_;
}

std::map<std::string, std::string> TriangleModel::getSettings()
{
    return {};
}

std::string sliceModels(const std::shared_ptr<ISliceConfig>& config,
                        const std::vector<std::shared_ptr<ISliceModel>>& models)
{
    std::stringstream gcode;
    Slice(config, models, &gcode, nullptr);
    // Returns whatever Slice wrote, also when it stopped early; callers tell a finished slice by
    // its closing ";End of Gcode" line.
    return gcode.str();
}

} // namespace testhost
