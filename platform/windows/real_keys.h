// The keys of a real (X11) keyboard as the emulated desktop's virtual keys, so that keys caught
// by the real window go through the same keyboard hook as the emulated desktop's own.
#pragma once

#include <cstdint>

#include "platform/windows/win32_constants.h"

namespace pw::platform::win32 {

// A key without a virtual key of its own: still judged (injected or not), never a rule's key.
inline constexpr DWORD VK_UNMAPPED = 0xFF;

DWORD vk_of_keysym(std::uint32_t keysym);

}  // namespace pw::platform::win32
