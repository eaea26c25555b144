// The upload document's bytes and the reading rules.
#include "inventory.h"
#include "json.h"
#include "upload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The scan goes through writeUpload, so the tests below check real output bytes. A failed write is
// recorded but does not stop the test, and whatever bytes there are come back.
std::string document(const Scan &scan, std::string id = std::string(43, 'A')) {
  std::string bytes;
  Err error = writeUpload(Upload{id, scan}, bytes);
  EXPECT_FALSE(error) << error->text;
  return bytes;
}

// The text written for one member of the hardware object.
std::string member(const std::string &bytes, const std::string &name) {
  // The quotes and the colon keep a name from matching inside a longer one.
  std::string key = "\"" + name + "\":";
  std::size_t start = bytes.find(key);
  if (start == std::string::npos)
    return "<missing>";
  start += key.size();
  // A disk list has commas and braces of its own, so it ends where the next member, WindowsMajor,
  // begins. Other values end at the first comma followed by a quote or at the first closing brace,
  // so a text checked through here must contain neither.
  std::size_t end = bytes.find(",\"WindowsMajor\"", start);
  if (name != "Disks")
    end = std::min(bytes.find(",\"", start), bytes.find('}', start));
  return bytes.substr(start, end - start);
}

// Pins the order of the members and the defaults of an empty record. The language is set but must
// not appear in the output, and a disk list that was never set is written as null.
TEST(Writer, TemplateDocumentMemberForMember) {
  Scan scan;
  scan.Language = "zh-CN";
  EXPECT_EQ(document(scan),
            "{\"scanId\":\"" + std::string(43, 'A') +
                "\",\"hardware\":{\"Platform\":\"Windows\",\"OS\":\"\",\"Arch\":\"\",\"CPU\":\"\","
                "\"GPU\":\"\",\"DirectX\":\"\",\"RamGB\":0,\"Disks\":null,\"WindowsMajor\":0,"
                "\"WindowsClient\":false,\"NativeX64\":false,\"Desktop\":false}}");
}

TEST(Writer, FilledRecordWithDisks) {
  Scan scan;
  scan.OS = "Windows 11 Pro";
  scan.RamGB = 15.9375;
  scan.Disks = std::vector<Disk>{{"C:", 12.5}, {"D:", 0}};
  scan.WindowsMajor = -7;
  scan.WindowsClient = scan.NativeX64 = scan.Desktop = true;
  std::string bytes = document(scan, "id");
  EXPECT_EQ(member(bytes, "Disks"),
            "[{\"Name\":\"C:\",\"FreeGB\":12.5},{\"Name\":\"D:\",\"FreeGB\":0}]");
  EXPECT_NE(bytes.find("\"WindowsMajor\":-7,\"WindowsClient\":true,\"NativeX64\":true,"
                       "\"Desktop\":true}}"),
            std::string::npos);
  // A list that is set but empty is written as [], apart from the null of an unset one.
  scan.Disks = std::vector<Disk>{};
  EXPECT_EQ(member(document(scan), "Disks"), "[]");
}

// Each number takes the fewest digits that read back to the same double. Magnitudes from 1e-6 up
// to but not including 1e21 are written without an exponent, others with one, and negative zero
// keeps its sign.
TEST(Writer, FloatsAreShortestRoundTrip) {
  // Doubles near 24602768711876608 are four apart, so sixteen digits are enough to find it again
  // and the last place is filled with a zero: 24602768711876610.
  struct Case {
    double value;
    const char *text;
  } cases[] = {
      {15.9375, "15.9375"},
      {32, "32"},
      {0, "0"},
      {-0.0, "-0"},
      {1e-7, "1e-7"},
      {1e-6, "0.000001"},
      {9.5e-7, "9.5e-7"},
      {9.9e20, "990000000000000000000"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {123456789.125, "123456789.125"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-2.5e-10, "-2.5e-10"},
      {24602768711876608, "24602768711876610"},
      {1.5e17, "150000000000000000"},
      {0.000015, "0.000015"},
  };
  for (const Case &c : cases) {
    Scan scan;
    scan.RamGB = c.value;
    EXPECT_EQ(member(document(scan), "RamGB"), c.text) << c.text;
  }
}

// JSON has no form for NaN or infinity, so the whole write must fail rather than put out a
// substitute.
TEST(Writer, NonFiniteFloatsFailTheWrite) {
  double values[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()};
  for (double value : values) {
    std::string bytes;
    Scan scan;
    scan.RamGB = value;
    EXPECT_TRUE(writeUpload(Upload{"id", scan}, bytes));
    // Made finite again so that the second failure can come only from the disk.
    scan.RamGB = 1;
    scan.Disks = std::vector<Disk>{{"C:", value}};
    EXPECT_TRUE(writeUpload(Upload{"id", scan}, bytes));
  }
}

// Besides quotes, backslashes and control characters, the writer escapes <, >, & and the
// separators U+2028 and U+2029; other valid text passes unchanged. Invalid UTF-8 gives one U+FFFD
// per byte, so the three bytes of an encoded surrogate become three.
TEST(Writer, TextEscaping) {
  struct Case {
    // A std::string, since one case holds a zero byte that would end a C string.
    std::string text;
    std::string json;
  } cases[] = {
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x7f", "\"\x7f\""},
      {"Intel(R) Core & <i9>", "\"Intel(R) Core \\u0026 \\u003ci9\\u003e\""},
      {"\u2028\u2029", "\"\\u2028\\u2029\""},
      {"Gr\u00e4fik \u4e2d\u6587 \U0001F3AE", "\"Gr\u00e4fik \u4e2d\u6587 \U0001F3AE\""},
      {"\xff", "\"\xEF\xBF\xBD\""},
      {"a\xC3", "\"a\xEF\xBF\xBD\""},
      {"\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case &c : cases) {
    Scan scan;
    scan.CPU = c.text;
    EXPECT_EQ(member(document(scan), "CPU"), c.json) << c.json;
  }
}

// Unknown members are skipped with everything inside them, so the OS nested in Unknown must not
// reach the scan.
TEST(Reader, FillsFieldsByNameWithoutRegardToCase) {
  Scan scan;
  Err error = readScan(R"({"os":"Windows 10","CPU":"a","cpu":"b","RAMGB":16,"windowsmajor":10,
      "Desktop":true,"Unknown":{"x":[1,{"OS":"no"}]},"disks":[{"name":"C:","freegb":1.5}]})",
                       scan);
  EXPECT_FALSE(error);
  EXPECT_EQ(scan.OS, "Windows 10");
  EXPECT_EQ(scan.CPU, "b"); // the last occurrence wins
  EXPECT_EQ(scan.RamGB, 16);
  EXPECT_EQ(scan.WindowsMajor, 10);
  EXPECT_TRUE(scan.Desktop);
  // Asserted, as the lines below dereference the list.
  ASSERT_TRUE(scan.Disks);
  ASSERT_EQ(scan.Disks->size(), 1u);
  EXPECT_EQ((*scan.Disks)[0].Name, "C:");
  EXPECT_EQ((*scan.Disks)[0].FreeGB, 1.5);
}

// A value of the wrong type is reported, yet reading goes on: OS is still filled when it follows
// the bad member. WindowsMajor takes only plain integers that fit 64 bits, so 1e1 is refused
// although it equals ten, and so is 9223372036854775808, one above the maximum.
TEST(Reader, WrongTypesLeaveTheirFieldAndAreReportedAtTheEnd) {
  struct Case {
    const char *json;
    std::int64_t major;
  } cases[] = {
      {R"({"WindowsMajor":10.5,"OS":"x"})", 0},
      {R"({"WindowsMajor":9223372036854775808,"OS":"x"})", 0},
      {R"({"WindowsMajor":1e1,"OS":"x"})", 0},
      {R"({"WindowsMajor":"10","OS":"x"})", 0},
      {R"({"OS":"x","RamGB":"16","Desktop":1,"CPU":7,"WindowsMajor":11})", 11},
      {R"({"OS":"x","Disks":{"Name":"C:"},"GPU":["a"]})", 0},
  };
  for (const Case &c : cases) {
    Scan scan;
    EXPECT_TRUE(readScan(c.json, scan)) << c.json;
    EXPECT_EQ(scan.OS, "x") << c.json;
    EXPECT_EQ(scan.WindowsMajor, c.major) << c.json;
    EXPECT_EQ(scan.RamGB, 0) << c.json;
    EXPECT_EQ(scan.CPU, "") << c.json;
    EXPECT_FALSE(scan.Desktop) << c.json;
    EXPECT_FALSE(scan.Disks) << c.json;
  }
  // Both ends of the 64-bit range are accepted. The scan is reused, so the second read must
  // replace the maximum with the minimum.
  Scan scan;
  EXPECT_FALSE(readScan(R"({"WindowsMajor":9223372036854775807,"RamGB":-1})", scan));
  EXPECT_EQ(scan.WindowsMajor, 9223372036854775807);
  EXPECT_FALSE(readScan(R"({"WindowsMajor":-9223372036854775808})", scan));
  // The minimum comes from numeric_limits because C++ would read its digits as a positive literal
  // that does not fit, and only then negate it.
  EXPECT_EQ(scan.WindowsMajor, std::numeric_limits<std::int64_t>::min());
}

// A later Disks replaces an earlier one, and null unsets it. An element that is not an object
// still takes a place with default values, so [1,{...},null] gives three disks and an error.
TEST(Reader, DiskListForms) {
  struct Case {
    const char *json;
    bool failed;
    std::optional<std::size_t> count;
    const char *written;
  } cases[] = {
      {R"({"Disks":[]})", false, 0, "[]"},
      {R"({"Disks":null})", false, std::nullopt, "null"},
      {R"({"OS":"x"})", false, std::nullopt, "null"},
      {R"({"Disks":[{"Name":"C:"}],"Disks":null})", false, std::nullopt, "null"},
      {R"({"Disks":[{"Name":"C:"}],"Disks":[]})", false, 0, "[]"},
      {R"({"Disks":[1,{"Name":"D:","FreeGB":2},null]})", true, 3,
       R"([{"Name":"","FreeGB":0},{"Name":"D:","FreeGB":2},{"Name":"","FreeGB":0}])"},
      {R"({"Disks":[[{"Name":"C:"}]]})", true, 1, R"([{"Name":"","FreeGB":0}])"},
  };
  for (const Case &c : cases) {
    Scan scan;
    EXPECT_EQ(readScan(c.json, scan).has_value(), c.failed) << c.json;
    // Comparing optionals keeps an unset list apart from one with zero disks.
    EXPECT_EQ(scan.Disks ? std::optional(scan.Disks->size()) : std::nullopt, c.count) << c.json;
    EXPECT_EQ(member(document(scan), "Disks"), c.written) << c.json;
  }
}

// A null member is no error and leaves the value the scan had before.
TEST(Reader, NullLeavesValuesAndSyntaxErrorsKeepWhatWasRead) {
  Scan scan;
  scan.OS = "kept";
  scan.RamGB = 8;
  EXPECT_FALSE(readScan(R"({"OS":null,"RamGB":null,"CPU":"c"})", scan));
  EXPECT_EQ(scan.OS, "kept");
  EXPECT_EQ(scan.RamGB, 8);

  // The input ends early, has text after the object, has a misspelt literal, or has a second
  // object. Each is an error, but the members read before it stay.
  const char *broken[] = {R"({"OS":"a","CPU":"b",)", R"({"OS":"a","CPU":"b"} x)",
                          R"({"OS":"a","CPU":"b","GPU":tru})", R"({"OS":"a","CPU":"b"}{})"};
  for (const char *json : broken) {
    Scan partial;
    EXPECT_TRUE(readScan(json, partial)) << json;
    EXPECT_EQ(partial.OS, "a") << json;
    EXPECT_EQ(partial.CPU, "b") << json;
  }
  // The outermost value must be an object: the OS inside an array is not taken, and empty input is
  // an error too.
  Scan other;
  EXPECT_TRUE(readScan("[{\"OS\":\"a\"}]", other));
  EXPECT_EQ(other.OS, "");
  EXPECT_TRUE(readScan("", other));
}

// A stray byte from a driver's adapter name or a legacy code page costs only
// itself: it reads as U+FFFD, counted as the writer counts, and the rest of
// the inventory is still read.
TEST(Reader, InvalidUtf8BecomesReplacementCharacters) {
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    const char *name;
    // The literal for the first case is split after \x80 because a following b would be taken as
    // another hex digit.
    std::string bytes;
    std::string text;
  } cases[] = {
      {"lone continuation byte",
       "a\x80"
       "b",
       "a" + replacement + "b"},
      {"truncated sequence at the end", "a\xE2\x82", "a" + replacement + replacement},
      {"overlong form", "\xC0\xAF", replacement + replacement},
      {"encoded surrogate", "\xED\xA0\x80", replacement + replacement + replacement},
      {"byte above F4", "x\xF5y", "x" + replacement + "y"},
  };
  for (const Case &c : cases) {
    for (const char *field : {"OS", "CPU"}) {
      // The bad bytes go raw into the middle of the document, so the members on both sides show
      // that reading neither stopped nor lost its place.
      std::string json = std::string(R"({"Arch":"64-bit",")") + field + "\":\"" + c.bytes +
                         R"(","GPU":"g","RamGB":16})";
      Scan scan;
      EXPECT_FALSE(readScan(json, scan)) << c.name;
      EXPECT_EQ(std::string(field) == "OS" ? scan.OS : scan.CPU, c.text) << c.name;
      EXPECT_EQ(scan.Arch, "64-bit") << c.name;
      EXPECT_EQ(scan.GPU, "g") << c.name;
      EXPECT_EQ(scan.RamGB, 16) << c.name;
      // Writing the text back must not change the replacement characters again.
      EXPECT_EQ(member(document(scan), field), "\"" + c.text + "\"") << c.name;
    }
  }
  // The answer reader follows the same rule, even for a bad byte in a member it does not use.
  Answer answer;
  EXPECT_FALSE(readAnswer("{\"x\":\"\xFF\",\"state\":\"stored\"}", answer));
  EXPECT_EQ(answer.State, "stored");
}

// Where the reading rules go on past a value that does not fit, and where
// text and numbers keep what the input said.
TEST(Reader, ValuesThatDoNotFitCostOnlyThemselves) {
  struct Case {
    const char *json;
    const char *hardware; // the members written back, from OS to RamGB
    bool failed;
  } cases[] = {
      {R"({"X":1e400,"OS":"x"})", R"("OS":"x","Arch":"","CPU":"","GPU":"","DirectX":"","RamGB":0)",
       false},
      {R"({"RamGB":-1e400,"OS":"x","WindowsMajor":1e999})",
       R"("OS":"x","Arch":"","CPU":"","GPU":"","DirectX":"","RamGB":0)", true},
      {R"({"OS":1e400,"CPU":"c"})",
       R"("OS":"","Arch":"","CPU":"c","GPU":"","DirectX":"","RamGB":0)", true},
      {R"({"OS":"\ud800","CPU":"x"})",
       "\"OS\":\"\xEF\xBF\xBD\",\"Arch\":\"\",\"CPU\":\"x\",\"GPU\":\"\",\"DirectX\":\"\","
       "\"RamGB\":0",
       false},
      {R"({"OS":"a\udc00\ud83c\udfae\ud800\u0041"})",
       "\"OS\":\"a\xEF\xBF\xBD\U0001F3AE\xEF\xBF\xBD"
       "A\",\"Arch\":\"\",\"CPU\":\"\",\"GPU\":\"\","
       "\"DirectX\":\"\",\"RamGB\":0",
       false},
      {R"({"OS":"\\ud800 1e400"})",
       R"("OS":"\\ud800 1e400","Arch":"","CPU":"","GPU":"","DirectX":"","RamGB":0)", false},
      {R"({"RamGB":24602768711876608})",
       R"("OS":"","Arch":"","CPU":"","GPU":"","DirectX":"","RamGB":24602768711876610)", false},
      {R"({"RamGB":-0})", R"("OS":"","Arch":"","CPU":"","GPU":"","DirectX":"","RamGB":-0)", false},
      {R"({"RamGB":-0.0})", R"("OS":"","Arch":"","CPU":"","GPU":"","DirectX":"","RamGB":-0)",
       false},
      {R"({"RamGB":1e-400})", R"("OS":"","Arch":"","CPU":"","GPU":"","DirectX":"","RamGB":0)",
       false},
  };
  for (const Case &c : cases) {
    Scan scan;
    EXPECT_EQ(readScan(c.json, scan).has_value(), c.failed) << c.json;
    std::string bytes = document(scan);
    // The members from OS to RamGB are compared as one piece, so a value that lands in the wrong
    // member shows up as well.
    std::size_t from = bytes.find("\"OS\""), to = bytes.find(",\"Disks\"");
    EXPECT_EQ(bytes.substr(from, to - from), c.hardware) << c.json;
  }
  Scan scan;
  // An integer has no negative zero but a double does. The sign bit is tested because -0.0
  // compares equal to 0.
  EXPECT_FALSE(readScan(R"({"WindowsMajor":-0,"Disks":[{"FreeGB":-0}]})", scan));
  EXPECT_EQ(scan.WindowsMajor, 0);
  EXPECT_TRUE(std::signbit((*scan.Disks)[0].FreeGB));
  // A number too large is skipped as a value, never taken as a disk.
  EXPECT_TRUE(readScan(R"({"Disks":[1e400,{"Name":"C:"}],"OS":"x"})", scan));
  // The rejected number still holds the first place, which leaves C: in the second.
  EXPECT_EQ(scan.Disks->size(), 2u);
  EXPECT_EQ((*scan.Disks)[1].Name, "C:");
  // A malformed number stays a syntax error.
  Scan broken;
  // Unlike a number that is merely too large, this one stops the reading, so CPU after it stays
  // empty while OS before it is kept.
  EXPECT_TRUE(readScan(R"({"OS":"a","RamGB":1e400-,"CPU":"c"})", broken));
  EXPECT_EQ(broken.OS, "a");
  EXPECT_EQ(broken.CPU, "");
}

// The scan's language comes from the Locale member; a member called Language is ignored.
TEST(Reader, LocaleIsReadApartFromTheScan) {
  const char *json = R"({"Locale":"zh-TW","OS":"Windows 11","Language":"xx"})";
  Scan scan;
  readInventory(json, scan);
  EXPECT_EQ(scan.OS, "Windows 11");
  EXPECT_EQ(scan.Language, "zh-TW");

  Scan withoutLocale;
  // A document without a locale must clear the old language, not leave it standing.
  withoutLocale.Language = "stale";
  readInventory(R"({"OS":"Windows 11","Disks":[]})", withoutLocale);
  EXPECT_EQ(withoutLocale.Language, "");
  ASSERT_TRUE(withoutLocale.Disks);
  EXPECT_TRUE(withoutLocale.Disks->empty());
}

// Text after the first value is ignored here, where readScan reports it. Member names match in any
// case, but the state's own text keeps its case.
TEST(Reader, AnswerReadsOnlyTheFirstValue) {
  struct Case {
    std::string body;
    bool failed;
    const char *state;
  } cases[] = {
      {R"({"state":"stored","id":"x"})", false, "stored"},
      {R"(  {"STATE":"Stored"} trailing bytes {)", false, "Stored"},
      {R"({"State":1})", true, ""},
      {"", true, ""},
      {R"({"state":"stored","pad":")" + std::string(2000, 'x') + "\"}", true, "stored"},
  };
  for (const Case &c : cases) {
    Answer answer;
    // The body is cut at the limit before reading. The padded case then ends inside its long
    // string, which is an error, yet the state in front of it has been read.
    std::string_view body = std::string_view(c.body).substr(0, answerLimitBytes);
    EXPECT_EQ(readAnswer(body, answer).has_value(), c.failed) << c.body;
    EXPECT_EQ(answer.State, c.state) << c.body;
  }
}

TEST(RoundTrip, WrittenDocumentReadsBackToTheSameRecord) {
  Scan scan;
  scan.OS = "Windows 11 \"Pro\" <N> & \u2028";
  // The literal has nine characters, so a length of 10 takes in its closing zero byte, which must
  // survive the round trip too.
  scan.CPU = std::string("tab\there\x01", 10);
  scan.RamGB = 0.1 + 0.2;
  // The smallest and the largest positive double, and one written with an exponent, must all come
  // back exactly.
  scan.Disks = std::vector<Disk>{{"C:", 5e-324}, {"D:", 1.7976931348623157e308}, {"E:", 1e-7}};
  scan.WindowsMajor = std::numeric_limits<std::int64_t>::min();
  scan.NativeX64 = true;
  std::string first = document(scan);
  // The document's hardware object read back as a Scan.
  std::size_t start = first.find("\"hardware\":") + 11;
  Scan again;
  // The last character, the brace closing the outer object, is left off because readScan would
  // report it as trailing text.
  EXPECT_FALSE(readScan(std::string_view(first).substr(start, first.size() - start - 1), again));
  // Comparing the two documents covers all the written members at once; the checks below show that
  // the texts themselves match.
  EXPECT_EQ(document(again), first);
  EXPECT_EQ(again.OS, scan.OS);
  EXPECT_EQ(again.CPU, scan.CPU);
}

} // namespace
