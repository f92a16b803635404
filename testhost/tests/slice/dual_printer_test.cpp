// The built-in printers as a user drives them: every composite profile with
// every adhesion type keeps each move on the machine's plate (the dual
// printer's prime tower, its brim and raft included), and the dual printer's
// mirror and duplication modes print two copies.
#include "host_fixture.h"

#include <profilery/profilery.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace testhost
{
namespace
{

//! The extent of the moves of a G-code (mm), start and end code included.
struct MoveExtent
{
    // Each bound starts at the far end of the range, so the first value read replaces both; an
    // axis that no move names keeps its minimum above its maximum.
    double min_x = std::numeric_limits<double>::max();
    double max_x = std::numeric_limits<double>::lowest();
    double min_y = std::numeric_limits<double>::max();
    double max_y = std::numeric_limits<double>::lowest();
    double max_z = std::numeric_limits<double>::lowest();
    int outside = 0; //!< moves that end off the plate or above the machine
    // The whole source line, its trailing comment included, for the failure message; empty while
    // the count is 0.
    std::string first_outside;
};

// Takes every coordinate as written, as an absolute position with 0 at the plate's edge. Only the
// end point of a move is looked at, so the bulge of a G2 or G3 arc between its ends is not
// measured.
MoveExtent moveExtent(const std::string& gcode, double width, double depth, double height)
{
    MoveExtent extent;
    std::istringstream lines(gcode);
    for (std::string line; std::getline(lines, line);)
    {
        // Cuts the trailing comment off, so words in it are not taken for coordinates. Without a
        // ';', find gives npos and the whole line stays.
        std::istringstream words(line.substr(0, line.find(';')));
        std::string command;
        // A blank or comment-only line yields no command and is skipped like any command other
        // than these four.
        if (! (words >> command) || (command != "G0" && command != "G1" && command != "G2" && command != "G3"))
        {
            continue;
        }
        // One flag for the whole line: a move that is off in both X and Y counts once.
        bool off = false;
        for (std::string word; words >> word;)
        {
            // A lone letter carries no number, and std::stod would throw on the empty rest.
            if (word.size() < 2)
            {
                continue;
            }
            const double value = std::stod(word.substr(1));
            switch (word[0])
            {
            case 'X':
                extent.min_x = std::min(extent.min_x, value);
                extent.max_x = std::max(extent.max_x, value);
                // The edges belong to the plate: with a width of 200, X0 and X200 pass while
                // X200.1 and X-0.1 are outside.
                off = off || value < 0 || value > width;
                break;
            case 'Y':
                extent.min_y = std::min(extent.min_y, value);
                extent.max_y = std::max(extent.max_y, value);
                off = off || value < 0 || value > depth;
                break;
            case 'Z':
                extent.max_z = std::max(extent.max_z, value);
                // Z has an upper limit only; a negative Z does not count as outside.
                off = off || value > height;
                break;
            default:
                break;
            }
        }
        // The increment runs only when the move is off, and its old value is 0 just for the first
        // such move, so later ones raise the count but leave the recorded line alone.
        if (off && extent.outside++ == 0)
        {
            extent.first_outside = line;
        }
    }
    return extent;
}

struct ProfileCase
{
    QString machine;
    QString profile;
};

std::vector<ProfileCase> everyCompositeProfile()
{
    std::vector<ProfileCase> cases;
    const auto db = builtInDb();
    for (const QString& key : db->Keys("SliceConfig"))
    {
        cases.push_back({ db->Get("SliceConfig", key)->ExtraMeta.value("machine").toString(), key });
    }
    return cases;
}

TEST(BuiltInPrinters, EveryCompositeProfileWithEveryAdhesionStaysWithinTheMachine)
{
    const std::vector<ProfileCase> profiles = everyCompositeProfile();
    // An empty list would let the loops below pass without slicing anything.
    ASSERT_GE(profiles.size(), 6u);
    for (const ProfileCase& c : profiles)
    {
        for (const char* adhesion : { "skirt", "brim", "raft", "none" })
        {
            SCOPED_TRACE(c.profile.toStdString() + " on " + c.machine.toStdString() + " with " + adhesion);
            // Database and configuration are built anew for each pairing, so no setting carries
            // over from the previous one.
            const auto db = builtInDb();
            const auto config = Profilery::GenerateSliceConfig(db, true);
            ASSERT_TRUE(config->SetMachine(db, c.machine, c.profile));
            ASSERT_TRUE(config->SetValue("adhesion_type", Kyt::SliceContext(), adhesion));
            // A slave extruder of -1 means there is no second head to print with; this decides the
            // number of models and whether a prime tower is expected.
            const bool dual = config->GetSlaveExtruder() != -1;
            std::vector<std::shared_ptr<ISliceModel>> models;
            config->SetModelExtruder(1, 0);
            // With two heads the first cube moves from -10 to -30 in X, which puts it 40 away from
            // the second one at 10.
            models.push_back(TriangleModel::cube(1, 0, 20, { dual ? -30.0f : -10.0f, -10 }));
            if (dual)
            {
                config->SetModelExtruder(2, 1);
                models.push_back(TriangleModel::cube(2, 1, 20, { 10, -10 }));
            }
            const double width = numberOf(*config, "machine_width", -1);
            const double depth = numberOf(*config, "machine_depth", -1);
            const double height = numberOf(*config, "machine_height", -1);
            // The extent check measures from 0 to the full width and depth; with the origin at the
            // plate's centre, valid moves would have negative coordinates.
            ASSERT_EQ(valueOf(*config, "machine_center_is_zero", -1), "False");

            auto host = std::make_shared<ComposedConfig>(config);
            // Googletest allows one stderr capture at a time, so nothing between this call and
            // GetCapturedStderr may leave the test early.
            testing::internal::CaptureStderr();
            const std::string gcode = sliceModels(host, models);
            const std::string log = testing::internal::GetCapturedStderr();
            EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log.substr(0, 2000);
            EXPECT_EQ(log.find("outside the machine"), std::string::npos) << log.substr(0, 2000);
            // G-code that breaks off early could pass the extent check simply because its later
            // moves are absent.
            ASSERT_NE(gcode.find(";End of Gcode"), std::string::npos);
            // Checked in both directions: a tower must appear with two heads and must not appear
            // with one.
            EXPECT_EQ(dual, featureLines(gcode, "PRIME-TOWER") > 0) << "two heads share a prime tower";

            const MoveExtent extent = moveExtent(gcode, width, depth, height);
            EXPECT_EQ(extent.outside, 0) << "X " << extent.min_x << " to " << extent.max_x << ", Y " << extent.min_y << " to "
                                         << extent.max_y << ", Z up to " << extent.max_z << " on " << width << " x " << depth
                                         << " x " << height << "; first: " << extent.first_outside;
        }
    }
}

//! The S values of "M104"/"M109" lines for tool \p tool.
std::vector<double> nozzleTemperatures(const std::string& gcode, const std::string& tool)
{
    // The result holds the M104 values first and the M109 values after them, not the order of the
    // G-code. Two tools compare equal only if each command's values match in sequence.
    std::vector<double> all = commandValues(gcode, "M104", tool);
    const std::vector<double> waited = commandValues(gcode, "M109", tool);
    all.insert(all.end(), waited.begin(), waited.end());
    return all;
}

TEST(BuiltInPrinters, MirrorAndDuplicationPrintTwoCopiesWithTheSecondHeadFollowingTheFirst)
{
    const struct
    {
        const char* mode;       //!< "ExtraPrintMode"
        const char* header;     //!< ";PRINT.MODE:" line
        const char* mode_line;  //!< the head mode command, "" for none
    } modes[] = {
        { "regular", "Regular", "" },
        { "mirror", "Mirror", "M605 S4" },
        { "duplication", "Duplication", "M605 S2" },
    };
    for (const auto& m : modes)
    {
        SCOPED_TRACE(m.mode);
        const auto db = builtInDb();
        const auto config = Profilery::GenerateSliceConfig(db, true);
        ASSERT_TRUE(config->SetMachine(db, "mervikcore420", QString()));
        config->SetMode("ExtraPrintMode", m.mode);
        config->SetModelExtruder(1, 0);
        const bool copies = std::string(m.mode) != "regular";
        if (copies)
        {
            EXPECT_EQ(config->GetSlaveExtruder(), -1) << "the second head copies the first";
        }
        EXPECT_EQ(valueOf(*config, "print_mode", -1).toStdString(), m.mode);

        auto host = std::make_shared<ComposedConfig>(config);
        testing::internal::CaptureStderr();
        // The cube goes to the negative side in X, because in the copy modes the first head must
        // keep to the lower half of the plate.
        const std::string gcode = sliceModels(host, { TriangleModel::cube(1, 0, 20, { -60, -10 }) });
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log.substr(0, 2000);
        ASSERT_NE(gcode.find(";End of Gcode"), std::string::npos);
        EXPECT_NE(gcode.find(std::string(";PRINT.MODE:") + m.header + "\n"), std::string::npos);

        // Finds the first G28 that stands alone on its line; the position is that of the line
        // break before it.
        const std::size_t home = gcode.find("\nG28\n");
        ASSERT_NE(home, std::string::npos);
        if (copies)
        {
            // The mode is set right after homing, once.
            EXPECT_EQ(gcode.find(std::string("\nG28\n") + m.mode_line + "\n"), home) << gcode.substr(home, 200);
            // The search starts just past the mode line: "\nG28\n" has 5 characters, "M605 S4" has
            // 7 and its line break 1, so it begins at home + 13, which is home + 6 + 7.
            EXPECT_EQ(gcode.find("M605", home + 6 + std::string(m.mode_line).size()), std::string::npos);
            // Both heads are heated to the same temperatures and fanned alike.
            const std::vector<double> first = nozzleTemperatures(gcode, "T0");
            // Two empty lists would be equal, so the comparison with T1 needs at least one
            // temperature here.
            EXPECT_FALSE(first.empty());
            EXPECT_EQ(nozzleTemperatures(gcode, "T1"), first);
            EXPECT_EQ(commandValues(gcode, "M106", "T1"), commandValues(gcode, "M106", "T0"));
        }
        else
        {
            EXPECT_EQ(gcode.find("M605"), std::string::npos);
        }
        const double width = numberOf(*config, "machine_width", -1);
        const MoveExtent extent = moveExtent(gcode, width, numberOf(*config, "machine_depth", -1), numberOf(*config, "machine_height", -1));
        EXPECT_EQ(extent.outside, 0) << extent.first_outside;
        if (copies)
        {
            // The maximum covers start and end code too; on a plate 300 wide every X value has to
            // stay below 150.
            EXPECT_LT(extent.max_x, width / 2) << "the first head's copy stays on its half of the plate";
        }
    }
}

} // namespace
} // namespace testhost
