// RetractionSettings: how one extruder retracts, primes and hops.
#pragma once

#include "geometry/intpoint.h" // coord_t

namespace plyra
{

/*!
 * One per extruder, built by the G-code writer from the extruder's settings
 * once per mesh group; the exporter only reads it.
 */
struct RetractionSettings
{
    double distance = 0.0; //!< mm of filament ("retraction_amount")
    double speed = 0.0; //!< mm/s ("retraction_retract_speed")
    double primeSpeed = 0.0; //!< mm/s ("retraction_prime_speed")
    double prime_volume = 0.0; //!< mm³ added at the next prime ("retraction_extra_prime_amount")
    coord_t zHop = 0; //!< µm ("retraction_hop")
    coord_t retraction_min_travel_distance = 0; //!< µm
    double retraction_extrusion_window = 0.0; //!< mm of filament
    int retraction_count_max = 0; //!< retractions allowed within the window
    double seam_retract_speed = 0.0; //!< mm/s ("retraction_retract_speed_at_z_seam")
    double seam_prime_speed = 0.0; //!< mm/s ("retraction_prime_speed_at_z_seam")
    double seam_extra_prime = 0.0; //!< mm³ ("retraction_extra_prime_amount_at_z_seam")
};

} // namespace plyra
