// Evaluator::ValueType: the code that travels with every value text between
// the configuration library and the expression module, which converts the text
// by it. Carried across the evaluator as a 32-bit signed int.
#pragma once

#include <cstdint>

namespace Evaluator
{

enum ValueType : std::int32_t
{
    ValueTypeNone = 0,     //!< unknown type word; with an empty text: no answer at all
    ValueTypeString = 1,   //!< "str", "enum", and keys without a schema item
    ValueTypeInt = 2,      //!< "int", "extruder", "optional_extruder"
    ValueTypeFloat = 3,    //!< "float"
    ValueTypeBool = 4,     //!< "bool": "True" or "False"
    ValueTypeIntList = 5,  //!< "[int]", and the per-extruder value lists of expression functions
    ValueTypePolygon = 6,  //!< "polygon": [[x, y], ...]
    ValueTypePolygons = 7, //!< "polygons": [[[x, y], ...], ...]
    ValueTypeGCode = 8,    //!< "gcode": G-code text, kept as a string
};

} // namespace Evaluator
