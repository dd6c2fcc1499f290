/*
 * Checks how a parsed JSON document becomes a ReleaseManifest and how one platform's asset is then
 * looked up in it. The first test runs a table of documents through read_release_manifest and
 * compares each result with either a text form of the manifest or an exact error message.
 * describe_assets supplies the asset part of that text, so both alternatives of the assets variant
 * can be compared as one list of strings. The second test calls platform_asset on one manifest of
 * each shape.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

namespace halverd::update {
namespace {

// What a successfully read manifest holds, as text.
struct Expected {
  // Text of the parsed version, after any leading "v"s are gone: "vv0.2.0-rc.1+7" is expected as
  // "0.2.0-rc.1+7".
  std::string version;
  // Empty both when the key is left out and when it is an explicit null.
  std::optional<std::string> notes;
  // Comparing text keeps the UTC offset under test: 09:05:07+01:00 must come back with its +01:00,
  // not as the equal instant 08:05:07Z.
  std::optional<std::string> pub_date;  // formatted back
  // "key=url signature" per platform in order, or one "*=url signature" for the dynamic shape.
  std::vector<std::string> assets;
};

// Entries keep the container's iteration order. The first table row relies on this:
// "darwin-aarch64-app" is expected before "darwin-aarch64", which is document order and not sorted
// order.
std::vector<std::string> describe_assets(const ReleaseManifest& manifest) {
  std::vector<std::string> out;
  // get_if gives null when the variant holds the platform map, so the std::get in the else branch
  // matches the alternative held.
  if (const auto* one = std::get_if<PlatformAsset>(&manifest.assets)) {
    out.push_back("*=" + one->url.href() + " " + one->signature);
  } else {
    for (const auto& [key, asset] : std::get<ReleaseManifest::Platforms>(manifest.assets))
      out.push_back(key + "=" + asset.url.href() + " " + asset.signature);
  }
  return out;
}

TEST(ReleaseManifest, ReadsBothShapesAndRejectsBadDocuments) {
  struct Case {
    std::string_view json;
    // The alternative held selects the checks: a string means the read must fail with exactly that
    // message.
    std::variant<Expected, std::string> outcome;  // the manifest, or the reader's message
  };
  // Error rows pin the full wording, so rewording a reader message means updating its row. The
  // wording also depends on the shape: a missing signature is "not set on the updater response" at
  // top level but "missing field `signature` for platform `k`" inside the map. A null "platforms"
  // counts as absent and falls back to the top-level url and signature, while an array there is an
  // error.
  const Case cases[] = {
      // Static shape, every field.
      {R"({"version":"0.2.0","notes":"Fixes","pub_date":"2025-03-04T09:05:07+01:00",
           "platforms":{"darwin-aarch64-app":{"url":"https://u.example/a.tar.gz","signature":"S1"},
                        "darwin-aarch64":{"url":"https://u.example/b.tar.gz","signature":"S2"}}})",
       Expected{"0.2.0",
                "Fixes",
                "2025-03-04T09:05:07+01:00",
                {"darwin-aarch64-app=https://u.example/a.tar.gz S1",
                 "darwin-aarch64=https://u.example/b.tar.gz S2"}}},
      // Dynamic shape; null notes and date are absent.
      {R"({"version":"0.2.0","notes":null,"pub_date":null,"url":"https://u.example/a","signature":"S"})",
       Expected{"0.2.0", std::nullopt, std::nullopt, {"*=https://u.example/a S"}}},
      // "platforms" wins over top-level url and signature, even malformed ones.
      {R"({"version":"1.0.0","url":5,"platforms":{"k":{"url":"https://u.example/k","signature":"K"}}})",
       Expected{"1.0.0", std::nullopt, std::nullopt, {"k=https://u.example/k K"}}},
      {R"({"version":"1.0.0","platforms":null,"url":"https://u.example/d","signature":"D"})",
       Expected{"1.0.0", std::nullopt, std::nullopt, {"*=https://u.example/d D"}}},
      // "name" is an alias of "version"; both at once is a duplicate.
      {R"({"name":"0.3.0","url":"https://u.example/a","signature":"S"})",
       Expected{"0.3.0", std::nullopt, std::nullopt, {"*=https://u.example/a S"}}},
      {R"({"version":"0.3.0","name":"0.3.0","url":"https://u.example/a","signature":"S"})",
       std::string("duplicate field `version`")},
      // Leading lower-case "v"s are dropped, an upper-case V is not.
      {R"({"version":"v0.2.0","url":"https://u.example/a","signature":"S"})",
       Expected{"0.2.0", std::nullopt, std::nullopt, {"*=https://u.example/a S"}}},
      {R"({"version":"vv0.2.0-rc.1+7","url":"https://u.example/a","signature":"S"})",
       Expected{"0.2.0-rc.1+7", std::nullopt, std::nullopt, {"*=https://u.example/a S"}}},
      {R"({"version":"V0.2.0","url":"https://u.example/a","signature":"S"})",
       std::string("unexpected character 'V' while parsing major version number")},
      {R"({"version":"0.2","url":"https://u.example/a","signature":"S"})",
       std::string("unexpected end of input after minor version number")},
      {R"({"version":2,"url":"https://u.example/a","signature":"S"})",
       std::string("invalid type: integer `2`, expected a semantic version string")},
      {R"({"url":"https://u.example/a","signature":"S"})", std::string("missing field `version`")},
      // Unknown keys are ignored at both levels.
      {R"({"version":"0.2.0","channel":"beta","extra":{"a":[1]},
           "platforms":{"k":{"url":"https://u.example/k","signature":"K","size":12}}})",
       Expected{"0.2.0", std::nullopt, std::nullopt, {"k=https://u.example/k K"}}},
      // Dates.
      {R"({"version":"0.2.0","pub_date":"2025-03-04T09:05:07Z","url":"https://u.example/a","signature":"S"})",
       Expected{"0.2.0", std::nullopt, "2025-03-04T09:05:07Z", {"*=https://u.example/a S"}}},
      {R"({"version":"0.2.0","pub_date":"2025-03-04","url":"https://u.example/a","signature":"S"})",
       std::string("invalid value for `pub_date`: expected 'T' between date and time at "
                   "position 10")},
      // Missing or malformed assets.
      {R"({"version":"0.2.0","signature":"S"})",
       std::string("the `url` field was not set on the updater response")},
      {R"({"version":"0.2.0","url":"https://u.example/a"})",
       std::string("the `signature` field was not set on the updater response")},
      {R"({"version":"0.2.0","url":"https://u.example/a","signature":null})",
       std::string("the `signature` field was not set on the updater response")},
      {R"({"version":"0.2.0","url":"not a url","signature":"S"})",
       std::string("invalid value for `url`: \"not a url\" is not an absolute URL")},
      {R"({"version":"0.2.0","platforms":{"k":{"url":"https://u.example/k"}}})",
       std::string("missing field `signature` for platform `k`")},
      {R"({"version":"0.2.0","platforms":{"k":{"signature":"K"}}})",
       std::string("missing field `url` for platform `k`")},
      {R"({"version":"0.2.0","platforms":[]})",
       std::string("invalid type: sequence, expected a map of platform keys to assets for "
                   "`platforms`")},
      {R"({"version":"0.2.0","notes":["a"],"url":"https://u.example/a","signature":"S"})",
       std::string("invalid type: sequence, expected a string for `notes`")},
      // Valid JSON that is no manifest at all.
      {"[]", std::string("invalid type: sequence, expected a release manifest object")},
      {"\"0.2.0\"",
       std::string("invalid type: string \"0.2.0\", expected a release manifest object")},
  };
  for (const auto& c : cases) {
    // All rows share the same assertion lines, so the JSON is attached to a failure to show which
    // row caused it.
    SCOPED_TRACE(c.json);
    // Every row is well-formed JSON, so the expected errors concern the manifest's content and not
    // JSON syntax.
    auto read = read_release_manifest(Json::parse(c.json));
    if (const auto* message = std::get_if<std::string>(&c.outcome)) {
      // A failed ASSERT leaves the whole test, so error() is not read from a successful result,
      // and later rows do not run.
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().message, *message);
      // A rejected document has no manifest, so the field checks below must be skipped.
      continue;
    }
    const auto& expected = std::get<Expected>(c.outcome);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(read->version.to_string(), expected.version);
    EXPECT_EQ(read->notes, expected.notes);
    // Stays empty when the manifest has no date, so the comparison below checks presence as well
    // as text.
    std::optional<std::string> date;
    if (read->pub_date) date = *support::format_rfc3339(*read->pub_date);
    EXPECT_EQ(date, expected.pub_date);
    // Vector equality covers the number of assets, their order and their text.
    EXPECT_EQ(describe_assets(*read), expected.assets);
  }
}

TEST(ReleaseManifest, PlatformLookupIsExactAndTheDynamicShapeAnswersEveryKey) {
  auto fixed = read_release_manifest(Json::parse(
      R"({"version":"0.2.0","platforms":{"darwin-aarch64":{"url":"https://u.example/k","signature":"K"}}})"));
  ASSERT_TRUE(fixed.ok());
  EXPECT_TRUE(platform_asset(*fixed, "darwin-aarch64").ok());
  // Differs from the stored key only in its capital D, which shows that lookup is case-sensitive.
  auto missing = platform_asset(*fixed, "Darwin-aarch64");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), UpdateErrorKind::PlatformNotFound);
  // The message repeats the key as the caller spelled it, capital included.
  EXPECT_EQ(missing.error().message(),
            "the platform `Darwin-aarch64` was not found in the response `platforms` object");

  auto dynamic = read_release_manifest(
      Json::parse(R"({"version":"0.2.0","url":"https://u.example/a","signature":"S"})"));
  ASSERT_TRUE(dynamic.ok());
  // This key appears nowhere in the document; the dynamic shape has a single asset, and it is
  // returned whatever key is asked for.
  auto any = platform_asset(*dynamic, "whatever-key");
  ASSERT_TRUE(any.ok());
  EXPECT_EQ(any->signature, "S");
}

}  // namespace
}  // namespace halverd::update
