// The engine library's one export, Slice, and the host interfaces through
// which configuration, models and progress pass.
#pragma once

#include "plyra/export.h"

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Whom a setting question is about; -1 in a field means "any" (global scope is all -1).
struct SettingScope
{
    int extruder_nr = -1;
    int reserved = -1;
    int model_id = -1;
};

class ISliceConfig
{
public:
    virtual ~ISliceConfig() = default;
    // True when the host knows the key for the scope; then value holds its text.
    virtual bool get(const std::string& key, const SettingScope& scope, std::string& value) = 0;
};

// Implemented by the engine, called by the host once per triangle (millimetres).
class ISliceModelCollector
{
public:
    virtual void addFace(float x0, float y0, float z0, float x1, float y1, float z1, float x2, float y2, float z2) = 0;

protected:
    ~ISliceModelCollector() = default; // the host never deletes the engine's collector
};

class ISliceModel
{
public:
    virtual ~ISliceModel() = default;
    virtual int getModelId() = 0;
    virtual void collectFaces(ISliceModelCollector* collector) = 0;
    // The engine never calls these two; they keep their places in the interface.
    virtual void getBoundingBox(float* min_xyz, float* max_xyz) = 0;
    virtual std::size_t getFaceCount() = 0;
    virtual int getMeshKind() = 0;
    virtual int getExtruder() = 0;
    virtual std::map<std::string, std::string> getSettings() = 0;
};

class IProgresFeedback
{
public:
    virtual ~IProgresFeedback() = default;
    virtual void progress(float fraction) = 0;
};

PLYRA_EXPORT void Slice(const std::shared_ptr<ISliceConfig>& config,
                        const std::vector<std::shared_ptr<ISliceModel>>& models,
                        std::ostream* output,
                        const std::shared_ptr<IProgresFeedback>& progress);
