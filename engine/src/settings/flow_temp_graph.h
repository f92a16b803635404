// FlowTempGraph: printing temperature against volumetric flow, as a setting gives it.
#pragma once

#include <vector>

namespace plyra
{

/*!
 * The points of the setting `material_flow_temp_graph`, in the order they
 * stand in the text; the nozzle preheat model interpolates between them.
 */
struct FlowTempGraph
{
    struct Datum
    {
        double flow; //!< mm³/s
        double temperature; //!< °C
    };

    std::vector<Datum> data;
};

} // namespace plyra
