#include "platform/console.h"

namespace zav::platform {

void PrepareOutput() {}

}  // namespace zav::platform
