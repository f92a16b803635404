// Stand-in for the wire-printing family Weaver and Wireframe2gcode until the
// wire printing issue lands: neither builds nor writes anything.
#pragma once

#include "settings/settings_base.h"

namespace plyra
{

class MeshGroup;

//! Builds the woven model of a mesh group; the stand-in builds none.
class Weaver : public SettingsMessenger, NoCopy
{
public:
    explicit Weaver(SettingsBaseVirtual* settings_base);

    //! Slices the group into the woven model; the stand-in does nothing.
    void weave(MeshGroup* mesh_group);
};

//! Writes the G-code of a woven model; the stand-in writes nothing.
class Wireframe2gcode : public SettingsMessenger, NoCopy
{
public:
    Wireframe2gcode(Weaver& weaver, SettingsBaseVirtual* settings_base);

    void writeGCode();
};

} // namespace plyra
