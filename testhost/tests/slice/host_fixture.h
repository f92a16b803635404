// Shared pieces of the test host's slice tests: the evaluator started once
// per process, the built-in database, the forms in which the engine reads
// setting texts, and the checks every G-code must pass.
#pragma once

#include "../../slice_host.h"

#include <profilery/config_db.h>
#include <profilery/slice_config.h>

#include <QString>

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

namespace testhost
{

//! The built-in database ":/ConfigDb", loaded anew.
std::shared_ptr<Kyt::ConfigDb> builtInDb();

//! The keys of the built-in printers, in key order.
std::vector<QString> builtInMachines();

//! The visible materials the database offers for \p machine, in key order.
std::vector<QString> materialsOf(const std::shared_ptr<Kyt::ConfigDb>& db, const QString& machine);

//! A composition of the built-in database.
struct Composed
{
    std::shared_ptr<Kyt::ConfigDb> db;
    std::shared_ptr<Kyt::SliceConfig> config;
};

/*!
 * \p machine with \p material on its main extruder at the quality the
 * material matches, the second head of a dual printer idle; model 1 prints
 * with the main extruder.
 */
Composed composeForMaterial(const QString& machine, const QString& material);

//! One material of one printer, the case of a parameterised test.
struct PrinterMaterial
{
    QString machine;
    QString material;
};
void PrintTo(const PrinterMaterial& printerMaterial, std::ostream* out);
//! The material's key as a test name.
std::string printerMaterialName(const testing::TestParamInfo<PrinterMaterial>& info);
//! Every visible material of every built-in printer.
std::vector<PrinterMaterial> everyMaterialOfEveryPrinter();

//! A context for an extruder (-1: machine-wide).
Kyt::SliceContext extruderContext(int extruder);

//! The value the configuration gives, or a failure of the calling test.
QString valueOf(Kyt::SliceConfig& config, const char* key, int extruder);
double numberOf(Kyt::SliceConfig& config, const char* key, int extruder);

//! One setting as the engine's bundled definitions describe it.
struct EngineSetting
{
    std::string type;          //!< "float", "int", "bool", "enum", "str" or "extruder"
    std::string default_value; //!< as the configuration writes it ("True" for true)
};

//! Every setting of the engine's bundled definitions (base printer and its extruder).
const std::map<std::string, EngineSetting>& engineSettings();

/*!
 * Why the engine cannot read \p value of \p key in the form it reads that
 * key (a number, a count, a boolean word, an enumeration word, an extruder
 * number below \p extruderCount, a bracketed list); empty when it can.
 */
std::string formProblem(const std::string& key, const std::string& value, int extruderCount);

//! formProblem of every answer the host gave the engine.
std::vector<std::string> answerFormProblems(const ComposedConfig& host, int extruderCount);

//! The G-code lines' problems: form, firmware reading, layers 0 to \p layers - 1 in order (with
//! \p raft_layers more below 0 in the header's count), the end mark.
std::vector<std::string> gcodeProblems(const std::string& gcode, int layers, int raft_layers = 0);

//! The layers with something to print of a cube of \p height mm at these layer heights (mm).
int cubeLayers(double height, double firstLayer, double layer);

//! The S values of the lines that start with \p command and name tool \p tool ("" for lines without one).
std::vector<double> commandValues(const std::string& gcode, const std::string& command, const std::string& tool);

//! The extrusion lines of one feature (";TYPE:" sections).
int featureLines(const std::string& gcode, const std::string& type);

//! Joined for a failure message.
std::string joined(const std::vector<std::string>& lines);

} // namespace testhost
