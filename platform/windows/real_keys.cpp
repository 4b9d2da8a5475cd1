/*
 * Maps X11 keysyms to virtual-key codes so that real keys reach the same keyboard hook. Keysyms
 * with no mapping give VK_UNMAPPED.
 */
#include "platform/windows/real_keys.h"

namespace pw::platform::win32 {

DWORD vk_of_keysym(std::uint32_t k) {
  // Letter virtual keys are the uppercase ASCII codes, so 'a' (0x61) becomes 0x41.
  if (k >= 'a' && k <= 'z') return k - 'a' + 'A';
  if ((k >= 'A' && k <= 'Z') || (k >= '0' && k <= '9') || k == ' ') return k;
  // The range is contiguous: 0xffc1 gives 0x70 + 3 = 0x73, which is F4.
  if (k >= 0xffbe && k <= 0xffd5) return 0x70 + (k - 0xffbe);  // F1 .. F24
  switch (k) {
    case 0xff09: case 0xfe20: return VK_TAB;  // Tab, ISO_Left_Tab (Shift + Tab)
    case 0xff1b: return VK_ESCAPE;
    case 0xff0d: return 0x0D;  // Return
    case 0xff08: return 0x08;  // BackSpace
    case 0xff61: return VK_SNAPSHOT;  // Print
    case 0xffe1: return VK_LSHIFT;
    case 0xffe2: return VK_RSHIFT;
    case 0xffe3: return VK_LCONTROL;
    case 0xffe4: return VK_RCONTROL;
    case 0xffe9: case 0xffe7: return VK_LMENU;  // Alt_L, Meta_L
    case 0xffea: case 0xffe8: case 0xfe03: return VK_RMENU;  // Alt_R, Meta_R, ISO_Level3_Shift
    case 0xffeb: return VK_LWIN;  // Super_L
    case 0xffec: return VK_RWIN;  // Super_R
    default: return VK_UNMAPPED;
  }
}

}  // namespace pw::platform::win32
