/*
 * Exercises the Repository's owner tokens against a real store: minting one token per owner,
 * refused mints, resolution through the resolve cache, resets that keep only the owner's token,
 * owner-token key collisions, listing and deletion. The fixture builds the repository on the fake
 * clock, so cache lifetimes are stepped by hand. A miss is remembered for 3 s and a share record
 * for 10 s, both inclusive. putShare writes a share record straight into the store, so the
 * repository only sees it once its cached entry has lapsed. Results are also checked by reading
 * the token sets, owner sets and owner-token links directly from the store.
 */
#include <gtest/gtest.h>

#include <regex>

#include "share/repository.h"
#include "share/share_json.h"
#include "share/store_keys.h"
#include "share/token_record.h"
#include "support.h"

namespace zav::share {
namespace {

using namespace std::chrono_literals;
using testing::mustCreate;
using testing::mustMint;

class TokenTest : public ::testing::Test {
 protected:
  testing::TempStore store_;
  testing::FakeClock clock_;
  // Declared after store_ and clock_ because members are initialised in declaration order, so both
  // exist when the repository is built.
  Repository repo_{store_.db(), ResolveCacheOptions{.now = clock_.fn()}};

  // Reads .value without checking err, so a failed read shows up as an empty member list.
  std::vector<std::string> members(const std::string& key) { return store_.db().members(key).value; }
  // Writes a record as an operator would by hand, bypassing the repository and its cache.
  void putShare(const Share& s) {
    ASSERT_FALSE(store_.db().setString(keys::shareRecord(s.Key), MarshalShareJSON(s)));
  }
};

// The first minter becomes the share's owner and stays so. Minting again for the same owner
// returns the same 64-hex-digit token, and each owner gets a different token. The store keeps an
// owners set, a tokens set and a per-owner link to the current token.
TEST_F(TokenTest, MintSetsOwnerOnceAndReturnsTheSameTokenPerOwner) {
  Share s = mustCreate(repo_, "k");
  std::string alice = mustMint(repo_, s, "alice");
  EXPECT_TRUE(std::regex_match(alice, std::regex("^[0-9a-f]{64}$"))) << alice;
  EXPECT_EQ(mustMint(repo_, s, "alice"), alice);
  std::string bob = mustMint(repo_, s, "bob");
  EXPECT_NE(bob, alice);

  EXPECT_EQ(repo_.GetByKey("k").value.Owner, "alice");
  EXPECT_EQ(members(keys::shareOwners("k")), (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(members(keys::shareTokens("k")).size(), 2u);
  EXPECT_EQ(store_.db().getString(keys::ownerToken("k", "alice")).value, alice);

  // A resolution reports the token's own owner, while the share it carries still names the first
  // minter.
  auto r = repo_.ResolveToken(bob);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value.shareKey, "k");
  EXPECT_EQ(r.value.owner, "bob");
  EXPECT_EQ(r.value.share->Owner, "alice");
}

// Each row checks an Error with is(), an exact message, or both. The past share is created active
// and then given a 2020 expiry through putShare, so only the stored expiry refuses it. The rows
// show the order of checks: required fields, empty key, lookup, token key, then usability.
TEST_F(TokenTest, MintRefusals) {
  Share ok = mustCreate(repo_, "ok");
  Share disabled = mustCreate(repo_, "disabled", 0, 0, "disabled");
  Share expired = mustCreate(repo_, "expired", 0, 0, "expired");
  Share full = mustCreate(repo_, "full", 100, 100);
  Share pastDay = mustCreate(repo_, "past");
  pastDay.ExpireAt = base::atTime(base::Day{std::chrono::year{2020} / 1 / 1}, 23, 59, 59);
  putShare(pastDay);
  struct Case {
    std::string key, tokenKey, owner;
    Error want;
    std::string message;
  } cases[] = {
      {"ok", "", "o", {}, "token_key 与 owner 必填"},
      {"ok", ok.TokenKey, "", {}, "token_key 与 owner 必填"},
      {"", "x", "o", {}, "key 不能为空"},
      {"missing", "x", "o", ErrNotFound, ""},
      {"ok", ok.TokenKey + "x", "o", ErrInvalidTokenKey, ""},
      {"disabled", disabled.TokenKey, "o", ErrShareDisabled, ""},
      {"expired", expired.TokenKey, "o", ErrShareExpired, ""},
      {"past", pastDay.TokenKey, "o", ErrShareExpired, ""},
      {"full", full.TokenKey, "o", ErrShareQuotaExceeded, ""},
  };
  for (const auto& c : cases) {
    auto got = repo_.MintToken(c.key, c.tokenKey, c.owner);
    ASSERT_TRUE(got.err) << c.key;
    if (c.want) {
      EXPECT_TRUE(got.err.is(c.want)) << c.key << ": " << got.err.message();
    }
    if (!c.message.empty()) {
      EXPECT_EQ(got.err.message(), c.message);
    }
  }
  // No refused mint leaves an owner, a token or an owner entry behind.
  for (const char* key : {"ok", "disabled", "expired", "past", "full"}) {
    EXPECT_EQ(repo_.GetByKey(key).value.Owner, "") << key;
    EXPECT_TRUE(members(keys::shareTokens(key)).empty()) << key;
    EXPECT_TRUE(members(keys::shareOwners(key)).empty()) << key;
  }
}

// Empty and unknown tokens both resolve to ErrTokenNotFound. The Update to disabled is seen at
// once despite the 10 s share cache, so Update must refresh or drop the cached share. The token
// record itself stays in the store.
TEST_F(TokenTest, ResolveFollowsTheShareAndRefusesUnknownTokens) {
  Share s = mustCreate(repo_, "k");
  std::string token = mustMint(repo_, s, "alice");
  EXPECT_TRUE(repo_.ResolveToken("").err.is(ErrTokenNotFound));
  EXPECT_TRUE(repo_.ResolveToken(std::string(64, 'a')).err.is(ErrTokenNotFound));

  ASSERT_FALSE(repo_.ResolveToken(token).err);
  ASSERT_FALSE(repo_.Update("k", 0, std::nullopt, "disabled", "").err);
  EXPECT_TRUE(repo_.ResolveToken(token).err.is(ErrShareDisabled));  // seen within the 10 s
  EXPECT_TRUE(store_.db().getString(keys::tokenRecord(token)).value.has_value());

  // Rotating the token key alone ends no token.
  Share fresh = repo_.GetByKey("k").value;
  // Re-activating the share and rotating its token key through the store bypasses the cache. After
  // 11 s the fresh record is read and the old token still resolves, because it is tied to the
  // share, not to the token key.
  fresh.Status = "active";
  fresh.TokenKey = "rotated";
  putShare(fresh);
  clock_.advance(11s);
  EXPECT_FALSE(repo_.ResolveToken(token).err);
}

// The first miss is cached. The record then written straight to the store stays invisible up to
// exactly 3 s and is read 1 ns later.
TEST_F(TokenTest, MissesAreAnsweredFromMemoryForThreeSeconds) {
  Share s = mustCreate(repo_, "k");
  std::string token(64, 'b');
  EXPECT_TRUE(repo_.ResolveToken(token).err.is(ErrTokenNotFound));
  // The record appears behind the cache's back: only a store read can find it.
  ASSERT_FALSE(store_.db().setString(keys::tokenRecord(token),
                                     marshalTokenRecord({"k", "ghost", base::now()})));
  clock_.advance(3s);
  EXPECT_TRUE(repo_.ResolveToken(token).err.is(ErrTokenNotFound));
  clock_.advance(1ns);
  auto r = repo_.ResolveToken(token);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value.owner, "ghost");
}

// A cached share record is still used at exactly 10 s, so the disabled status written behind the
// cache only appears 1 ns later.
TEST_F(TokenTest, ShareRecordsAreReusedForTenSeconds) {
  Share s = mustCreate(repo_, "k");
  std::string token = mustMint(repo_, s, "alice");
  ASSERT_FALSE(repo_.ResolveToken(token).err);
  Share changed = repo_.GetByKey("k").value;
  changed.Status = "disabled";
  putShare(changed);
  clock_.advance(10s);
  EXPECT_FALSE(repo_.ResolveToken(token).err);
  clock_.advance(1ns);
  EXPECT_TRUE(repo_.ResolveToken(token).err.is(ErrShareDisabled));
}

// A reset works even on a disabled share. It keeps the owner's token, deletes every other token,
// owner entry and owner link, and rotates the token key. The returned share equals the stored one.
TEST_F(TokenTest, ResetKeepsOnlyTheOwnersTokenAndRotatesTheKey) {
  Share s = mustCreate(repo_, "k");
  std::string alice = mustMint(repo_, s, "alice");
  std::string bob = mustMint(repo_, s, "bob");
  std::string carol = mustMint(repo_, s, "carol");
  // Resolving all three first puts them in the cache. Bob and carol failing after the reset shows
  // that the reset also purges cached hits.
  for (const auto& t : {alice, bob, carol}) ASSERT_FALSE(repo_.ResolveToken(t).err);
  ASSERT_FALSE(repo_.Update("k", 0, std::nullopt, "disabled", "").err);

  auto reset = repo_.ResetShareTokens("k", s.TokenKey, "alice", alice);
  ASSERT_FALSE(reset.err) << reset.err.message();
  EXPECT_EQ(reset.value.token, alice);
  EXPECT_NE(reset.value.share.TokenKey, s.TokenKey);
  EXPECT_EQ(reset.value.share.Owner, "alice");
  EXPECT_EQ(repo_.GetByKey("k").value, reset.value.share);

  EXPECT_EQ(members(keys::shareOwners("k")), std::vector<std::string>{"alice"});
  EXPECT_EQ(members(keys::shareTokens("k")), std::vector<std::string>{alice});
  EXPECT_EQ(store_.db().getString(keys::ownerToken("k", "bob")).value, std::nullopt);

  ASSERT_FALSE(repo_.Update("k", 0, std::nullopt, "active", "").err);
  EXPECT_FALSE(repo_.ResolveToken(alice).err);
  EXPECT_TRUE(repo_.ResolveToken(bob).err.is(ErrTokenNotFound));
  EXPECT_TRUE(repo_.ResolveToken(carol).err.is(ErrTokenNotFound));
  // The old token key no longer mints. Re-minting returns alice's surviving token but a new one
  // for bob.
  EXPECT_TRUE(repo_.MintToken("k", s.TokenKey, "dave").err.is(ErrInvalidTokenKey));
  EXPECT_EQ(mustMint(repo_, reset.value.share, "alice"), alice);
  EXPECT_NE(mustMint(repo_, reset.value.share, "bob"), bob);
}

// The rows cover missing fields, a missing share, a wrong token key, a caller who is not the
// owner, a share with no owner, and tokens of another owner, of another share and unknown. Every
// refusal leaves both tokens and the token key unchanged.
TEST_F(TokenTest, ResetRefusals) {
  Share s = mustCreate(repo_, "k");
  Share other = mustCreate(repo_, "other");
  Share unowned = mustCreate(repo_, "unowned");
  std::string alice = mustMint(repo_, s, "alice");
  std::string bob = mustMint(repo_, s, "bob");
  std::string foreign = mustMint(repo_, other, "alice");
  struct Case {
    std::string key, tokenKey, owner, token;
    Error want;
    std::string message;
  } cases[] = {
      {"k", "", "alice", alice, {}, "token_key、owner 与 token 必填"},
      {"k", s.TokenKey, "alice", "", {}, "token_key、owner 与 token 必填"},
      {"missing", "x", "alice", alice, ErrNotFound, ""},
      {"k", "wrong", "alice", alice, ErrInvalidTokenKey, ""},
      {"k", s.TokenKey, "bob", bob, ErrNotShareOwner, ""},
      {"unowned", unowned.TokenKey, "alice", alice, ErrNotShareOwner, ""},
      {"k", s.TokenKey, "alice", bob, ErrInvalidOwnerToken, ""},
      {"k", s.TokenKey, "alice", foreign, ErrInvalidOwnerToken, ""},
      {"k", s.TokenKey, "alice", std::string(64, 'c'), ErrInvalidOwnerToken, ""},
  };
  for (const auto& c : cases) {
    auto got = repo_.ResetShareTokens(c.key, c.tokenKey, c.owner, c.token);
    ASSERT_TRUE(got.err) << c.key << "/" << c.owner;
    if (c.want) {
      EXPECT_TRUE(got.err.is(c.want)) << c.key << "/" << c.owner << ": " << got.err.message();
    }
    if (!c.message.empty()) {
      EXPECT_EQ(got.err.message(), c.message);
    }
  }
  EXPECT_EQ(members(keys::shareTokens("k")).size(), 2u);
  EXPECT_EQ(repo_.GetByKey("k").value.TokenKey, s.TokenKey);

  // An owner token that is no longer the owner's current one does not reset, even with its record
  // intact. Its link is renewed by a mint through a cold cache after the record vanished.
  std::string record = store_.db().getString(keys::tokenRecord(alice)).value.value();
  // Alice's record is saved and deleted, and a repository with a cold cache and default options
  // then mints for her. Finding no record, it issues a new token and relinks her. Restoring the
  // old record does not let it reset, because a reset compares the token with the owner's current
  // link.
  ASSERT_FALSE(store_.db().deleteKey(keys::tokenRecord(alice)));
  Repository cold(store_.db());
  std::string renewed = mustMint(cold, s, "alice");
  ASSERT_NE(renewed, alice);
  ASSERT_FALSE(store_.db().setString(keys::tokenRecord(alice), record));
  EXPECT_TRUE(cold.ResetShareTokens("k", s.TokenKey, "alice", alice).err.is(ErrInvalidOwnerToken));
  EXPECT_FALSE(cold.ResetShareTokens("k", s.TokenKey, "alice", renewed).err);
}

// A resolution that read a token record just before a reset removed it must not leave a cache hit
// behind: the token would otherwise resolve for ever.
TEST_F(TokenTest, TokenRemovedDuringAResolutionStaysRemoved) {
  Share s = mustCreate(repo_, "k");
  std::string owner = mustMint(repo_, s, "alice");
  std::string victim = mustMint(repo_, s, "bob");

  testing::HookedDatabase hooked(store_.db());
  // A new repository over the hooking database starts with an empty cache, so the first resolution
  // must read the victim's record from the store.
  Repository repo(hooked, ResolveCacheOptions{.now = clock_.fn()});  // cold cache: reads the store
  hooked.hookKey = keys::tokenRecord(victim);
  // HookedDatabase clears afterGet before calling it, so the reset runs only once, right after the
  // first read of the victim's record.
  hooked.afterGet = [&] { ASSERT_FALSE(repo.ResetShareTokens("k", s.TokenKey, "alice", owner).err); };

  // The first resolution still succeeds from the record it read. The later ones, even an hour of
  // fake time on, must not find a cached hit.
  EXPECT_FALSE(repo.ResolveToken(victim).err);  // read before the removal
  EXPECT_TRUE(repo.ResolveToken(victim).err.is(ErrTokenNotFound));
  clock_.advance(1h);
  EXPECT_TRUE(repo.ResolveToken(victim).err.is(ErrTokenNotFound));
}

// Share key and owner meet unescaped in the owner-token key: ("a", "b:c") and ("a:b", "c") share
// one. Neither a mint nor a reset of one share may hand out or delete the other's token.
TEST_F(TokenTest, OwnerTokenKeyCollisionsStayWithinTheirShare) {
  // The owner-token links of (a, b:c) and (a:b, c) share one key, so each mint overwrites the
  // other's link. A mint must still return a token of its own share and never the other share's.
  Share a = mustCreate(repo_, "a");
  Share ab = mustCreate(repo_, "a:b");
  ASSERT_EQ(keys::ownerToken("a", "b:c"), keys::ownerToken("a:b", "c"));
  std::string first = mustMint(repo_, a, "x");
  std::string ofA = mustMint(repo_, a, "b:c");
  std::string ofAB = mustMint(repo_, ab, "c");
  ASSERT_NE(ofAB, ofA);
  auto r = repo_.ResolveToken(ofAB);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.value.shareKey, "a:b");
  EXPECT_EQ(r.value.owner, "c");

  std::string again = mustMint(repo_, a, "b:c");
  EXPECT_NE(again, ofAB);
  r = repo_.ResolveToken(again);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.value.shareKey, "a");
  EXPECT_EQ(r.value.owner, "b:c");

  // The link now holds share a's token; share a:b has its own tokens. Resetting a:b (its owner is
  // "c") and then a (owner "x") must only touch each share's own tokens.
  std::string ofAB2 = mustMint(repo_, ab, "c");
  // Resetting share a with owner x removes a's b:c token. Share a:b's token ofAB2 must survive,
  // although its link key is also a's.
  ASSERT_FALSE(repo_.ResetShareTokens("a", a.TokenKey, "x", first).err);
  r = repo_.ResolveToken(ofAB2);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value.shareKey, "a:b");
  EXPECT_TRUE(repo_.ResolveToken(again).err.is(ErrTokenNotFound));
}

// Tokens are listed in mint order, with their owners. A share without tokens gives an empty list,
// while a missing share gives ErrNotFound.
TEST_F(TokenTest, ListIsOldestFirstAndDeleteRemovesEverything) {
  Share s = mustCreate(repo_, "k");
  auto empty = repo_.ListTokensByShare("k");
  ASSERT_FALSE(empty.err);
  EXPECT_TRUE(empty.value.empty());
  EXPECT_TRUE(repo_.ListTokensByShare("missing").err.is(ErrNotFound));

  std::vector<std::string> minted;
  for (const char* owner : {"o1", "o2", "o3", "o4", "o5", "o6"}) minted.push_back(mustMint(repo_, s, owner));
  auto list = repo_.ListTokensByShare("k");
  ASSERT_FALSE(list.err) << list.err.message();
  ASSERT_EQ(list.value.size(), minted.size());
  for (std::size_t i = 0; i < minted.size(); ++i) {
    EXPECT_EQ(list.value[i].Token, minted[i]);
    EXPECT_EQ(list.value[i].Owner, "o" + std::to_string(i + 1));
  }

  // Deleting the share removes token records, both sets and the owner links, and resolution
  // reports the tokens unknown.
  ASSERT_FALSE(repo_.Delete("k"));
  for (const auto& t : minted) {
    EXPECT_TRUE(repo_.ResolveToken(t).err.is(ErrTokenNotFound));
    EXPECT_EQ(store_.db().getString(keys::tokenRecord(t)).value, std::nullopt);
  }
  EXPECT_TRUE(members(keys::shareTokens("k")).empty());
  EXPECT_TRUE(members(keys::shareOwners("k")).empty());
  EXPECT_EQ(store_.db().getString(keys::ownerToken("k", "o1")).value, std::nullopt);
  // DeleteTokensByShare refuses an empty key with the same message that mint uses.
  EXPECT_EQ(repo_.DeleteTokensByShare("").message(), "key 不能为空");
}

}  // namespace
}  // namespace zav::share
