#ifndef LIBCALL_PREPROCESSOR_H_
#define LIBCALL_PREPROCESSOR_H_

// The system's C preprocessor, run on a header for a session that
// declares it whole: `cc -E -dD`, started without a shell, its output read
// whole.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The preprocessed text of `#include "HEADER"` (found as the compiler
// finds it: beside the session's folder, then on its include paths), with
// each of `defines` as -DNAME=VALUE and `flags` given as they are, its
// macros kept (-dD). The compiler is the environment's CC (its words split
// at blanks) or cc on PATH. Throws Error when there is none ("no C
// preprocessor: install a C compiler, or set CC"), for a header name that
// holds a quote or a line break, and when the compiler fails (its status
// and the first lines of what it wrote to its standard error).
std::string Preprocess(
    std::string_view header,
    const std::vector<std::pair<std::string, std::string>>& defines,
    const std::vector<std::string>& flags);

#endif  // LIBCALL_PREPROCESSOR_H_
