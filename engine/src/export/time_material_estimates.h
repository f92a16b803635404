// TimeMaterialEstimates: the time and material a path or plan is expected to take.
#ifndef PLYRA_PATHPLANNING_TIME_MATERIAL_ESTIMATES_H
#define PLYRA_PATHPLANNING_TIME_MATERIAL_ESTIMATES_H

namespace plyra
{

//! Seconds of extrusion and travel, and mm³ of material.
struct TimeMaterialEstimates
{
    double extrude_time = 0.0;
    double unretracted_travel_time = 0.0;
    double retracted_travel_time = 0.0;
    double material = 0.0;

    double getTotalTime() const { return extrude_time + unretracted_travel_time + retracted_travel_time; }
    double getTravelTime() const { return unretracted_travel_time + retracted_travel_time; }

    TimeMaterialEstimates& operator+=(const TimeMaterialEstimates& other)
    {
        extrude_time += other.extrude_time;
        unretracted_travel_time += other.unretracted_travel_time;
        retracted_travel_time += other.retracted_travel_time;
        material += other.material;
        return *this;
    }
};

} // namespace plyra

#endif // PLYRA_PATHPLANNING_TIME_MATERIAL_ESTIMATES_H
