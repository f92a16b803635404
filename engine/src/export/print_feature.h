// PrintFeatureType: what kind of line a path is, with its comment tag and header time key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace plyra
{

/*!
 * The kind of a path. Path configurations carry it, every move is written and
 * timed under it, and the file header reports the time booked per kind.
 * Every per-kind table has exactly NUM_PRINT_FEATURE_TYPES slots, indexed by
 * the value.
 */
enum class PrintFeatureType : std::uint8_t
{
    NoFeature = 0, //!< fixed delays, dwells of inserted code, primes without a retraction before them
    WallOuter = 1, //!< outer wall: ";TYPE:WALL-OUTER"
    WallInner = 2, //!< inner walls: ";TYPE:WALL-INNER"
    Skin = 3, //!< top and bottom skin, ironing: ";TYPE:SKIN"
    Support = 4, //!< support: ";TYPE:SUPPORT"
    Skirt = 5, //!< skirt and brim: ";TYPE:SKIRT"
    Fill = 6, //!< infill: ";TYPE:FILL"
    SupportFill = 7, //!< a second support kind: ";TYPE:SUPPORT", not reported on its own in the header
    Travel = 8, //!< travel moves: no comment
    Retraction = 9, //!< retractions and the primes after them: no comment
    SupportInterface = 10, //!< support roof and bottom: ";TYPE:SUPPORT-INTERFACE"
    SupportRoofSkin = 11, //!< support roof skin: ";TYPE:SUPPORT-INTERFACE"
    SupportBottomSkin = 12, //!< support bottom skin: ";TYPE:SUPPORT-INTERFACE"
    PrimeTower = 13, //!< prime tower: ";TYPE:PRIME-TOWER"
    Raft = 14, //!< raft: ";TYPE:RAFT"
    RoofingSkin = 15, //!< roofing skin: ";TYPE:SKIN"
    FlooringSkin = 16, //!< flooring skin: ";TYPE:SKIN"
    ModelOther = 17, //!< a further model line kind: no comment
    MoveOther = 18, //!< a further move kind
    WipeTravel = 19, //!< wipe travel, written between ";WIPE_START" and ";WIPE_END"
    WipeTravelSecond = 20, //!< wipe travel of the second kind
    MoveSpare = 21, //!< a further move kind
};

constexpr std::size_t NUM_PRINT_FEATURE_TYPES = 22;

//! Seconds (or any per-kind quantity) with one slot per PrintFeatureType.
using PerFeatureTimes = std::array<double, NUM_PRINT_FEATURE_TYPES>;

constexpr std::size_t toIndex(PrintFeatureType type)
{
    return static_cast<std::size_t>(type);
}

/*!
 * The tag written after ";TYPE:" for a kind ("WALL-OUTER", "SKIN", ...), or
 * nullptr for the kinds that get no comment (0, 8, 9, 17 to 21).
 */
constexpr const char* typeCommentTag(PrintFeatureType type)
{
    switch (type)
    {
    case PrintFeatureType::WallOuter:
        return "WALL-OUTER";
    case PrintFeatureType::WallInner:
        return "WALL-INNER";
    case PrintFeatureType::Skin:
    case PrintFeatureType::RoofingSkin:
    case PrintFeatureType::FlooringSkin:
        return "SKIN";
    case PrintFeatureType::Support:
    case PrintFeatureType::SupportFill:
        return "SUPPORT";
    case PrintFeatureType::Skirt:
        return "SKIRT";
    case PrintFeatureType::Fill:
        return "FILL";
    case PrintFeatureType::SupportInterface:
    case PrintFeatureType::SupportRoofSkin:
    case PrintFeatureType::SupportBottomSkin:
        return "SUPPORT-INTERFACE";
    case PrintFeatureType::PrimeTower:
        return "PRIME-TOWER";
    case PrintFeatureType::Raft:
        return "RAFT";
    default:
        return nullptr;
    }
}

//! One line of the header's time report: the key after ";PRINT_TIME.LINE_TYPE." and the kind it reports.
struct HeaderTimeKey
{
    const char* key;
    PrintFeatureType type;
};

/*!
 * The eleven kinds that the header reports, in the header's order. The time
 * of every other kind counts in the total only.
 */
constexpr std::array<HeaderTimeKey, 11> HEADER_TIME_KEYS{ {
    { "WALL-OUTER", PrintFeatureType::WallOuter },
    { "WALL-INNER", PrintFeatureType::WallInner },
    { "FILL", PrintFeatureType::Fill },
    { "SKIN", PrintFeatureType::Skin },
    { "SUPPORT", PrintFeatureType::Support },
    { "SUPPORT-INTERFACE", PrintFeatureType::SupportInterface },
    { "RAFT", PrintFeatureType::Raft },
    { "SKIRT", PrintFeatureType::Skirt },
    { "PRIME-TOWER", PrintFeatureType::PrimeTower },
    { "TRAVEL", PrintFeatureType::Travel },
    { "RETRACTION", PrintFeatureType::Retraction },
} };

//! Kinds that only move the head and never print: 8, 9, 18, 19, 20, 21.
constexpr bool isMoveFeature(PrintFeatureType type)
{
    switch (type)
    {
    case PrintFeatureType::Travel:
    case PrintFeatureType::Retraction:
    case PrintFeatureType::MoveOther:
    case PrintFeatureType::WipeTravel:
    case PrintFeatureType::WipeTravelSecond:
    case PrintFeatureType::MoveSpare:
        return true;
    default:
        return false;
    }
}

//! Kinds that print the model itself: walls, skins, infill and 17.
constexpr bool isModelFeature(PrintFeatureType type)
{
    switch (type)
    {
    case PrintFeatureType::WallOuter:
    case PrintFeatureType::WallInner:
    case PrintFeatureType::Skin:
    case PrintFeatureType::Fill:
    case PrintFeatureType::RoofingSkin:
    case PrintFeatureType::FlooringSkin:
    case PrintFeatureType::ModelOther:
        return true;
    default:
        return false;
    }
}

/*!
 * Whether the exporter may insert an extruder clean-up before a line of this
 * kind: never before the outer wall or any visible skin (1, 3, 15, 16), where
 * the stop would show on the surface.
 */
constexpr bool allowsCleanUpBefore(PrintFeatureType type)
{
    switch (type)
    {
    case PrintFeatureType::WallOuter:
    case PrintFeatureType::Skin:
    case PrintFeatureType::RoofingSkin:
    case PrintFeatureType::FlooringSkin:
        return false;
    default:
        return true;
    }
}

} // namespace plyra
