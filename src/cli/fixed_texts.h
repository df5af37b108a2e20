// The fixed texts of the program: the banner, the help text and the event
// word.
//
// The banner is the picture in resources/banner.txt, linked into the
// executable as it stands: 59 lines of 109 characters from "@%#*+=-:.",
// joined by line feeds, none after the last. The help text is a riddle and a
// prize string whose first word is the event word. Neither text carries a
// final line feed; the program adds one when it prints them.
//
// The model resource builder (tools/build_resource.py) reads kEventWord and
// kHelpText from this file: keep each one string literal or adjacent ones,
// with no escapes but \n, \\ and \".
#ifndef WORDORACLE_CLI_FIXED_TEXTS_H_
#define WORDORACLE_CLI_FIXED_TEXTS_H_

#include <string_view>

namespace wordoracle {

// The word that opens the prize string. A first label equal to it makes a
// classification print the joined line.
inline constexpr std::string_view kEventWord = "BRIXOLANTEMA";

// Four lines: the riddle (lines 1 and 2 keep their trailing blanks), an
// empty line, and the prize string.
inline constexpr std::string_view kHelpText =
    "Ik word graag voorgelezen..  \n"
    "Hoewel ik niet zo ijdel ben als narcissus, hoor ik wel graag mijn eigen "
    "verhaal.. \n"
    "\n"
    "BRIXOLANTEMA{Kx7p_ZuR_oTw_H4nLq}";

static_assert(
    kHelpText.substr(kHelpText.rfind('\n') + 1).starts_with(kEventWord),
    "the prize string begins with the event word");

// Returns the banner picture, exactly as embedded (6,489 characters).
std::string_view ascii_art();

}  // namespace wordoracle

#endif  // WORDORACLE_CLI_FIXED_TEXTS_H_
