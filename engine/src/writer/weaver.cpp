// Stand-in for the wire-printing family Weaver and Wireframe2gcode until the
// wire printing issue lands: neither builds nor writes anything.
#include "writer/weaver.h"

namespace plyra
{

Weaver::Weaver(SettingsBaseVirtual* settings_base)
    : SettingsMessenger(settings_base)
{
}

void Weaver::weave(MeshGroup*)
{
}

Wireframe2gcode::Wireframe2gcode(Weaver&, SettingsBaseVirtual* settings_base)
    : SettingsMessenger(settings_base)
{
}

void Wireframe2gcode::writeGCode()
{
}

} // namespace plyra
