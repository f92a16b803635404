// The host side of a benchmark slice through Slice: one model of triangles
// (the settings come from the printer definitions, testsupport/definitions_config.h).
#pragma once

#include "plyra/slice.h"

#include <array>
#include <map>
#include <string>
#include <vector>

namespace plyra::bench
{

//! One model of triangles in millimetres.
class FacesModel : public ISliceModel
{
public:
    std::vector<std::array<float, 9>> faces;

    int getModelId() override { return 1; }
    void collectFaces(ISliceModelCollector* collector) override
    {
        for (const auto& f : faces)
        {
            collector->addFace(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]);
        }
    }
    void getBoundingBox(float* min_xyz, float* max_xyz) override
    {
        for (int axis = 0; axis < 3; ++axis)
        {
            min_xyz[axis] = 0;
            max_xyz[axis] = 0;
        }
    }
    std::size_t getFaceCount() override { return faces.size(); }
    int getMeshKind() override { return 1; }
    int getExtruder() override { return 0; }
    std::map<std::string, std::string> getSettings() override { return {}; }
};

} // namespace plyra::bench
