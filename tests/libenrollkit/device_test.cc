// Device facts: the registry and OS-version parsers on recorded tool output, the stand-in
// tools feeding them, the MAC address choice and the time zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dr_device.h"
#include "platform/device_facts.h"
#include "platform/enroll_machine_model.h"
#include "test_util.h"

namespace {

using enrollkit_test::FixturePath;
using enrollkit_test::ReadWholeFile;
using enrollkit_test::TextStream;

// One listing with its expected status and filled record.
struct SystemCase {
  const char* name;
  std::string listing;
  int32_t status;
  dr_system_mac expected;
};

// snprintf cuts each value to its field size, so the expected values for over-long input come out
// at the cut length.
dr_system_mac System(const char* manufacturer, const char* model, const char* version,
                     const char* serial, const std::string& uuid, const char* sku) {
  dr_system_mac record{};
  snprintf(record.manufacturer, sizeof record.manufacturer, "%s", manufacturer);
  snprintf(record.model, sizeof record.model, "%s", model);
  snprintf(record.version, sizeof record.version, "%s", version);
  snprintf(record.serial_number, sizeof record.serial_number, "%s", serial);
  snprintf(record.uuid, sizeof record.uuid, "%s", uuid.c_str());
  snprintf(record.sku_number, sizeof record.sku_number, "%s", sku);
  return record;
}

// Key names match in any case, with spaces allowed around "=". Values come from "..." or <"...">,
// and Board-ID fills sku_number. A missing IOPlatformUUID gives -5 while the other fields are
// still filled. A repeated key keeps its last value, and model-number is not taken as model.
TEST(SystemParser, RecordedAndCraftedListings) {
  // 600 characters is more than the uuid field keeps, which is 255.
  const std::string long_uuid(600, 'A');
  // A single 2000-character value, longer than one read piece, must still be parsed and then cut
  // to 255.
  const std::string huge_line = "    \"IOPlatformUUID\" = \"" + std::string(2000, 'B') + "\"\n";
  const SystemCase cases[] = {
      {"intel", ReadWholeFile(FixturePath("ioreg-platform-intel.txt")), 0,
       System("Apple Inc.", "MacBookPro16,1", "1.0", "C02DX0K9MD6T",
              "5C2A7B1E-93D4-4F60-8E21-0A7D3C9B6F14", "Mac-E1008331FDC96864")},
      {"arm", ReadWholeFile(FixturePath("ioreg-platform-arm.txt")), 0,
       System("Apple Inc.", "Mac14,9", "", "KJ51RW7LHV", "0B6E1F5A-2C47-5D83-9A1E-6F0C4B7D2E95",
              "")},
      {"other case and spaces",
       "   \"IOPLATFORMUUID\" = \"u-1\"   \n\"Board-ID\"=<\"b\">\n  \"MODEL\"  = <\"m\">\n", 0,
       System("", "m", "", "", "u-1", "b")},
      {"no uuid line",
       "\"IOPlatformSerialNumber\" = \"S1\"\n\"model\" = <\"M\">\n\"manufacturer\" = <\"A\">\n", -5,
       System("A", "M", "", "S1", "", "")},
      {"empty output", "", -5, System("", "", "", "", "", "")},
      {"over-long values",
       "\"IOPlatformUUID\" = \"" + long_uuid + "\"\n\"manufacturer\" = <\"" +
           std::string(100, 'x') + "\">\n",
       0, System(std::string(31, 'x').c_str(), "", "", "", long_uuid.substr(0, 255), "")},
      {"line longer than a read piece", huge_line, 0,
       System("", "", "", "", std::string(255, 'B'), "")},
      {"later line wins",
       "\"IOPlatformUUID\" = \"first-long-value\"\n\"IOPlatformUUID\" = \"2nd\"\n", 0,
       System("", "", "", "", "2nd", "")},
      {"model-number is not the model", "\"model-number\" = <\"X\">\n\"IOPlatformUUID\" = \"u\"\n",
       0, System("", "", "", "", "u", "")},
  };
  for (const SystemCase& c : cases) {
    TextStream stream(c.listing);
    dr_system_mac record{};
    EXPECT_EQ(cb_parse_system_mac(stream.get(), &record), c.status) << c.name;
    EXPECT_STREQ(record.manufacturer, c.expected.manufacturer) << c.name;
    EXPECT_STREQ(record.model, c.expected.model) << c.name;
    EXPECT_STREQ(record.version, c.expected.version) << c.name;
    EXPECT_STREQ(record.serial_number, c.expected.serial_number) << c.name;
    EXPECT_STREQ(record.uuid, c.expected.uuid) << c.name;
    EXPECT_STREQ(record.sku_number, c.expected.sku_number) << c.name;
  }
  // Silences the messages from the null-argument calls. A null stream gives -4, and dr_get_system
  // with null gives -1.
  enrollkit_test::StdoutCapture quiet;
  EXPECT_EQ(cb_parse_system_mac(nullptr, nullptr), -4);
  EXPECT_EQ(dr_get_system(nullptr), -1);
}

// The parser returns 0 whether or not any keys are found.
TEST(OsInfoParser, RecordedAndCraftedOutputs) {
  struct Case {
    const char* name;
    std::string output;
    std::string product_name;
    const char* product_version;
    const char* build_version;
    const char* kern_uuid;
  };
  // Keys match in any case, and values are trimmed of spaces, tabs and CR. An over-long value
  // keeps 127 characters, and missing keys leave their fields empty.
  const Case cases[] = {
      {"macOS 14", ReadWholeFile(FixturePath("sw_vers-and-sysctl.txt")), "macOS", "14.2.1", "23C71",
       "6E4C0D53-7A1B-3F29-B8E2-51D9A0C3F7B8"},
      {"10.15", ReadWholeFile(FixturePath("sw_vers-and-sysctl-10.15.txt")), "Mac OS X", "10.15.7",
       "19H2026", "1F0A7C3E-5B92-3D64-A8E1-27C4F9B0D613"},
      {"other case", "  productversion:\t 9.1 \r\nKERN.UUID: K\n", "", "9.1", "", "K"},
      {"missing keys", "kern.ostype: Darwin\n", "", "", "", ""},
      {"over-long value", "ProductName: " + std::string(500, 'n') + "\n", std::string(127, 'n'), "",
       "", ""},
  };
  for (const Case& c : cases) {
    TextStream stream(c.output);
    dr_osinfo record{};
    EXPECT_EQ(cb_parse_osinfo_mac(stream.get(), &record), 0) << c.name;
    EXPECT_EQ(record.product_name, c.product_name) << c.name;
    EXPECT_STREQ(record.product_version, c.product_version) << c.name;
    EXPECT_STREQ(record.build_version, c.build_version) << c.name;
    EXPECT_STREQ(record.kern_uuid, c.kern_uuid) << c.name;
  }
  enrollkit_test::StdoutCapture quiet;
  // Null arguments give -1 here, unlike the -4 from the system parser.
  EXPECT_EQ(cb_parse_osinfo_mac(nullptr, nullptr), -1);
  EXPECT_EQ(dr_get_osinfo(nullptr), -1);
}

TEST(StandInTools, FeedTheParsersWithThisMachinesFacts) {
  dr_system_mac system{};
  ASSERT_EQ(dr_get_system(&system), 0);
  EXPECT_EQ(system.uuid, platform::HardwareUuid());
  EXPECT_EQ(system.serial_number, platform::HardwareSerial());
  // The model is compared at 31 characters, the same cut seen for over-long values.
  EXPECT_EQ(std::string(system.model), platform::MachineModel().substr(0, 31));

  dr_osinfo os{};
  ASSERT_EQ(dr_get_osinfo(&os), 0);
  EXPECT_EQ(os.product_version, platform::OsProductVersion());
  EXPECT_EQ(os.build_version, platform::OsBuildVersion());
  EXPECT_EQ(os.kern_uuid, platform::KernelBuildUuid());
}

TEST(Graphics, ResolutionIsWidthByHeight) {
  dr_graphics graphics{};
  ASSERT_EQ(dr_get_graphics(&graphics), 0);
  const platform::DisplaySize size = platform::MainDisplaySize();
  // For example, width 1920 and height 1080 give "1920x1080".
  EXPECT_EQ(std::string(graphics.resolution),
            std::to_string(size.width) + "x" + std::to_string(size.height));
  enrollkit_test::StdoutCapture quiet;
  EXPECT_EQ(dr_get_graphics(nullptr), -1);
}

// The lookup is tried with indices 0, 1 and 2, and the first one that returns true supplies the
// address.
TEST(NetworkMac, PicksFirstPresentInterfaceOrDefault) {
  struct Case {
    const char* name;
    dr_interface_lookup lookup;
    int32_t status;
    const char* mac;
  };
  // The address is lowercased, so "AA:bb" becomes "aa:bb". No interface gives status 0 with the
  // fallback 02:00:00:00:00:00. Text that is not an address gives -5 with the same fallback.
  const Case cases[] = {
      {"en0",
       [](int index, char* out, size_t size) {
         return index == 0 && snprintf(out, size, "AA:bb:0c:00:01:ff") > 0;
       },
       0, "aa:bb:0c:00:01:ff"},
      {"only en1",
       [](int index, char* out, size_t size) {
         return index == 1 && snprintf(out, size, "02:11:22:33:44:55") > 0;
       },
       0, "02:11:22:33:44:55"},
      {"only en2",
       [](int index, char* out, size_t size) {
         return index == 2 && snprintf(out, size, "02:11:22:33:44:66") > 0;
       },
       0, "02:11:22:33:44:66"},
      {"none", [](int, char*, size_t) { return false; }, 0, "02:00:00:00:00:00"},
      {"unreadable address",
       [](int, char* out, size_t size) { return snprintf(out, size, "garbage") > 0; }, -5,
       "02:00:00:00:00:00"},
  };
  enrollkit_test::StdoutCapture quiet;
  for (const Case& c : cases) {
    dr_network network{};
    EXPECT_EQ(dr_pick_network_mac(&network, c.lookup), c.status) << c.name;
    EXPECT_STREQ(network.mac, c.mac) << c.name;
  }
  dr_network network{};
  // The real lookup is expected to give en0's address when there is one, and the fallback
  // otherwise.
  EXPECT_EQ(dr_get_network(&network), 0);
  const auto en0 = platform::InterfaceMacAddress(0);
  EXPECT_EQ(std::string(network.mac), en0 ? *en0 : std::string("02:00:00:00:00:00"));
  EXPECT_EQ(dr_get_network(nullptr), -1);
}

TEST(TimeZone, NameOffsetAndHours) {
  struct Case {
    const char* tz;
    const char* name;
    int64_t offset;
    int32_t hours;
    bool complains;
  };
  const std::string too_long = "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGH-1";
  // POSIX TZ strings count offsets west of UTC as positive. So "IST-5:30" is 5h30m east, 19800
  // seconds, and the hours truncate to 5; "NST+3:30" gives -12600 and -3. The name is the whole TZ
  // string lowercased. The 36-character string leaves the name empty and logs one error, yet its
  // offset is still 3600.
  const Case cases[] = {
      {"IST-5:30", "ist-5:30", 19800, 5, false},
      {"NST+3:30", "nst+3:30", -12600, -3, false},
      {"UTC0", "utc0", 0, 0, false},
      {"AMERICAARGENTINABUENOSAIRESX+3", "americaargentinabuenosairesx+3", -10800, -3, false},
      {too_long.c_str(), "", 3600, 1, true},
  };
  // Copied into a string, since the next setenv may invalidate the pointer that getenv returned.
  const char* saved = std::getenv("TZ");
  const std::string saved_tz = saved != nullptr ? saved : "";
  for (const Case& c : cases) {
    ::setenv("TZ", c.tz, 1);
    std::vector<std::string> lines;
    // The first member receives each message along with the user data. dr_get_time_zone is given
    // &lines as that user data.
    const dr_callback callback = {
        [](const char* message, void* user_data) {
          static_cast<std::vector<std::string>*>(user_data)->push_back(message);
        },
        nullptr, nullptr};
    dr_device_info info{};
    dr_get_time_zone(&info, &callback, &lines);
    EXPECT_STREQ(info.tz_name, c.name) << c.tz;
    EXPECT_EQ(info.tz_offset, c.offset) << c.tz;
    EXPECT_EQ(info.time_zone, c.hours) << c.tz;
    // The clean cases must log nothing, and the long one must log exactly this line.
    EXPECT_EQ(lines == std::vector<std::string>{"*ERROR* [info V1] get tz_name failed"},
              c.complains)
        << c.tz;
  }
  // The original TZ is restored and tzset is called so later tests run in the original zone.
  if (saved != nullptr) {
    ::setenv("TZ", saved_tz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
