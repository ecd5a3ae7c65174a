#pragma once
// Filling the wheel for a mode and describing it for the wheel page. Both expect the caller to
// hold the AppCore lock.

#include "app/app_core.hpp"
#include "domain/wheel_render.hpp"

namespace orbel {

// Replaces the wheel's items with those of `mode` for the selected files and shows page 0.
void set_wheel_mode(AppCore& core, WheelMode mode);

// The "wheel:render" payload for the wheel as it stands.
WheelRender build_wheel_render(const AppCore& core);

}  // namespace orbel
