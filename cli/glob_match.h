// Shell patterns as fnmatch(3) reads them with FNM_PATHNAME, one byte at a time, on every system
// (fnmatch is not on all of them): '*' any run of bytes, '?' any one byte, '[...]' one byte of a
// set ('!' or '^' first negates; ranges, classes such as [:digit:]), '\' takes the next byte as
// it is. None of them matches a '/': only a '/' in the pattern does.
#pragma once

#include <string_view>

bool MatchGlob(std::string_view pattern, std::string_view text);
