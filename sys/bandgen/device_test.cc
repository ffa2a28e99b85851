/*
 * Pins which device names are accepted and how a refused one is shown. The accepted and refused
 * lists meet at the edges of each rule: length, dots, the leading dash and the set of characters.
 */
#include "device.h"

#include <gtest/gtest.h>

namespace {

// The name of 15 digits is the longest allowed, three dots pass because only one and two are
// special, and a dash is fine anywhere but in front.
TEST(DeviceName, TakesOrdinaryInterfaceNames) {
  for (const char *name : {"eth0", "enp3s0", "wan.100", "ppp0", "br-lan", "veth_a", "ifb+0",
                           "bond0@x", "a", "123456789012345", "...", "eth-", "a-b"})
    EXPECT_TRUE(safe_device_name(name)) << name;
}

// Sixteen digits are one too many, and the last three names fail for their first character alone.
TEST(DeviceName, RefusesWhatTheShellOrTheKernelWouldNotTakeLiterally) {
  for (const char *name : {"",
                           ".",
                           "..",
                           "1234567890123456",
                           "eth0;reboot",
                           "eth0 x",
                           "a/b",
                           "eth0:1",
                           "$(id)",
                           "`id`",
                           "a|b",
                           "a&b",
                           "a>b",
                           "a'b",
                           "a\"b",
                           "a\\b",
                           "a*",
                           "a?",
                           "~root",
                           "a\tb",
                           "a\nb",
                           "a#b",
                           "a=b",
                           "eth\xc3\xa9",
                           "-",
                           "--batch",
                           "-eth0"})
    EXPECT_FALSE(safe_device_name(name)) << name;
}

TEST(DeviceName, MessageQuotesTheNameOnOneLine) {
  EXPECT_EQ(unsafe_device_message("eth0;reboot"),
            "bandgen: unusable device name \"eth0;reboot\": use 1 to 15 letters, digits, '.', "
            "'_', '-', '+' or '@', not beginning with '-' (and not \".\" or \"..\")\n");
  std::string shown = unsafe_device_message("a\nb\"c");
  EXPECT_NE(shown.find("\"a\\x0ab\\x22c\""), std::string::npos) << shown;
  // The first newline found must be the last byte, which proves that the one inside the name was
  // escaped.
  EXPECT_EQ(shown.find('\n'), shown.size() - 1);
}

}  // namespace
