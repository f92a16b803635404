// Date: a calendar date, used for the engine's build date.
#pragma once

#include <string>

namespace plyra
{

struct Date
{
    int year; //!< −1 when not set.
    int month; //!< 1 to 12, −1 when not set.
    int day; //!< −1 when not set.

    Date() : year(-1), month(-1), day(-1) {}
    Date(int year, int month, int day) : year(year), month(month), day(day) {}

    //! The date this engine was built.
    static Date getDate();

    //! "YYYY-MM-DD", each field zero-padded to its width.
    std::string toStringDashed() const;
};

} // namespace plyra
