#pragma once

#include <string>
#include <string_view>

namespace nodeprobe {

/// The text with the user information of every address in it masked, for
/// showing on a console; it works on the text alone, whether or not it
/// parses, and wherever an address stands in it (the joined url lines of a
/// configuration may hold several).
///
/// An address begins with a scheme marker: a letter, then letters, digits,
/// "+", "-" or ".", then ":" and one or more "/" or "\" in any mix. From the
/// end of a marker up to the next blank, tab or the end of the text,
/// everything before the last "@" is user information; the search for the
/// next marker goes on after that stretch. User information shows as its
/// user name, ":" and "xxxxx" when a non-empty password follows the first
/// ":"; otherwise (no ":", or an empty password) the user name itself shows
/// as "xxxxx", keeping a ":" that was there. A user name that holds an "@" is
/// shown as "xxxxx" too: it is user information followed by an "@" in the
/// path. An "@" in the path or query of an address without user information
/// masks what stands before it: a path shown as "xxxxx" is safer than a
/// password shown in the clear. Everything else is unchanged.
std::string MaskUserInfo(std::string_view text);

}  // namespace nodeprobe
