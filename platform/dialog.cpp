#include "platform/window_internal.h"

namespace plat::detail {

void RegisterSystemClasses() {}
void ResetDialogs() {}

}  // namespace plat::detail
