// Reading G-code as a printer's firmware reads it: extrusion that only runs
// backwards to retract, no feed rate of 0, every arc at its own speed,
// firmware retractions in pairs.
#pragma once

#include <string>
#include <vector>

namespace plyra::test
{

/*!
 * What a firmware would object to in the body of a file (from the first
 * ";LAYER:" on); at most 20 lines, each with its line number. \p e_letters
 * are the letters of the extruder axis; none for a flavour that writes no E
 * word. A file without any layer gives "no layer at all".
 */
std::vector<std::string> firmwareProblems(const std::string& gcode, const std::string& e_letters);

} // namespace plyra::test
