/*
 * Implements the text side of the remote protocol: splitting arguments into words, strict decimal
 * and hex parsing, buffering a connection's input into lines, and writing and reading an armed
 * fault. fault_request and parse_fault mirror each other. Both use five words in the order kind,
 * phase, nth, delay and noise.
 */
#include "sim/remote_protocol.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include <fmt/format.h>

namespace vireline::sim::remote {
namespace {

// Splits on single spaces and drops the empty words that repeated, leading or trailing spaces
// leave, so "a  b" and " a b " both give a and b, and an empty text gives no words.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    const auto end = text.find(' ');
    if (end != 0) words.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return words;
}

template <typename Number>
std::optional<Number> number_from(std::string_view word, int base = 10) {
  Number value{};
  // The whole word must be consumed, so a trailing character, an empty word, a minus sign on an
  // unsigned type or a value out of range all give nothing; "1 0 -1 0 -" is refused this way.
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, base);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> ReceivedLines::next_line() {
  const auto end = pending_.find('\n');
  // The line feed is erased along with the line but not returned; a carriage return before it
  // would stay in the line.
  if (end == std::string::npos) return std::nullopt;
  std::string line = pending_.substr(0, end);
  pending_.erase(0, end + 1);
  return line;
}

std::size_t ReceivedLines::take(char* data, std::size_t size) {
  // Never copies more than is buffered, so asking for more returns the smaller count and leaves
  // the buffer empty.
  const std::size_t count = std::min(size, pending_.size());
  std::copy_n(pending_.begin(), count, data);
  pending_.erase(0, count);
  return count;
}

std::string hex(const Bytes& bytes) {
  std::string text;
  for (const auto byte : bytes) text += fmt::format("{:02x}", byte);
  return text;
}

std::optional<Bytes> from_hex(std::string_view text) {
  // "fg" passes this check but fails below, because from_chars stops at g.
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes bytes;
  for (std::size_t at = 0; at < text.size(); at += 2) {
    const auto byte = number_from<std::uint8_t>(text.substr(at, 2), 16);
    if (!byte) return std::nullopt;
    bytes.push_back(*byte);
  }
  return bytes;
}

std::optional<std::uint64_t> parse_count(std::string_view text) { return number_from<std::uint64_t>(text); }

std::string fault_request(const Fault& fault) {
  // An empty noise is written as "-", so that every fault has the same number of words.
  return fmt::format("arm {} {} {} {} {}", static_cast<unsigned>(fault.kind), static_cast<unsigned>(fault.phase),
                     fault.nth, fault.delay.count(), fault.noise.empty() ? "-" : hex(fault.noise));
}

std::optional<Fault> parse_fault(std::string_view arguments) {
  const auto words = words_of(arguments);
  if (words.size() != 5) return std::nullopt;
  const auto kind = number_from<unsigned>(words[0]);
  const auto phase = number_from<unsigned>(words[1]);
  const auto nth = parse_count(words[2]);
  const auto delay = number_from<std::int64_t>(words[3]);
  const auto noise = words[4] == "-" ? std::optional<Bytes>(Bytes{}) : from_hex(words[4]);
  // Kind and phase are bounded by their last enumerators, Delay and UiChunk, so the casts below
  // only see declared values.
  if (!kind || *kind > static_cast<unsigned>(Fault::Kind::Delay) || !phase ||
      *phase > static_cast<unsigned>(Phase::UiChunk) || !nth || !delay || !noise) {
    return std::nullopt;
  }
  // The UI receiver has no refusal (Fault::refuse).
  if (*kind == static_cast<unsigned>(Fault::Kind::Refuse) && *phase >= static_cast<unsigned>(Phase::UiReady)) {
    return std::nullopt;
  }
  return Fault{static_cast<Fault::Kind>(*kind), static_cast<Phase>(*phase), *nth, *noise,
               std::chrono::milliseconds(*delay)};
}

}  // namespace vireline::sim::remote
