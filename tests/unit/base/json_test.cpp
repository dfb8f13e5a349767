/*
 * Exercises the JSON writer and reader. The writer emits members in call order with no spaces and
 * escapes strings so they are safe in HTML. The reader parses text into an object, and the typed
 * read helpers fill caller variables. A helper returns an error for a wrong type and leaves the
 * variable unchanged when the key is absent or null.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace zav::base::json {
namespace {

TEST(JsonWriter, KeepsOrderAndIsCompact) {
  Writer w;
  // Each writer method returns the writer, so calls chain, and every begin is closed by a matching
  // end before str is read.
  w.beginObject().key("type").integer(9).key("content").string("x").key("list").beginArray();
  w.integer(-1).boolean(true).null().beginObject().endObject().endArray();
  // raw inserts its text as given, without quoting or escaping.
  w.key("raw").raw(R"({"a":1})").endObject();
  EXPECT_EQ(w.str(), R"({"type":9,"content":"x","list":[-1,true,null,{}],"raw":{"a":1}})");
}

TEST(JsonWriter, EscapesLikeOurPeersExpect) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"\\ \n \r \t \x01 \x1f", R"("\\ \n \r \t \u0001 \u001f")"},
      {"中文", "\"中文\""},
      {"bad\xff", R"("bad\ufffd")"},
      {"/", R"("/")"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(JsonRead, KeysMatchExactlyThenIgnoringCase) {
  // An exact key wins over a case-insensitive match, and TOTAL_TRAFFIC is found only through case
  // folding.
  auto obj = parseObject(R"({"Remark":"upper","remark":"exact","TOTAL_TRAFFIC":5})");
  ASSERT_FALSE(obj.err) << obj.err.message();
  std::string remark;
  std::int64_t total = 0;
  ASSERT_FALSE(readString(obj.value, "remark", remark));
  ASSERT_FALSE(readInt64(obj.value, "total_traffic", total));
  EXPECT_EQ(remark, "exact");
  EXPECT_EQ(total, 5);
  EXPECT_EQ(find(obj.value, "missing"), nullptr);
}

TEST(JsonRead, TypeErrorsNameTheFieldAndMissingLeavesValue) {
  // Each value is chosen to hit one failure: a number for a string, a fraction and a value above
  // the int64 range for an integer, null, and a string for a bool.
  auto obj = parseObject(R"({"key":5,"used":1.5,"big":18446744073709551615,"n":null,"b":"x"})");
  ASSERT_FALSE(obj.err);
  std::string key = "keep";
  std::int64_t used = 7;
  bool flag = true;
  Error e = readString(obj.value, "key", key);
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find("key"), std::string::npos);
  EXPECT_EQ(key, "keep");
  EXPECT_TRUE(readInt64(obj.value, "used", used));
  EXPECT_TRUE(readInt64(obj.value, "big", used));
  // Null counts as missing, so there is no error and used keeps 7 after the two failed reads.
  EXPECT_FALSE(readInt64(obj.value, "n", used));
  EXPECT_EQ(used, 7);
  EXPECT_TRUE(readBool(obj.value, "b", flag));
  EXPECT_FALSE(readBool(obj.value, "absent", flag));
  EXPECT_TRUE(flag);
}

TEST(JsonRead, SyntaxErrorsAreReported) {
  for (const char* bad : {"", "{", "{\"a\":}", "[1,2", "nul", "{} x"}) {
    EXPECT_TRUE(parse(bad).err) << bad;
  }
  EXPECT_EQ(parse("{\"a\":").err.message(), "unexpected end of JSON input");
  EXPECT_TRUE(parseObject("[1]").err);
}

}  // namespace
}  // namespace zav::base::json
