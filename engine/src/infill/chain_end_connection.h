// InfillChains: line runs of an infill pattern and the joining of their ends along the outline.
#pragma once

#include "geometry/intpoint.h"
#include "geometry/polygon.h"

#include <vector>

namespace plyra
{

/*!
 * The chains of a pattern: one run of pattern line inside the area between
 * two crossings of its outline. Parallel lists indexed by chain, in the order
 * in which the chains were completed.
 */
struct InfillChains
{
    std::vector<IntPoint> end0; //!< the first crossing met along the line
    std::vector<IntPoint> end1; //!< the second crossing
    std::vector<int> connection0; //!< the chain end 0 was joined to, −1 for none
    std::vector<int> connection1; //!< the chain end 1 was joined to, −1 for none
    std::vector<int> line_numbers; //!< the column or row that produced the chain

    size_t size() const { return end0.size(); }
    bool empty() const { return end0.empty(); }
    void add(const IntPoint& first, const IntPoint& second, int line_number);

    /*!
     * Takes the outline crossings of one pattern line in the order the line
     * meets them: every second crossing completes a chain with the one before.
     */
    void addCrossing(const IntPoint& crossing, int line_number);
    //! Forgets a crossing still waiting for its partner (a new line starts).
    void startLine() { has_pending_crossing = false; }

private:
    bool has_pending_crossing = false;
    IntPoint pending_crossing;
};

//! How the connectors reach the result.
enum class ConnectorOutput
{
    POLYLINE, //!< each connector as one polyline
    SEGMENTS //!< each connector as its consecutive two-point segments
};

/*!
 * Walks the outline paths and draws connectors along them between chain ends,
 * so that the chains become one long line per run; appends the connectors to
 * \p result. Never joins the two ends of one chain, nor a chain to the chain
 * its other end already joins. Updates the connections in \p chains.
 */
void connectChainEnds(InfillChains& chains, const Polygons& outline, ConnectorOutput output, Polygons& result);

} // namespace plyra
