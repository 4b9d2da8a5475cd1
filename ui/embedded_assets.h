// The web application's files as the build embeds them (generated from ui/web by build.mjs).
#pragma once

#include "platform/shell/config.h"

namespace pw::ui {

shell::AssetDescriptor embedded_assets();

}  // namespace pw::ui
