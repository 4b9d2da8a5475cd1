/*
 * Checks keysym-to-virtual-key mapping over a table of pairs. The table covers both ends of the
 * function-key range and both tab keysyms.
 */
#include "platform/windows/real_keys.h"

#include <gtest/gtest.h>

namespace pw::platform::win32 {
namespace {

TEST(RealKeys, KeysymsBecomeTheVirtualKeysTheGuardJudges) {
  const std::pair<std::uint32_t, DWORD> cases[] = {
      {'a', 0x41},        {'Z', 0x5A},          {'7', 0x37},         {0xff09, VK_TAB},      {0xfe20, VK_TAB},
      {0xffe9, VK_LMENU}, {0xffea, VK_RMENU},   {0xffeb, VK_LWIN},   {0xffec, VK_RWIN},     {0xffc1, VK_F4},
      {0xffd4, VK_F23},   {0xffd5, VK_F24},     {0xff61, VK_SNAPSHOT}, {0xff1b, VK_ESCAPE}, {0xffe3, VK_LCONTROL},
      {0xffe2, VK_RSHIFT}, {0x20ac, VK_UNMAPPED},  // the euro sign: no key of its own
  };
  // The failing keysym is printed in hex so it can be matched against the table.
  for (auto [keysym, vk] : cases) EXPECT_EQ(vk_of_keysym(keysym), vk) << std::hex << keysym;
}

}  // namespace
}  // namespace pw::platform::win32
