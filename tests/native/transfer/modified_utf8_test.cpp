#include <gtest/gtest.h>

#include <string>

#include "transfer/modified_utf8.h"

namespace {

std::string clean(const std::string& in) {
  std::string out(in.size() + 1, '\0');
  size_t n = copyAsModifiedUtf8(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out.data());
  out.resize(n);
  return out;
}

TEST(CopyAsModifiedUtf8, KeepsValidTextAndReplacesTheRest) {
  struct {
    std::string in, out;
  } cases[] = {
      {"File not found", "File not found"},
      {"", ""},
      {std::string("ab\0cd", 5), "ab"},  // ends at the first 0 byte
      {"caf\xC3\xA9", "caf\xC3\xA9"},    // two-byte form
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},  // three-byte form
      {"\xED\xA0\x80", "\xED\xA0\x80"},  // a lone surrogate is how modified UTF-8 writes them
      {"\xF0\x9F\x98\x80", "????"},      // four-byte forms do not exist there
      {"\xFF\xFE", "??"},
      {"a\xC3", "a?"},           // cut at the end of the packet
      {"\xC3(", "?("},           // lead without continuation
      {"\x80z", "?z"},           // stray continuation
      {"\xC1\xBF", "??"},        // overlong
      {"\xE0\x80\xAF", "???"},   // overlong three-byte
      {"\xC0\x80", "\xC0\x80"},  // the encoded NUL
  };
  for (const auto& c : cases) EXPECT_EQ(clean(c.in), c.out);
}

}  // namespace
