// Date: a calendar date, used for the engine's build date.
#include "utils/date.h"

#include <cstdio>
#include <cstring>

namespace plyra
{

Date Date::getDate()
{
    Date date;
    // The compiler's build date reads like "Mar  5 2024". The month word is
    // read into a bounded buffer: three letters and the terminator.
    char month_word[4] = {0};
    if (std::sscanf(__DATE__, "%3s %d %d", month_word, &date.day, &date.year) < 1)
    {
        return date;
    }
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char* found = std::strstr(months, month_word);
    if (found != nullptr && std::strlen(month_word) == 3 && (found - months) % 3 == 0)
    {
        date.month = static_cast<int>(found - months) / 3 + 1;
    }
    return date;
}

std::string Date::toStringDashed() const
{
    char text[40];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d", year, month, day);
    return text;
}

} // namespace plyra
