#include "titlebarowner.h"

namespace clockwatch {

bool DrawsOwnTitleBar(std::string_view platform_name, bool (*compositor_decorates)()) {
  return platform_name.starts_with("wayland") && !compositor_decorates();
}

}  // namespace clockwatch
