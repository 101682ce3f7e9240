// Placeholder; replaced by the real implementation.
#include "exit_result.h"
ExitResult ExitResult::FromWaitStatus(int) { return {}; }
std::string ExitResult::Describe() const { return {}; }
std::string SystemErrorText(int) { return {}; }
