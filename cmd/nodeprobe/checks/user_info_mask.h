#pragma once

#include <string>
#include <string_view>

namespace nodeprobe {

/// The text with the user information in it masked, for showing on a
/// console; it works on the text alone, whether or not it parses, and
/// whatever characters stand in it (the joined url lines of a configuration
/// may hold several addresses, and a password may hold blanks or tabs).
///
/// An address begins with a scheme marker: a letter, then letters, digits,
/// "+", "-" or ".", then ":" and one or more "/" or "\" in any mix. From the
/// end of the first marker, everything before the last "@" of the text is
/// user information: no character, blank, tab or a second marker, ends it
/// earlier, so no part of a password can show. User information shows as its
/// user name, ":" and "xxxxx" when a non-empty password follows the first
/// ":"; otherwise (no ":", or an empty password) the user name itself shows
/// as "xxxxx", keeping a ":" that was there. A user name that holds an "@" is
/// shown as "xxxxx" too: it is user information followed by an "@" in the
/// path. So an "@" in the path or query of an address without user
/// information, or in a second address joined on, masks what stands before
/// it, up to the first marker: text shown as "xxxxx" is safer than a password
/// shown in the clear. Everything else is unchanged.
std::string MaskUserInfo(std::string_view text);

}  // namespace nodeprobe
