/*
 * Checks the protocol's text forms: each fault kind read back as it was written, malformed fault
 * arguments refused, hex in both letter cases, and how received data splits into whole lines and
 * leftover bytes.
 */
#include <gtest/gtest.h>

#include "sim/remote_protocol.hpp"

namespace vireline::sim::remote {
namespace {

using namespace std::chrono_literals;

bool same(const Fault& left, const Fault& right) {
  return left.kind == right.kind && left.phase == right.phase && left.nth == right.nth &&
         left.noise == right.noise && left.delay == right.delay;
}

TEST(RemoteProtocol, EveryKindOfFaultReadsBackAsWritten) {
  const Fault faults[] = {Fault::refuse(Phase::WriteData, 6), Fault::silence(Phase::UiChunk, 2),
                          Fault::noisy(Phase::Sync, 1, {0x00, 0x7F, 0xFF}), Fault::slow(Phase::Erase, 1, 3s)};
  for (const auto& fault : faults) {
    const std::string request = fault_request(fault);
    // rfind at position 0 tests only for the "arm " prefix, which substr(4) then strips before
    // parsing.
    ASSERT_EQ(request.rfind("arm ", 0), 0U) << request;
    const auto read = parse_fault(std::string_view(request).substr(4));
    ASSERT_TRUE(read.has_value()) << request;
    EXPECT_TRUE(same(*read, fault)) << request;
  }
}

TEST(RemoteProtocol, WhatIsNotAFaultIsRefused) {
  // In order: no words, four words, six words, kind 4 past Delay, phase 9 past UiChunk, a refusal
  // at phase 6 (UiReady), odd-length noise, noise that is not hex, and a negative nth.
  for (const auto* arguments : {"", "0 0 1 0", "0 0 1 0 - extra", "4 0 1 0 -", "0 9 1 0 -", "0 6 1 0 -",
                                "2 0 1 0 7", "2 0 1 0 xy", "1 0 -1 0 -"}) {
    EXPECT_FALSE(parse_fault(arguments).has_value()) << '"' << arguments << '"';
  }
}

TEST(RemoteProtocol, BytesGoAsHexPairs) {
  EXPECT_EQ(hex({0xF0, 0x00, 0x7E, 0xF7}), "f0007ef7");
  EXPECT_EQ(from_hex("F0007ef7"), (Bytes{0xF0, 0x00, 0x7E, 0xF7}));
  EXPECT_EQ(from_hex(""), Bytes{});
  EXPECT_FALSE(from_hex("f").has_value());
  EXPECT_FALSE(from_hex("fg").has_value());
}

TEST(RemoteProtocol, LinesComeOutWholeAndTheBytesAfterThemStayForTheTaking) {
  ReceivedLines received;
  received.add("COM1", 4);
  EXPECT_FALSE(received.next_line().has_value()) << "half a line";
  // The first add's "COM1" joins these bytes to make "COM100", and "abc" has no line feed, so it
  // stays for take.
  received.add("00\n3\nabc", 8);
  EXPECT_EQ(received.next_line(), "COM100");
  EXPECT_EQ(received.next_line(), "3");
  char bytes[4] = {};
  EXPECT_EQ(received.take(bytes, sizeof bytes), 3U);
  EXPECT_EQ(std::string_view(bytes, 3), "abc");
  EXPECT_FALSE(received.next_line().has_value());
}

}  // namespace
}  // namespace vireline::sim::remote
