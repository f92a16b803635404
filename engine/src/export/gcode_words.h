// GCodeWords: the letter-and-number words of one line of inserted G-code.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plyra
{

/*!
 * One line of user-supplied G-code taken apart into words by letter, so the
 * inserted-code interpreters never depend on the order in which a user wrote
 * the words ("M109 S215 T1" and "M109 T1 S215" read alike).
 *
 * A word is a letter followed by the text up to the next blank or letter
 * ("G1X10" is two words). Everything from ';' on is a comment and ignored,
 * and so is a checksum ('*' on) with what follows it; a leading line number
 * ("N10") is not a word of the command.
 * Letters are compared without regard to case. The first word is the
 * command ("G1", "M104", "T1").
 *
 * Numbers are read from the start of a word's text as the C conversion does
 * (a sign, digits, a point, digits; trailing text ignored), never with the
 * locale's decimal separator. A word whose text does not start with a
 * number is malformed: reading it throws std::invalid_argument, which the
 * exporter turns into the slice-ending error that names the code.
 */
class GCodeWords
{
public:
    explicit GCodeWords(std::string_view line);

    //! Whether the line holds any word (a blank or comment-only line holds none).
    bool empty() const { return words.empty(); }

    //! Whether the first word is the given command: letter and whole number ("G1" matches "G01", not "G10").
    bool isCommand(char letter, int number) const;

    //! The number of the command word when its letter is the given one and its number is whole.
    std::optional<int> commandNumber(char letter) const;

    //! Whether a word with this letter follows the command.
    bool has(char letter) const;

    /*!
     * The value of the first word with this letter after the command, or
     * nothing when there is none. Throws std::invalid_argument when that word
     * holds no number, std::out_of_range when the number does not fit a double.
     */
    std::optional<double> number(char letter) const;

    //! As number(), for a whole number that fits an int (a fraction is cut off); throws as number() does.
    std::optional<int> integer(char letter) const;

private:
    struct Word
    {
        char letter; //!< upper case
        std::string_view text; //!< the characters after the letter
    };
    std::vector<Word> words; // views into the line given to the constructor

    const Word* find(char letter) const;
};

/*!
 * Reads a number from the start of a text: optional blanks, an optional sign,
 * digits with an optional point and fraction and an optional exponent;
 * trailing characters are ignored. Throws std::invalid_argument when no
 * number starts the text and std::out_of_range when it does not fit a double.
 */
double parseLeadingNumber(std::string_view text);

/*!
 * The lines of a code as the firmware takes them: split at newline and
 * carriage-return characters, empty lines skipped.
 */
std::vector<std::string_view> splitCodeLines(std::string_view code);

//! What inserted user code may leave changed that the moves written after it rely on.
struct InsertedCodeChanges
{
    bool extrusion_mode = false; //!< "M82" or "M83"
    bool positioning = false; //!< "G90" or "G91" (which firmwares apply to the extruder too)
    bool units = false; //!< "G20" or "G21"
    bool e_coordinate = false; //!< "G92" setting the extruder axis (or every axis), or a move of the extruder axis
    std::optional<int> tool; //!< the tool the code selects last ("T1", "M135 T1"), if it selects one
};

/*!
 * Reads inserted code for the commands that change the printer's state
 * (above); \p e_letter is the letter of the active extruder's axis. Never
 * throws: a malformed word changes nothing here.
 */
InsertedCodeChanges changesOfInsertedCode(std::string_view code, char e_letter);

} // namespace plyra
