/*
 * Checks the version reply's layout: the hash groups at their offsets, and the header, text and
 * end byte around them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/version_reply.hpp"
#include "tavok_core/midi_connection.hpp"

namespace vireline::sim {
namespace {

using ::testing::ElementsAre;
using Group = std::vector<std::uint8_t>;

// The ten bytes from offset onward, which hold one hash's groups.
Group group_at(const std::vector<std::uint8_t>& reply, std::size_t offset) {
  return Group(reply.begin() + static_cast<std::ptrdiff_t>(offset), reply.begin() + static_cast<std::ptrdiff_t>(offset + 10));
}

TEST(VersionReply, CarriesEachHashInTenSevenBitGroupsLeastSignificantFirst) {
  struct Case {
    std::uint64_t hash;
    Group groups;
  };
  const std::vector<Case> cases{
      {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0x80, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0x8000000000000000, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {0xFFFFFFFFFFFFFFFF, {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hash);
    // The same hash goes first and third with a zero hash between them, so each group must land at
    // its own offset: 7, 17 and 27.
    const auto reply = version_reply(c.hash, 0, c.hash, "");
    EXPECT_EQ(group_at(reply, 7), c.groups);
    EXPECT_EQ(group_at(reply, 17), Group(10, 0));
    EXPECT_EQ(group_at(reply, 27), c.groups);
  }
}

TEST(VersionReply, FramesTheTextBetweenHeaderAndEndByte) {
  using tavok_core::MANUFACTURER_ID;
  const auto reply = version_reply(1, 2, 3, "V1.8");
  // Seven header bytes, thirty hash bytes, four bytes of text and the end byte make 42, and the
  // text starts at 37.
  ASSERT_EQ(reply.size(), 42u);
  EXPECT_THAT(Group(reply.begin(), reply.begin() + 7),
              ElementsAre(0xF0, MANUFACTURER_ID[0], MANUFACTURER_ID[1], MANUFACTURER_ID[2], 0x7E, 0x03, 0x05));
  EXPECT_THAT(Group(reply.begin() + 37, reply.end()), ElementsAre('V', '1', '.', '8', 0xF7));
  EXPECT_EQ(version_reply(1, 2, 3, "").size(), 38u);
}

}  // namespace
}  // namespace vireline::sim
