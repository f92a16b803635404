// The text a control shows for a stored value.
#pragma once

#include <QString>
#include <QVariant>

namespace Kyt {

// value as text. A float is spelt by the shortest decimal that reads back as
// that float ("0.1"), not by the double it widens to ("0.10000000149011612");
// the largest float by the shortest below it, which a float conversion from
// text takes back; an 8-bit number as a number, not as the character of its
// code; a JSON value (a combo's choice) as its number, true or false, text,
// or compact JSON; anything else as QVariant spells it.
QString shownText(const QVariant& value);

} // namespace Kyt
