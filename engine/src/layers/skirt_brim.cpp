// SkirtBrim: the closed lines around the first layer, a skirt at a distance
// from the print or a brim touching it, for every extruder train used.
#include "layers/skirt_brim.h"

#include "layers/adhesion_limits.h"

#include "settings/max_extruders.h"
#include "storage/extruder_train.h"
#include "storage/mesh_group.h"
#include "storage/slice_data_storage.h"
#include "utils/checked_conversion.h"
#include "utils/logoutput.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace plyra
{

namespace
{

int clampToInt(int64_t value)
{
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

int64_t roundUpToEven(int64_t count)
{
    return count + (count % 2 != 0 ? 1 : 0);
}

//! Appends the tower's first-layer footprint: its first base outline when that holds a path, else its outline.
void addTowerFootprint(const Polygons& outline, const std::vector<std::vector<Polygons>>& base_outlines, Polygons& result)
{
    if (! base_outlines.empty() && ! base_outlines[0].empty() && ! base_outlines[0][0].empty())
    {
        result.add(base_outlines[0][0]);
    }
    else
    {
        result.add(outline);
    }
}

} // namespace

// A skirt needs only one hull around the outlines, so the support and prime tower steps below
// belong to the brim, whose lines follow the outline closely.
void SkirtBrim::firstLayerOutline(SliceDataStorage& storage, int primary_line_count, int primary_line_width, bool is_skirt, bool outside_only, Polygons& first_layer_outline)
{
    if (is_skirt)
    {
        first_layer_outline = storage.getLayerOutlines(0, true, false).approxConvexHull();
    }
    else
    {
        first_layer_outline = storage.getLayerOutlines(0, false, false).unionPolygons();
        Polygons empty_holes;
        if (outside_only)
        {
            empty_holes = first_layer_outline.getEmptyHoles();
            first_layer_outline = first_layer_outline.removeEmptyHoles();
        }

        // Without brim lines nothing is cut and the support outlines are not added. Otherwise the
        // distance covered around the outline is the line width times the count rounded up to
        // even: 5 lines of 400 microns cover 6 * 400 = 2400 microns.
        if (storage.support.generated && ! storage.support.supportLayers.empty() && primary_line_count != 0)
        {
            // The brim replaces the support infill it would run over.
            Polygons covered = first_layer_outline.offset(clampToInt(int64_t(primary_line_width) * roundUpToEven(primary_line_count)), ClipperLib::jtRound);
            if (outside_only)
            {
                Polygons holes = empty_holes;
                for (size_t hole_idx = 0; hole_idx < holes.size(); ++hole_idx)
                {
                    if (holes[hole_idx].area() < 0)
                    {
                        holes[hole_idx].reverse(); // as areas of their own
                    }
                }
                covered = covered.unionPolygons(holes);
            }
            SupportLayer& support_layer = storage.support.supportLayers[0];
            // Has to come before the loop below reads the parts, so that the brim outline follows
            // only the support infill that is left. The support bottom and roof are added as they
            // are.
            support_layer.excludeAreasFromSupportInfillAreas(covered, AABB(covered));
            for (const SupportInfillPart& part : support_layer.support_infill_parts)
            {
                first_layer_outline.add(part.outline);
            }
            first_layer_outline.add(support_layer.support_bottom);
            first_layer_outline.add(support_layer.support_roof);
        }

        const EPrimeTowerType tower_type = storage.getSettingAsPrimeTowerType("prime_tower_type");
        if (tower_type == EPrimeTowerType::NESTED && storage.primeTower.enabled)
        {
            addTowerFootprint(storage.primeTower.outline, storage.primeTower.base_outlines, first_layer_outline);
        }
        else if (tower_type == EPrimeTowerType::RING && storage.ringPrimeTower.enabled)
        {
            addTowerFootprint(storage.ringPrimeTower.outline, storage.ringPrimeTower.base_outlines, first_layer_outline);
        }
    }

    // Joins pieces that nearly touch.
    constexpr int join_distance = 20;
    // Growing and then shrinking by 20 closes gaps narrower than 40 microns.
    first_layer_outline = first_layer_outline.offset(join_distance).offset(-join_distance);
    first_layer_outline.simplify(200, 50, false);
    // An empty outline is reported but does not stop generate: no lines come from the print itself
    // then, while a shield can still provide an outline for them.
    if (first_layer_outline.empty())
    {
        logError("Couldn't generate skirt / brim! No polygons on first layer.");
    }
}

// Line centres lie half a width beyond start_distance, then one width further each: a start of
// 3000 and a width of 400 give 3200, 3600, 4000. Returns the last centre, here 4000. With no lines
// it returns 2800, so a caller that adds half of this width and half of the next still begins at
// start_distance.
int SkirtBrim::addPrimaryLines(int start_distance, int line_count, int line_width, coord_t minimal_length, const Polygons& outline, Polygons& lines, int64_t max_line_count)
{
    int64_t offset = int64_t(start_distance) - line_width / 2;
    if (line_count <= 0)
    {
        return clampToInt(offset);
    }
    // Hole paths have a negative area. At a width of 400 microns the limit is -16,000,000 square
    // microns, so a hole of less than 16 mm² is left without a line.
    const double smallest_hole = -100.0 * static_cast<double>(line_width) * static_cast<double>(line_width);
    for (int64_t line_idx = 0; line_idx < line_count && line_idx < max_line_count; ++line_idx)
    {
        offset += line_width;
        const Polygons grown = outline.offset(clampToInt(offset), ClipperLib::jtRound);
        Polygons ring;
        for (size_t path_idx = 0; path_idx < grown.size(); ++path_idx)
        {
            const double area = grown[path_idx].area();
            if (! (area < 0 && area > smallest_hole)) // small holes get no line
            {
                ring.add(grown[path_idx]);
            }
        }
        const bool added = ! ring.empty();
        lines.add(ring);
        // Only the last planned line decides. With one line planned, rings of about 100 mm and a
        // minimal length of 250 mm, line_count goes to 2 and then 3, where about 300 mm is enough.
        // The length is that of everything in lines, including what it held before the call.
        if (line_idx + 1 >= line_count)
        {
            // One more line at a time until the lines are long enough; a ring
            // that adds nothing would never get them there.
            const coord_t length = lines.polygonLength();
            if (added && length > 0 && length < minimal_length && line_idx + 1 < max_line_count)
            {
                ++line_count;
            }
        }
    }
    return clampToInt(offset);
}

void SkirtBrim::generate(SliceDataStorage& storage, int start_distance, int primary_line_count, bool outside_only)
{
    MeshGroup& group = *storage.meshgroup;
    const int extruder_count = std::clamp(group.getExtruderCount(), 0, MAX_EXTRUDERS);
    const std::string primary_text = storage.getSettingString("skirt_brim_extruder_nr");
    int primary = storage.getSettingAsCount("skirt_brim_extruder_nr");
    // primary is used as an index for the train and its lines, so it is brought into range first.
    // With no extruders at all, the return below comes before either use.
    if (primary < 0 || primary >= extruder_count)
    {
        logWarning("skirt_brim_extruder_nr is %s, but there are %d extruders; the skirt or brim goes to extruder 0.\n", primary_text.c_str(), extruder_count);
        primary = 0;
    }
    if (extruder_count < 1)
    {
        return;
    }
    const ExtruderTrain& primary_train = group.getExtruderTrain(primary);
    const coord_t width = firstLayerSkirtBrimWidth(primary_train);
    // The loop that fills the shield band shrinks by this width, so it can only come to an end
    // when the width is positive.
    if (width <= 0)
    {
        logWarning("The skirt or brim of extruder %d needs a positive skirt_brim_line_width, not %lld microns on the first layer; none is made.\n", primary, static_cast<long long>(width));
        return;
    }
    const int line_width = clampToInt(width);
    const int64_t max_lines = maxLinesAcrossPlate(group, width); // any more lie off the plate
    const coord_t minimal_length = primary_train.getSettingInMicrons("skirt_brim_minimal_length");
    const int line_count = std::max(0, primary_line_count);
    const bool is_skirt = start_distance > 0;

    Polygons outline;
    firstLayerOutline(storage, line_count, line_width, is_skirt, outside_only, outline);

    const Polygons& draft_shield = storage.draft_shield;
    const bool has_ooze = ! storage.ooze_shield.empty() && ! storage.ooze_shield[0].empty();
    const bool has_draft = ! draft_shield.empty();
    Polygons& primary_lines = storage.skirt_brim_lines[static_cast<size_t>(primary)];

    int64_t offset = 0;
    if (! is_skirt || (! has_ooze && ! has_draft))
    {
        offset = addPrimaryLines(start_distance, line_count, line_width, minimal_length, outline, primary_lines, max_lines);
        if (! is_skirt && (has_ooze || has_draft))
        {
            // The band just inside each shield gets concentric brim lines too.
            const int band = clampToInt(-(int64_t(line_width) * (roundUpToEven(line_count) + 1)));
            // The band is negative because it shrinks the shield: a width of 400 and 5 lines give
            // -(400 * (6 + 1)) = -2800 microns. The shield minus its shrunken self leaves a ring
            // that wide inside it.
            Polygons shield_band;
            if (has_ooze)
            {
                const Polygons& ooze = storage.ooze_shield[0];
                shield_band = ooze.difference(ooze.offset(band));
            }
            if (has_draft)
            {
                shield_band = shield_band.unionPolygons(draft_shield.difference(draft_shield.offset(band)));
            }
            // Leaves out what the brim around the print already fills. offset is the centre of its
            // last line, and the extra line width keeps the two sets of lines apart.
            shield_band = shield_band.difference(outline.offset(clampToInt(offset), ClipperLib::jtRound).offset(line_width));
            primary_lines.add(shield_band);
            while (! shield_band.empty())
            {
                shield_band = shield_band.offset(-line_width);
                primary_lines.add(shield_band);
            }

            // From here on outline is the outer border of brim and shields together, which is why
            // offset restarts at 0: the lines of the other trains are measured from this border.
            outline = outline.offset(clampToInt(offset), ClipperLib::jtRound);
            if (has_draft)
            {
                outline = outline.unionPolygons(draft_shield);
            }
            if (has_ooze)
            {
                outline = outline.unionPolygons(storage.ooze_shield[0]);
            }
            offset = 0;
        }
    }
    else
    {
        // The skirt goes around the shields as well.
        outline = outline.offset(clampToInt(int64_t(start_distance) - line_width / 2), ClipperLib::jtRound).unionPolygons(draft_shield);
        if (has_ooze)
        {
            outline = outline.unionPolygons(storage.ooze_shield[0]);
        }
        outline = outline.approxConvexHull();
        // The print was already grown by start_distance - line_width / 2, and a start of half a
        // width puts the first line one width outside the hull. With 3000 and 400 that is 2800 +
        // 400 = 3200 microns from the print, the same as without shields. The returned offset
        // counts from this hull.
        offset = addPrimaryLines(line_width / 2, line_count, line_width, minimal_length, outline, primary_lines, max_lines);
    }

    // Every other train the print uses gets lines outside, up to its own minimal length.
    const std::vector<bool> used = storage.getExtrudersUsed();
    coord_t previous_width = width;
    for (int extruder_nr = 0; extruder_nr < extruder_count; ++extruder_nr)
    {
        if (extruder_nr == primary || static_cast<size_t>(extruder_nr) >= used.size() || ! used[static_cast<size_t>(extruder_nr)])
        {
            continue;
        }
        const ExtruderTrain& train = group.getExtruderTrain(extruder_nr);
        const coord_t train_width = firstLayerSkirtBrimWidth(train);
        const coord_t train_minimal_length = train.getSettingInMicrons("skirt_brim_minimal_length");
        // Half of each width puts neighbouring lines side by side: 400 and 600 microns give 500
        // between centres. The offset carries on from train to train, so a later train's lines lie
        // outside an earlier one's.
        offset += previous_width / 2 + train_width / 2;
        previous_width = train_width;
        Polygons& train_lines = storage.skirt_brim_lines[static_cast<size_t>(extruder_nr)];
        // A train without a minimal length gets no lines, so a bad width is worth a warning only
        // when lines are due.
        if (train_width <= 0 && train_minimal_length > 0)
        {
            logWarning("The skirt or brim of extruder %d needs a positive skirt_brim_line_width, not %lld microns on the first layer; none is made.\n", extruder_nr,
                       static_cast<long long>(train_width));
            continue;
        }
        const int64_t train_max_lines = maxLinesAcrossPlate(group, train_width);
        // Adds rings until the train reaches its own minimal length, with the plate's line limit
        // as a second stop. A ring that comes out empty would never add length, so it ends the
        // loop too.
        for (int64_t line_idx = 0; line_idx < train_max_lines && train_lines.polygonLength() < train_minimal_length; ++line_idx)
        {
            const Polygons ring = outline.offset(clampToInt(offset), ClipperLib::jtRound);
            if (ring.empty())
            {
                break;
            }
            train_lines.add(ring);
            offset += train_width;
        }
    }
}

} // namespace plyra
