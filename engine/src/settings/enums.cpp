// The settings enumerations (apart from GCodeFlavor) and the parsers that map
// a setting text onto them.
#include "settings/enums.h"

#include <initializer_list>
#include <utility>

namespace plyra
{

namespace
{

// The first word equal to the whole text decides; none gives the default.
template<typename Enum>
Enum pick(const std::string& text, std::initializer_list<std::pair<const char*, Enum>> words, Enum fallback)
{
    // The words are tried in list order, so if a word were listed twice, the later entry would
    // have no effect.
    for (const auto& [word, value] : words)
    {
        if (text == word)
        {
            return value;
        }
    }
    // Enum is deduced from this argument alone, since the nested braces of the word list give the
    // compiler no type. A new parser therefore has to pass a default of its own enumeration.
    return fallback;
}

} // namespace

EFillMethod parseFillMethod(const std::string& text)
{
    using E = EFillMethod;
    // The words don't always mirror the enumerators: "zigzag" has no underscore, while
    // "quarter_cubic" has one. A pattern added to the enumeration but not to this list would be
    // read as NONE without any message.
    return pick(text,
                { { "lines", E::LINES },
                  { "grid", E::GRID },
                  { "cubic", E::CUBIC },
                  { "cubicsubdiv", E::CUBICSUBDIV },
                  { "tetrahedral", E::TETRAHEDRAL },
                  { "quarter_cubic", E::QUARTER_CUBIC },
                  { "triangles", E::TRIANGLES },
                  { "trihexagon", E::TRIHEXAGON },
                  { "concentric", E::CONCENTRIC },
                  { "concentric_3d", E::CONCENTRIC_3D },
                  { "zigzag", E::ZIG_ZAG },
                  { "cross", E::CROSS },
                  { "cross_3d", E::CROSS_3D },
                  { "gyroid", E::GYROID },
                  { "honeycomb", E::HONEYCOMB } },
                E::NONE);
}

EAdhesionType parseAdhesionType(const std::string& text)
{
    using E = EAdhesionType;
    // "none" needs its own entry here because the default is SKIRT; without it, a request for no
    // adhesion would give a skirt.
    return pick(text, { { "brim", E::BRIM }, { "raft", E::RAFT }, { "none", E::NONE } }, E::SKIRT);
}

ESupportType parseSupportType(const std::string& text)
{
    using E = ESupportType;
    // "none" has no entry and needs none, as the default already yields that value.
    return pick(text, { { "buildplate", E::BUILDPLATE }, { "everywhere", E::EVERYWHERE } }, E::NONE);
}

EZSeamType parseZSeamType(const std::string& text)
{
    using E = EZSeamType;
    // "shortest" is both a word and the default, so a near miss such as "sharpest" also ends up as
    // SHORTEST, not SHARPEST_CORNER.
    return pick(text,
                { { "random", E::RANDOM }, { "shortest", E::SHORTEST }, { "direction", E::DIRECTION }, { "sharpest_corner", E::SHARPEST_CORNER } },
                E::SHORTEST);
}

EZSeamCorner parseZSeamCorner(const std::string& text)
{
    using E = EZSeamCorner;
    // The words carry the full prefix: "z_seam_corner_inner" gives INNER, but a bare "inner" gives
    // NONE.
    return pick(text,
                { { "z_seam_corner_none", E::NONE },
                  { "z_seam_corner_inner", E::INNER },
                  { "z_seam_corner_outer", E::OUTER },
                  { "z_seam_corner_any", E::ANY } },
                E::NONE);
}

EZSeamPosition parseZSeamPosition(const std::string& text)
{
    using E = EZSeamPosition;
    // The corner words are written without a separator, so "back_left" matches nothing. The
    // default is a value of its own (8), which keeps an unknown text distinct from BACKLEFT (0).
    return pick(text,
                { { "backleft", E::BACKLEFT },
                  { "back", E::BACK },
                  { "backright", E::BACKRIGHT },
                  { "right", E::RIGHT },
                  { "frontright", E::FRONTRIGHT },
                  { "front", E::FRONT },
                  { "frontleft", E::FRONTLEFT },
                  { "left", E::LEFT } },
                E::NONE);
}

ESurfaceMode parseSurfaceMode(const std::string& text)
{
    using E = ESurfaceMode;
    // Only "surface" and "both" change the result; "normal" equals the default.
    return pick(text, { { "normal", E::NORMAL }, { "surface", E::SURFACE }, { "both", E::BOTH } }, E::NORMAL);
}

ESupportStructure parseSupportStructure(const std::string& text)
{
    using E = ESupportStructure;
    return pick(text, { { "normal", E::NORMAL }, { "tree", E::TREE } }, E::NORMAL);
}

ECombingMode parseCombingMode(const std::string& text)
{
    using E = ECombingMode;
    // The word is "noskin" although the enumerator is NO_SKIN; the text "no_skin" would fall back
    // to ALL and so permit combing over skin.
    return pick(text, { { "off", E::OFF }, { "all", E::ALL }, { "noskin", E::NO_SKIN } }, E::ALL);
}

ESupportXYOverridesZ parseSupportXYOverridesZ(const std::string& text)
{
    using E = ESupportXYOverridesZ;
    // Only the exact text "z_overrides_xy" lets the vertical distance win.
    return pick(text, { { "xy_overrides_z", E::XY_OVERRIDES_Z }, { "z_overrides_xy", E::Z_OVERRIDES_XY } }, E::XY_OVERRIDES_Z);
}

ESlicingTolerance parseSlicingTolerance(const std::string& text)
{
    using E = ESlicingTolerance;
    // "middle" is not listed, yet it gives MIDDLE through the default.
    return pick(text, { { "inclusive", E::INCLUSIVE }, { "exclusive", E::EXCLUSIVE } }, E::MIDDLE);
}

EPrimeTowerType parsePrimeTowerType(const std::string& text)
{
    using E = EPrimeTowerType;
    return pick(text, { { "nested", E::NESTED } }, E::RING);
}

EPrimeTowerHeightType parsePrimeTowerHeightType(const std::string& text)
{
    using E = EPrimeTowerHeightType;
    // OTHER collects every text but "normal", so a caller can't tell a different height rule from
    // a misspelt word.
    return pick(text, { { "normal", E::NORMAL } }, E::OTHER);
}

EInsetDirection parseInsetDirection(const std::string& text)
{
    using E = EInsetDirection;
    // Here too the default is a third value, so an unknown text picks neither of the two named
    // orders.
    return pick(text, { { "inside_out", E::INSIDE_OUT }, { "outside_in", E::OUTSIDE_IN } }, E::OTHER);
}

EWipeRetractionMode parseWipeRetractionMode(const std::string& text)
{
    using E = EWipeRetractionMode;
    return pick(text,
                { { "retract_while_wiping", E::RETRACT_WHILE_WIPING }, { "retract_before_wiping", E::RETRACT_BEFORE_WIPING } },
                E::OTHER);
}

EPerimeterGeneratorType parsePerimeterGeneratorType(const std::string& text)
{
    using E = EPerimeterGeneratorType;
    // Selecting the fixed-width generator takes the exact word; "Classic" with a capital gives
    // VARIABLE_WIDTH.
    return pick(text, { { "classic", E::CLASSIC } }, E::VARIABLE_WIDTH);
}

EDraftShieldHeightLimitation parseDraftShieldHeightLimitation(const std::string& text)
{
    using E = EDraftShieldHeightLimitation;
    // A misspelt "limited" gives FULL, so the shield then follows the model's height and not the
    // height setting.
    return pick(text, { { "full", E::FULL }, { "limited", E::LIMITED } }, E::FULL);
}

} // namespace plyra
