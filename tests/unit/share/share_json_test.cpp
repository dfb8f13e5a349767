#include "share/share_json.h"

#include <gtest/gtest.h>

namespace zav::share {
namespace {

// Builds 23:59:59 on the given day, the instant that a stored day-only expiry is expected to read
// back as.
Instant endOf(int y, unsigned m, unsigned d) {
  return base::atTime(base::Day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}}, 23,
                      59, 59);
}

// Every field is set, including characters that must be escaped in JSON output and a non-ASCII
// owner that stays as written.
Share fullShare() {
  Share s;
  s.ID = 7;
  s.Key = "k<&>";
  s.TokenKey = "tk";
  s.Owner = "张三";
  s.UsedTraffic = 5;
  s.TotalTraffic = 1073741824;
  s.ExpireAt = endOf(2026, 12, 31);
  s.Status = "active";
  s.Remark = "line\u2028x";
  return s;
}

// owner and expire_at are left out when empty or unset, while remark is written even when empty;
// expire_at comes last and holds only the day.
TEST(ShareJSON, StoredFormKeyOrderOmissionsAndEscapes) {
  EXPECT_EQ(MarshalShareJSON(fullShare()),
            R"({"id":7,"key":"k\u003c\u0026\u003e","token_key":"tk","owner":"张三","used_traffic":5,)"
            R"("total_traffic":1073741824,"status":"active","remark":"line\u2028x","expire_at":"2026-12-31"})");
  Share bare;
  bare.ID = 1;
  bare.Key = "k";
  bare.TokenKey = "t";
  bare.Status = "disabled";
  EXPECT_EQ(MarshalShareJSON(bare),
            R"({"id":1,"key":"k","token_key":"t","used_traffic":0,"total_traffic":0,"status":"disabled","remark":""})");
  EXPECT_EQ(MarshalShareListJSON({}), "[]");
  EXPECT_EQ(MarshalShareListJSON({bare, bare}).front(), '[');
}

TEST(ShareJSON, ReadsBackWhatItWritesAndIgnoresCaseAndUnknownKeys) {
  Share s = fullShare();
  auto back = UnmarshalShareJSON(MarshalShareJSON(s));
  ASSERT_FALSE(back.err) << back.err.message();
  EXPECT_EQ(back.value, s);

  // 01:00 at +08:00 on the 31st is 17:00 UTC on the 30th, so the day kept is the 30th. Absent keys
  // such as status stay empty.
  auto loose = UnmarshalShareJSON(
      R"({"ID":3,"Key":"a","TOKEN_KEY":"t","Used_Traffic":9,"extra":[1,2],"expire_at":"2026-12-31T01:00:00+08:00"})");
  ASSERT_FALSE(loose.err) << loose.err.message();
  EXPECT_EQ(loose.value.ID, 3);
  EXPECT_EQ(loose.value.Key, "a");
  EXPECT_EQ(loose.value.TokenKey, "t");
  EXPECT_EQ(loose.value.UsedTraffic, 9);
  EXPECT_EQ(loose.value.Status, "");
  EXPECT_EQ(loose.value.ExpireAt, endOf(2026, 12, 30));

  // A record written by hand with a past day still reads.
  auto past = UnmarshalShareJSON(R"({"key":"a","expire_at":"2001-01-01"})");
  ASSERT_FALSE(past.err);
  EXPECT_EQ(past.value.ExpireAt, endOf(2001, 1, 1));

  // A string id, a fractional id and truncated JSON are each rejected.
  EXPECT_TRUE(UnmarshalShareJSON(R"({"id":"7"})").err);
  EXPECT_TRUE(UnmarshalShareJSON(R"({"id":1.5})").err);
  EXPECT_TRUE(UnmarshalShareJSON(R"({"key":"a")").err);
}

// Both decoders share one expiry rule. An absent, null, empty or blank value means no expiry, and
// a date string gives the end of that day. A non-string value gets the refused message, and a
// string that is not a date gets a format error compared by prefix.
TEST(ShareJSON, ExpiryFieldRule) {
  const std::string refused = "expire_at 必须是日期字符串";
  struct Case {
    const char* body;
    std::optional<Instant> want;
    std::string err;  // prefix; empty: accepted
  } cases[] = {
      {R"({})", std::nullopt, ""},
      {R"({"expire_at":null})", std::nullopt, ""},
      {R"({"expire_at":""})", std::nullopt, ""},
      {R"({"expire_at":"   "})", std::nullopt, ""},
      {R"({"Expire_At":"2026-12-31"})", endOf(2026, 12, 31), ""},
      {R"({"expire_at":20261231})", std::nullopt, refused},
      {R"({"expire_at":{"day":"2026-12-31"}})", std::nullopt, refused},
      {R"({"expire_at":true})", std::nullopt, refused},
      {R"({"expire_at":"2026/12/31"})", std::nullopt, "到期时间格式无效"},
  };
  for (const auto& c : cases) {
    auto share = UnmarshalShareJSON(c.body);
    auto update = DecodeUpdateInput(c.body);
    if (c.err.empty()) {
      ASSERT_FALSE(share.err) << c.body << ": " << share.err.message();
      ASSERT_FALSE(update.err) << c.body << ": " << update.err.message();
      EXPECT_EQ(share.value.ExpireAt, c.want) << c.body;
      EXPECT_EQ(update.value.ExpireAt, c.want) << c.body;
    } else {
      ASSERT_TRUE(share.err) << c.body;
      EXPECT_EQ(share.err.message().substr(0, c.err.size()), c.err) << c.body;
      ASSERT_TRUE(update.err) << c.body;
      // The update decoder must fail with exactly the same message as the record decoder.
      EXPECT_EQ(update.err.message(), share.err.message());
    }
  }
}

TEST(ShareJSON, PublicViewAndTokenList) {
  // The public view drops token_key and writes expire_at as a full UTC timestamp placed before
  // status; with no owner or expiry both keys are left out.
  EXPECT_EQ(MarshalSharePublicJSON(ToSharePublic(fullShare())),
            R"({"id":7,"key":"k\u003c\u0026\u003e","owner":"张三","used_traffic":5,)"
            R"("total_traffic":1073741824,"expire_at":"2026-12-31T23:59:59Z","status":"active","remark":"line\u2028x"})");
  Share bare;
  bare.Key = "k";
  bare.TokenKey = "secret";
  std::string view = MarshalSharePublicJSON(ToSharePublic(bare));
  EXPECT_EQ(view, R"({"id":0,"key":"k","used_traffic":0,"total_traffic":0,"status":"","remark":""})");

  // 120 ns past the second prints as .00000012 with trailing zeros dropped, and a whole second
  // gets no fraction; the list reads back equal, so the nanoseconds survive.
  Instant created = endOf(2026, 1, 2) + std::chrono::nanoseconds(120);
  std::vector<ShareToken> tokens{{"t1", "", created}, {"t2", "bob", endOf(2026, 1, 3)}};
  std::string text = MarshalShareTokenListJSON(tokens);
  EXPECT_EQ(text, R"([{"token":"t1","owner":"","created_at":"2026-01-02T23:59:59.00000012Z"},)"
                  R"({"token":"t2","owner":"bob","created_at":"2026-01-03T23:59:59Z"}])");
  auto back = UnmarshalShareTokenListJSON(text);
  ASSERT_FALSE(back.err) << back.err.message();
  EXPECT_EQ(back.value, tokens);
  EXPECT_EQ(MarshalShareTokenListJSON({}), "[]");
  // A JSON null reads as an empty list, while a created_at that is not a timestamp is an error.
  EXPECT_TRUE(UnmarshalShareTokenListJSON("null").value.empty());
  EXPECT_TRUE(UnmarshalShareTokenListJSON(R"([{"created_at":"yesterday"}])").err);
}

TEST(ShareJSON, CreateAndUpdateBodies) {
  // The body also carries id, token_key and owner, and it is still accepted.
  auto in = DecodeCreateInput(
      R"({"key":"k","used_traffic":1,"total_traffic":2,"status":"active","remark":"r",)"
      R"("expire_at":"2026-12-31","id":99,"token_key":"mine","owner":"me"})");
  ASSERT_FALSE(in.err) << in.err.message();
  EXPECT_EQ(in.value.Key, "k");
  EXPECT_EQ(in.value.UsedTraffic, 1);
  EXPECT_EQ(in.value.TotalTraffic, 2);
  EXPECT_EQ(in.value.Status, "active");
  EXPECT_EQ(in.value.Remark, "r");
  EXPECT_EQ(in.value.ExpireAt, endOf(2026, 12, 31));

  auto empty = DecodeUpdateInput("{}");
  ASSERT_FALSE(empty.err);
  EXPECT_EQ(empty.value.TotalTraffic, 0);
  EXPECT_EQ(empty.value.Status, "");
  EXPECT_EQ(empty.value.ExpireAt, std::nullopt);

  // Empty text, an unterminated object, an array, wrong field types and text after the object are
  // all refused.
  for (const char* bad : {"", "{", "[]", R"({"key":1})", R"({"total_traffic":"5"})", "{} x"}) {
    EXPECT_TRUE(DecodeCreateInput(bad).err) << bad;
  }

  // The request encoders use the same escaping and day-only expiry as the stored form and still
  // write an empty remark; the update body leaves expire_at out when it is nullopt.
  EXPECT_EQ(MarshalCreateInput("k", 1, 2, endOf(2026, 12, 31), "active", "<r>"),
            R"({"key":"k","used_traffic":1,"total_traffic":2,"status":"active","remark":"\u003cr\u003e","expire_at":"2026-12-31"})");
  EXPECT_EQ(MarshalUpdateInput(2, std::nullopt, "disabled", ""),
            R"({"total_traffic":2,"status":"disabled","remark":""})");
  // Decoding the encoded create body restores "<r>" from its escapes.
  auto round = DecodeCreateInput(MarshalCreateInput("k", 1, 2, endOf(2026, 12, 31), "active", "<r>"));
  ASSERT_FALSE(round.err);
  EXPECT_EQ(round.value.Remark, "<r>");
}

}  // namespace
}  // namespace zav::share
