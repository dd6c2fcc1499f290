/*
 * Exercises minisign verification end to end: the fixture writes an archive to disk, has a release
 * helper sign it, and passes the in-memory copy to verify_signature or a SignatureVerifier. The
 * signature and public key each travel as a text file wrapped in an outer layer of base64, so the
 * tests can spoil the outer layer, a line inside it, or the signed data. The expected error kind
 * and message show which stage refused the input. The bytes on disk and in data_ must match when
 * signing if a later check is to succeed. The last tests check decode_base64 by itself.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>

#include "testing/release_fixture.h"

namespace halverd::update {
namespace {

namespace release = testing::release;
namespace message = minisign_message;

// Only text ended by '\n' counts as a line, so "a\nb" gives just "a". A '\r' before the newline
// stays in the line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Puts the ending after the last line too, so lines_of followed by join restores a '\n'-terminated
// file exactly. No lines give an empty string.
std::string join(const std::vector<std::string>& lines, std::string_view ending = "\n") {
  std::string out;
  for (const auto& line : lines) out += line + std::string(ending);
  return out;
}

// Holds the same bytes twice: signing reads dir_/archive, verifying reads data_. A test that wants
// a valid signature over other data has to change both before it signs.
class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = "release archive bytes\n";
    release::write_text(dir_ / "archive", data_);
  }

  // The span borrows from data_ and goes stale when the string is resized or reassigned, so call
  // this again after each change instead of keeping the result.
  std::span<const std::uint8_t> data() const {
    return {reinterpret_cast<const std::uint8_t*>(data_.data()), data_.size()};
  }
  // The four lines of the signature file the real tool makes.
  std::vector<std::string> signature_lines(
      release::SignatureForm form = release::SignatureForm::Prehashed) {
    // Leaves its result in archive.minisig, which is read back as plain lines: [1] holds the
    // signature, [2] the trusted comment and [3] the global signature.
    release::sign(dir_ / "archive", form);
    return lines_of(release::read_text(dir_ / "archive.minisig"));
  }
  // Reads data_ at the time of the call, so a test can sign first, then alter data_ and reuse the
  // same lines.
  Result<void, UpdateError> verify_lines(const std::vector<std::string>& lines) {
    return verify_signature(data(), encode_base64(join(lines)), release::test_public_key());
  }

  release::ScratchDir dir_;
  std::string data_;
};

TEST_F(MinisignTest, AcceptsBothFormsWithEitherLineEnding) {
  for (auto form : {release::SignatureForm::Prehashed, release::SignatureForm::Legacy}) {
    const auto lines = signature_lines(form);
    ASSERT_EQ(lines.size(), 4u);
    // The algorithm is the first two bytes of the decoded line, "ED" for prehashed and "Ed" for
    // legacy. Two base64 symbols cover 12 bits: 0x45 0x4. gives "RU" and 0x45 0x6. gives "RW",
    // which proves the helper made the form asked for.
    EXPECT_EQ(lines[1].substr(0, 2), form == release::SignatureForm::Prehashed ? "RU" : "RW");
    for (std::string_view ending : {"\n", "\r\n"}) {
      auto result =
          verify_signature(data(), encode_base64(join(lines, ending)), release::test_public_key());
      EXPECT_TRUE(result) << result.error().message();
    }
    // The last line ending is optional.
    std::string text = join(lines);
    // Drops the final '\n', leaving the global signature line unterminated.
    text.pop_back();
    EXPECT_TRUE(verify_signature(data(), encode_base64(text), release::test_public_key()));
  }
}

TEST_F(MinisignTest, ChecksEmptyData) {
  release::write_text(dir_ / "archive", "");
  data_.clear();
  for (auto form : {release::SignatureForm::Prehashed, release::SignatureForm::Legacy}) {
    const auto lines = signature_lines(form);
    EXPECT_TRUE(verify_lines(lines));
    // One added byte has to fail, which shows that the empty case passed because the data was
    // checked and not because it was skipped.
    data_ = "x";
    EXPECT_FALSE(verify_lines(lines));
    data_.clear();
  }
}

TEST_F(MinisignTest, RefusesAnotherKey) {
  const auto other = release::generate_key_pair(dir_.path());
  for (auto form : {release::SignatureForm::Prehashed, release::SignatureForm::Legacy}) {
    // The helper returns the signature already in its outer base64, so it goes to verify_signature
    // without encode_base64.
    const auto signature = release::sign(dir_ / "archive", form, other.secret_key);
    auto result = verify_signature(data(), signature, release::test_public_key());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), UpdateErrorKind::SignatureRejected);
    // A foreign key is told apart by its key id, with a message of its own, not by a failed
    // signature check.
    EXPECT_EQ(result.error().message(), message::kUnexpectedKeyId);
    // The other key's own public key accepts it.
    EXPECT_TRUE(verify_signature(data(), signature, other.public_key));
  }
}

TEST_F(MinisignTest, RefusesChangedDataOrTrustedComment) {
  for (auto form : {release::SignatureForm::Prehashed, release::SignatureForm::Legacy}) {
    const auto lines = signature_lines(form);
    // Covers both ends of the data, offsets 0 and 21 of its 22 bytes. The subtraction needs data_
    // to be non-empty.
    for (std::size_t i : {std::size_t{0}, data_.size() - 1}) {
      const std::string original = data_;
      data_[i] ^= 0x01;
      auto result = verify_lines(lines);
      // Restored before the next pass and the checks below, which must fail for their own change
      // alone.
      data_ = original;
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind(), UpdateErrorKind::SignatureRejected);
      EXPECT_EQ(result.error().message(), message::kVerificationFailed);
    }
    auto edited = lines;
    // The data still matches its signature here. The global signature is what covers the trusted
    // comment, so it alone catches this edit.
    edited[2] += " edited";
    auto result = verify_lines(edited);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), message::kVerificationFailed);
    // A flipped bit in the global signature.
    edited = lines;
    // Swapping one base64 letter for another keeps the line decodable and of the same length, so
    // the refusal comes from verification and not from kInvalidEncoding.
    edited[3][5] = edited[3][5] == 'A' ? 'B' : 'A';
    result = verify_lines(edited);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), message::kVerificationFailed);
  }
}

TEST_F(MinisignTest, MalformedSignatureFiles) {
  const auto good = signature_lines();
  // Works on a copy, so each case differs from the good file in exactly one line.
  const auto with = [&](std::size_t index, std::string line) {
    auto lines = good;
    lines[index] = std::move(line);
    return lines;
  };
  const std::string key_id_and_signature = good[1].substr(2);
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string_view message;
  };
  // A signature line decodes to 74 bytes: 2 of algorithm, 8 of key id, 64 of signature. 73 is thus
  // one short, and the global signature's 65 is one over its 64. "Ex" plus 72 bytes has the right
  // length, so that case gets as far as the algorithm check.
  const std::vector<Case> cases = {
      {"three lines", {good[0], good[1], good[2]}, message::kInvalidEncoding},
      {"no lines", {}, message::kInvalidEncoding},
      {"signature line not base64", with(1, good[1] + "!"), message::kInvalidEncoding},
      {"signature line too short", with(1, encode_base64(std::string(73, 'E'))),
       message::kInvalidEncoding},
      {"global signature too long", with(3, encode_base64(std::string(65, 'x'))),
       message::kInvalidEncoding},
      {"trusted comment without prefix", with(2, "untrusted comment: hello"),
       message::kInvalidEncoding},
      {"trusted comment prefix only, no space", with(2, "trusted comment:"),
       message::kInvalidEncoding},
      {"unknown algorithm", with(1, encode_base64("Ex" + std::string(72, '\0'))),
       message::kUnsupportedAlgorithm},
  };
  for (const auto& c : cases) {
    auto result = verify_lines(c.lines);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), UpdateErrorKind::SignatureRejected) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
  }
  // An empty trusted comment text is well formed; it then fails only the global signature.
  auto result = verify_lines(with(2, "trusted comment: "));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), message::kVerificationFailed);
}

TEST_F(MinisignTest, MalformedPublicKeys) {
  // The signature is valid throughout, so a refusal below can only come from the key.
  const auto signature = release::sign(dir_ / "archive");
  const auto key_lines = lines_of(release::read_text(std::filesystem::path(HALVERD_SOURCE_DIR) /
                                                     "tests/fixtures/minisign/test.pub"));
  ASSERT_EQ(key_lines.size(), 2u);
  struct Case {
    const char* name;
    std::string key_file;
    std::string_view message;
  };
  // A key line decodes to 42 bytes: 2 of algorithm, 8 of key id, 32 of key. "Ed" plus 39 is one
  // short, while "Xd" plus 40 fits and fails on its algorithm. 42 bytes fill 56 symbols with no
  // padding, so an appended "=" makes the line invalid.
  const std::vector<Case> cases = {
      {"one line", key_lines[0] + "\n", message::kInvalidEncoding},
      {"key line not base64", key_lines[0] + "\n" + key_lines[1] + "=\n",
       message::kInvalidEncoding},
      {"key too short", "c\n" + encode_base64("Ed" + std::string(39, 'k')) + "\n",
       message::kInvalidEncoding},
      {"unknown algorithm", "c\n" + encode_base64("Xd" + std::string(40, 'k')) + "\n",
       message::kUnsupportedAlgorithm},
  };
  for (const auto& c : cases) {
    auto result = verify_signature(data(), signature, encode_base64(c.key_file));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), UpdateErrorKind::SignatureRejected) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
  }
  // CRLF in the key file is fine too.
  EXPECT_TRUE(verify_signature(data(), signature,
                               encode_base64(key_lines[0] + "\r\n" + key_lines[1] + "\r\n")));
}

TEST_F(MinisignTest, OuterTextMustBeCanonicalBase64OfUtf8) {
  const auto signature = release::sign(dir_ / "archive");
  const auto key = release::test_public_key();

  // Base64 errors carry the decoder's message, for either argument.
  auto result = verify_signature(data(), signature + "\n", key);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), UpdateErrorKind::BadBase64);
  // Offsets count from zero, so the added newline, byte 10, sits at signature.size().
  EXPECT_EQ(result.error().message(),
            "Invalid symbol 10, offset " + std::to_string(signature.size()) + ".");
  // Canonical text has a length divisible by four; without its last character the final group is
  // incomplete.
  result = verify_signature(data(), signature, key.substr(0, key.size() - 1));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), UpdateErrorKind::BadBase64);
  EXPECT_EQ(result.error().message(), "Invalid padding");

  // Valid base64 of bytes that are not UTF-8 names the offending text.
  const std::string not_text = encode_base64("\xff\xfe minisign");
  result = verify_signature(data(), not_text, key);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), UpdateErrorKind::SignatureNotText);
  // The message quotes the argument as passed, still in base64, not the decoded bytes.
  EXPECT_EQ(result.error().message(),
            "The signature " + not_text +
                " could not be decoded, please check if it is a valid base64 string. The "
                "signature must be the contents of the `.sig` file generated by the release "
                "packaging tool, as a string.");
  result = verify_signature(data(), signature, not_text);
  ASSERT_FALSE(result);
  // A key that is not text gets the same error kind as a signature, despite the kind's name.
  EXPECT_EQ(result.error().kind(), UpdateErrorKind::SignatureNotText);
  EXPECT_NE(result.error().message().find(not_text), std::string::npos);

  // Overlong encodings and encoded surrogates are not UTF-8 either.
  for (std::string_view bytes : {"\xc0\xaf", "\xed\xa0\x80", "\xe2\x82"}) {
    // The third sample is a three-byte sequence cut off after two bytes, so a truncated character
    // at the end of the text is refused as well.
    result = verify_signature(data(), encode_base64(bytes), key);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), UpdateErrorKind::SignatureNotText);
  }
}

TEST_F(MinisignTest, DataInPiecesVerifiesLikeTheWhole) {
  // Makes 100,014 bytes, more than the largest piece, so even 65,537 takes two updates: 65,537 and
  // then 34,477 bytes.
  data_.assign(100'000, 'r');
  data_ += "elease archive";
  release::write_text(dir_ / "archive", data_);
  const auto key = release::test_public_key();
  // Feeds only the first `length` bytes; std::min trims the last piece so that subspan stays in
  // range.
  const auto feed = [&](SignatureVerifier& verifier, std::size_t piece, std::size_t length) {
    for (std::size_t at = 0; at < length; at += piece) {
      verifier.update(data().subspan(at, std::min(piece, length - at)));
    }
  };
  for (auto form : {release::SignatureForm::Prehashed, release::SignatureForm::Legacy}) {
    const bool hashed = form == release::SignatureForm::Prehashed;
    const auto signature = release::sign(dir_ / "archive", form);
    for (std::size_t piece : {std::size_t{1}, std::size_t{4096}, std::size_t{65537}}) {
      // Every split of the signed data is accepted.
      SignatureVerifier verifier(signature, key);
      EXPECT_EQ(verifier.signs_whole_data(), !hashed);
      feed(verifier, piece, data_.size());
      // A prehashed signature covers a digest that the updates can build up. A legacy one covers
      // the raw bytes, so finish needs them all at once.
      auto result = hashed ? verifier.finish() : verifier.finish(data());
      EXPECT_TRUE(result) << piece << ": " << result.error().message();

      // The hashed form judges the pieces, the legacy form the whole data.
      SignatureVerifier short_by_one(signature, key);
      feed(short_by_one, piece, data_.size() - 1);
      // The prehashed verifier is handed the complete data here and must still fail, because its
      // updates saw one byte fewer.
      result = short_by_one.finish(hashed ? data() : data().first(data_.size() - 1));
      ASSERT_FALSE(result) << piece;
      EXPECT_EQ(result.error().message(), message::kVerificationFailed);
    }
  }
  // A bad signature is reported once the data is complete, not before.
  SignatureVerifier bad("not base64!", key);
  bad.update(data());
  auto result = bad.finish(data());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), UpdateErrorKind::BadBase64);
}

TEST(Base64Test, DecodesCanonicalPaddedTextOnly) {
  struct Case {
    std::string_view text;
    // Empty text decodes successfully to an empty string, so failure needs nullopt to stand apart
    // from "".
    std::optional<std::string_view> decoded;
    std::string_view message;
  };
  // Leftover bits in the last symbol must be zero. In "QR==" R is 17, binary 010001, and its low
  // four bits are not zero; "QQ==" ends in 16, 010000, and passes. A lone symbol carries 6 bits,
  // too few for a byte, so it is a length error whatever the padding. "-" and "_" of the URL-safe
  // alphabet are refused.
  const Case cases[] = {
      {"", "", ""},
      {"QUJD", "ABC", ""},
      {"QUI=", "AB", ""},
      {"QQ==", "A", ""},
      {"+/+/", "\xfb\xff\xbf", ""},
      {"QUI", std::nullopt, "Invalid padding"},
      {"QUI==", std::nullopt, "Invalid padding"},
      {"QUJD====", std::nullopt, "Invalid padding"},
      {"Q", std::nullopt, "Invalid input length."},
      {"Q===", std::nullopt, "Invalid input length."},
      {"QU!D", std::nullopt, "Invalid symbol 33, offset 2."},
      {"QU=D", std::nullopt, "Invalid symbol 61, offset 2."},
      {"QU JD", std::nullopt, "Invalid symbol 32, offset 2."},
      {"QUJD\n", std::nullopt, "Invalid symbol 10, offset 4."},
      {"QU-_", std::nullopt, "Invalid symbol 45, offset 2."},
      {"QR==", std::nullopt, "Invalid last symbol 82, offset 1."},
      {"QUJ=", std::nullopt, "Invalid last symbol 74, offset 2."},
  };
  for (const auto& c : cases) {
    auto result = decode_base64(c.text);
    if (c.decoded) {
      ASSERT_TRUE(result) << c.text << ": " << result.error();
      EXPECT_EQ(*result, *c.decoded) << c.text;
    } else {
      ASSERT_FALSE(result) << c.text;
      EXPECT_EQ(result.error(), c.message) << c.text;
    }
  }
}

// libsodium alone reads some of these as symbols of the alphabet.
TEST(Base64Test, RefusesEveryByteAboveAscii) {
  // The counter is an int because an unsigned char would wrap from 0xff to 0 and the loop would
  // not end.
  for (int byte = 0x80; byte <= 0xff; ++byte) {
    const std::string text = std::string("QU") + static_cast<char>(byte) + "D";
    auto result = decode_base64(text);
    ASSERT_FALSE(result) << "byte " << byte;
    // The byte is reported as unsigned: 0x80 gives "Invalid symbol 128", not a negative number,
    // even where char is signed.
    EXPECT_EQ(result.error(), "Invalid symbol " + std::to_string(byte) + ", offset 2.");
  }
}

}  // namespace
}  // namespace halverd::update
