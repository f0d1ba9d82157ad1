/*
 * Runs the two number parsers and the hex digit lookup through tables of input and expected
 * result. The parsers accept a text only as a whole: a stray character, a space or a value out of
 * range gives nullopt, not a partial or clamped number.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace kivo {
namespace {

// The unsigned reader of Range headers: digits only, nothing above 2^64-1.
TEST(Text, ParseDigits) {
  // The values on both sides of the limit catch an overflow check that is off by one. Twenty nines
  // would wrap to a smaller, plausible number if overflow went unnoticed.
  const std::pair<std::string_view, std::optional<uint64_t>> cases[] = {
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1e3", std::nullopt},
      {"0x1", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // an Arabic-Indic digit is no ASCII digit
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseDigits(text), want) << text;
}

// The signed reader of path and query numbers: one optional sign, int64_t.
TEST(Text, ParseDecimal) {
  // The negative range reaches one further than the positive, so INT64_MIN cannot be parsed by
  // negating a positive int64_t.
  const std::pair<std::string_view, std::optional<int64_t>> cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"-0", 0},
      {"0042", 42},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"+9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"-+1", std::nullopt},
      {"--1", std::nullopt},
      {" 1", std::nullopt},
      {"1.0", std::nullopt},
      {"1a", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseDecimal(text), want) << text;
}

TEST(Text, HexValue) {
  // '/', ':', '@' and '`' are the ASCII neighbours of the digit and letter ranges, where a wrong
  // bound would show.
  const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10},
                                        {'F', 15}, {'g', -1}, {'G', -1}, {' ', -1}, {'/', -1},
                                        {':', -1}, {'@', -1}, {'`', -1}, {'\0', -1}};
  for (const auto& [c, want] : cases) EXPECT_EQ(HexValue(c), want) << c;
}

}  // namespace
}  // namespace kivo
