// SliceAbandoned: the exception that ends a slice on a condition it cannot go on from.
#pragma once

#include <stdexcept>
#include <string>

namespace plyra
{

/*!
 * Thrown where a slice cannot go on (a setting nobody can answer, for
 * instance) after the reason has been logged. It travels out of parallel
 * loops through ExceptionCapture and ends at the library entry's catch-all;
 * the host process lives on.
 */
class SliceAbandoned : public std::runtime_error
{
public:
    explicit SliceAbandoned(const std::string& reason)
        : std::runtime_error(reason)
    {
    }
};

} // namespace plyra
