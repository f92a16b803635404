// CombLeg and CombLegs: the legs of one combed travel.
#ifndef PLYRA_PATHPLANNING_COMB_LEGS_H
#define PLYRA_PATHPLANNING_COMB_LEGS_H

#include "geometry/intpoint.h"

#include <cstddef>
#include <vector>

namespace plyra
{

//! One leg of a combed travel: points in travel order.
struct CombLeg
{
    std::vector<IntPoint> points;
    //! The leg may cross a wall (the travel planner retracts for it).
    bool cross_boundary = false;
};

//! All legs of one travel, in order.
struct CombLegs
{
    std::vector<CombLeg> legs;
    //! Some leg leaves the printed area and goes through air.
    bool through_air = false;

    size_t size() const { return legs.size(); }
    bool empty() const { return legs.empty(); }
    CombLeg& operator[](size_t index) { return legs[index]; }
    const CombLeg& operator[](size_t index) const { return legs[index]; }
    CombLeg& back() { return legs.back(); }
    const CombLeg& back() const { return legs.back(); }
    std::vector<CombLeg>::iterator begin() { return legs.begin(); }
    std::vector<CombLeg>::iterator end() { return legs.end(); }
    std::vector<CombLeg>::const_iterator begin() const { return legs.begin(); }
    std::vector<CombLeg>::const_iterator end() const { return legs.end(); }

    //! Appends an empty leg and returns it.
    CombLeg& addLeg()
    {
        legs.emplace_back();
        return legs.back();
    }
};

} // namespace plyra

#endif // PLYRA_PATHPLANNING_COMB_LEGS_H
