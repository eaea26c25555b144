// The command line and the lines that refuse it: what parseOptions takes
// and refuses, what a refusal line shows of what it was given, and the
// --hash-token line a request's token matches.
#include "admin.h"
#include "digest.h"
#include "log.h"
#include "options.h"

#include <gtest/gtest.h>

#include <fstream>

TEST(Options, EachIsGivenOnceWithAValueInItsForm) {
  const struct {
    std::vector<std::string> arguments;
    const char *refusal; // "" when taken
  } cases[] = {
      {{"--port", "0", "--audience-epsilon", "0.5", "--keep-days", "007"}, ""},
      {{"--audience-epsilon", "2"}, ""},
      {{"--trusted-proxy", "10.0.0.1", "--trusted-proxy", "10.0.0.2"}, ""},
      {{"--port", "1", "--port", "2"}, "--port is given twice"},
      {{"--database", "a", "--database", "a"}, "--database is given twice"},
      {{"--list-verdicts", "--list-verdicts"}, "--list-verdicts is given twice"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"--bogus", "1"}, "unknown option --bogus"},
      {{"--port"}, "--port needs a value"},
      {{"--database", ""}, "--database needs a value"},
      // Numbers in plain decimal only.
      {{"--audience-epsilon", "0x1p0"}, "--audience-epsilon takes a decimal number"},
      {{"--audience-epsilon", " 1"}, "--audience-epsilon takes a decimal number"},
      {{"--audience-epsilon", "1 "}, "--audience-epsilon takes a decimal number"},
      {{"--audience-epsilon", "1e0"}, "--audience-epsilon takes a decimal number"},
      {{"--audience-epsilon", "+1"}, "--audience-epsilon takes a decimal number"},
      {{"--audience-epsilon", "inf"}, "--audience-epsilon takes a decimal number"},
      {{"--audience-epsilon", "1."}, "--audience-epsilon takes a decimal number"},
      {{"--audience-epsilon", "0.001"}, "--audience-epsilon takes a decimal number"},
      {{"--port", " 1"}, "--port takes a number"},
      {{"--port", "+1"}, "--port takes a number"},
      {{"--port", "-0"}, "--port takes a number"},
      {{"--keep-days", "1e3"}, "--keep-days takes a number"},
      {{"--storage-timeout", "0x5"}, "--storage-timeout takes a number"},
      {{"--metrics-listen", "127.0.0.1: 9100"}, "--metrics-listen takes ADDRESS:PORT"},
      {{"--release-again", "2025-02-29"}, "--release-again takes a UTC day"},
  };
  for (const auto &c : cases) {
    std::string shown;
    for (const std::string &argument : c.arguments)
      shown += "[" + argument + "]";
    Result<Options> options = parseOptions(c.arguments);
    EXPECT_EQ(options.failed(), *c.refusal != '\0') << shown;
    if (options.failed()) {
      EXPECT_TRUE(options.reason().starts_with(c.refusal)) << shown << ": " << options.reason();
    }
  }
  Result<Options> options = parseOptions({"--audience-epsilon", "0.25", "--port", "08443"});
  ASSERT_FALSE(options.failed());
  EXPECT_EQ(options->audienceEpsilon, 0.25);
  EXPECT_EQ(options->port, 8443);
}

// A refusal names the file or value it was given: shown so that it cannot
// end the line, forge another or move the terminal's cursor.
TEST(LogLines, ControlCharactersAndBrokenUtf8AreShownEscaped) {
  const struct {
    std::string_view text, shown;
  } cases[] = {
      {"scans.sqlite3", "scans.sqlite3"},
      {"a\nb", "a\\x0ab"},
      {"a\r\n2027-01-01T00:00:00Z 1.2.3.4 GET / 200",
       "a\\x0d\\x0a2027-01-01T00:00:00Z 1.2.3.4 GET / 200"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"tab\there", "tab\\x09here"},
      {"del\x7f", "del\\x7f"},
      {"a\\x0ab", "a\\x0ab"},         // as the access log shows a path's bytes
      {"代码/Zürich", "代码/Zürich"}, // UTF-8 kept
      {"\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J"}, // C1 CSI, as UTF-8
      {"\x9b"
       "2J",
       "\\x9b2J"},                         // C1 CSI, a lone byte
      {"\xc0\x8a", "\\xc0\\x8a"},          // an overlong newline
      {"\xe4\xbb", "\\xe4\\xbb"},          // cut short
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"}, // a surrogate
      {std::string_view("nul\0", 4), "nul\\x00"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(printable(c.text), c.shown) << c.text;
}

// The hash --hash-token prints for a line is the one that signs the token
// in, however the line was typed.
TEST(HashToken, TheLineTypedHashesTheTokenARequestSends) {
  const std::string token = "Zm9vYmFyYmF6cXV4cXV1eHg=";
  const std::string_view lines[] = {
      "Zm9vYmFyYmF6cXV4cXV1eHg=",       " Zm9vYmFyYmF6cXV4cXV1eHg=",
      "Zm9vYmFyYmF6cXV4cXV1eHg= \r",    "\tZm9vYmFyYmF6cXV4cXV1eHg=\t",
      "  Zm9vYmFyYmF6cXV4cXV1eHg=\r\n",
  };
  for (std::string_view line : lines) {
    std::string path = testing::TempDir() + "/tokens";
    std::ofstream(path) << sha256Hex(typedToken(line)) << "\n";
    Result<AdminTokens> tokens = AdminTokens::load(path);
    ASSERT_FALSE(tokens.failed()) << tokens.reason();
    EXPECT_TRUE(tokens->accepts("Bearer " + token)) << "[" << line << "]";
  }
}
