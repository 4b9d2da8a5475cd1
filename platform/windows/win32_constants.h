// The numeric values of the Windows facilities our code uses, in one place, with Windows' names.
// Only what the code needs is listed; values are those Windows documents.
#pragma once

#include <cstdint>

namespace pw::platform::win32 {

using DWORD = std::uint32_t;
using WPARAM = std::uint64_t;
using LRESULT = std::int64_t;
using ULONG_PTR = std::uint64_t;
using HHOOK = std::uint64_t;
using HWND = std::uint64_t;

// Hooks and hook codes.
inline constexpr int WH_KEYBOARD_LL = 13;
inline constexpr int HC_ACTION = 0;

// Keyboard messages.
inline constexpr WPARAM WM_KEYDOWN = 0x0100;
inline constexpr WPARAM WM_KEYUP = 0x0101;
inline constexpr WPARAM WM_SYSKEYDOWN = 0x0104;
inline constexpr WPARAM WM_SYSKEYUP = 0x0105;
inline constexpr DWORD WM_SETTINGCHANGE = 0x001A;
inline constexpr DWORD WM_HOTKEY = 0x0312;

// KBDLLHOOKSTRUCT flags.
inline constexpr DWORD LLKHF_EXTENDED = 0x01;
inline constexpr DWORD LLKHF_LOWER_IL_INJECTED = 0x02;
inline constexpr DWORD LLKHF_INJECTED = 0x10;
inline constexpr DWORD LLKHF_ALTDOWN = 0x20;
inline constexpr DWORD LLKHF_UP = 0x80;

// SendInput.
inline constexpr DWORD INPUT_KEYBOARD = 1;
inline constexpr DWORD KEYEVENTF_KEYUP = 0x0002;

// Process creation.
inline constexpr DWORD CREATE_NO_WINDOW = 0x08000000;

// Hotkey modifiers.
inline constexpr DWORD MOD_ALT = 0x0001;
inline constexpr DWORD MOD_CONTROL = 0x0002;
inline constexpr DWORD MOD_SHIFT = 0x0004;
inline constexpr DWORD MOD_WIN = 0x0008;
inline constexpr DWORD MOD_NOREPEAT = 0x4000;

// Raw input registration flags (RAWINPUTDEVICE.dwFlags).
inline constexpr DWORD RIDEV_REMOVE = 0x00000001;
inline constexpr DWORD RIDEV_NOHOTKEYS = 0x00000200;
inline constexpr DWORD RIDEV_INPUTSINK = 0x00000100;

// GetSystemMetrics: the virtual screen.
inline constexpr int SM_XVIRTUALSCREEN = 76;
inline constexpr int SM_YVIRTUALSCREEN = 77;
inline constexpr int SM_CXVIRTUALSCREEN = 78;
inline constexpr int SM_CYVIRTUALSCREEN = 79;

// Display affinity.
inline constexpr DWORD WDA_NONE = 0x00;
inline constexpr DWORD WDA_MONITOR = 0x01;
inline constexpr DWORD WDA_EXCLUDEFROMCAPTURE = 0x11;

// Error codes.
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_HOTKEY_ALREADY_REGISTERED = 1409;
inline constexpr DWORD ERROR_TIMEOUT = 1460;

// Virtual-key codes.
inline constexpr DWORD VK_TAB = 0x09;
inline constexpr DWORD VK_SHIFT = 0x10;
inline constexpr DWORD VK_CONTROL = 0x11;
inline constexpr DWORD VK_MENU = 0x12;
inline constexpr DWORD VK_ESCAPE = 0x1B;
inline constexpr DWORD VK_SNAPSHOT = 0x2C;
inline constexpr DWORD VK_LWIN = 0x5B;
inline constexpr DWORD VK_RWIN = 0x5C;
inline constexpr DWORD VK_F4 = 0x73;
inline constexpr DWORD VK_F10 = 0x79;
inline constexpr DWORD VK_F23 = 0x86;
inline constexpr DWORD VK_F24 = 0x87;
inline constexpr DWORD VK_LSHIFT = 0xA0;
inline constexpr DWORD VK_RSHIFT = 0xA1;
inline constexpr DWORD VK_LCONTROL = 0xA2;
inline constexpr DWORD VK_RCONTROL = 0xA3;
inline constexpr DWORD VK_LMENU = 0xA4;
inline constexpr DWORD VK_RMENU = 0xA5;

}  // namespace pw::platform::win32
