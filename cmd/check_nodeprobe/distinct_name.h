#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nodeprobe::plugin {

/// For each listed name, in order, a name that tells its entry from every
/// other one, in safe text (see safe_text.h): a name that shows whole
/// (IsSafeText) as it is; any other shown cut to leave room, a blank and a
/// digest of its listed bytes, "be-x_y-runner.service 5f6c2a9d0b3e1f47", the
/// same on every run. Should two still meet (a listed name of that very
/// form, or two digests alike), the later ones get " +2", " +3" and so on.
std::vector<std::string> DistinctNames(const std::vector<std::string_view>& listed);

}  // namespace nodeprobe::plugin
