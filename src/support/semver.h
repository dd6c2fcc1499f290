#pragma once

// Semantic Versioning 2.0.0 (https://semver.org): parsing, rendering and precedence.
//
// Two orderings are offered. compare_precedence() is the standard's precedence, which ignores
// build metadata. compare() adds a final tie-break on build metadata that the standard does not
// have, so that a rebuilt release (1.0.0+2 after 1.0.0+1) counts as newer; it is the ordering of
// the updater's default rule.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace halverd::support {

class Version {
 public:
  Version() = default;
  Version(std::uint64_t major, std::uint64_t minor, std::uint64_t patch,
          std::string pre_release = {}, std::string build = {});

  // A complete MAJOR.MINOR.PATCH with optional "-" pre-release and "+" build metadata; nothing
  // else (no leading "v", no surrounding spaces). The error is a one-sentence description.
  static Result<Version> parse(std::string_view text);

  std::uint64_t major() const { return major_; }
  std::uint64_t minor() const { return minor_; }
  std::uint64_t patch() const { return patch_; }
  // Dot-separated identifiers, without the leading "-" / "+"; empty when absent.
  const std::string& pre_release() const { return pre_release_; }
  const std::string& build() const { return build_; }

  // MAJOR.MINOR.PATCH, then "-pre" and "+build" when present.
  std::string to_string() const;

  // Field-wise identity: equal numbers and identical pre-release and build texts.
  bool operator==(const Version&) const = default;

 private:
  std::uint64_t major_ = 0;
  std::uint64_t minor_ = 0;
  std::uint64_t patch_ = 0;
  std::string pre_release_;
  std::string build_;
};

// Semantic Versioning precedence (section 11): build metadata is ignored.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

// Precedence, then build metadata: none ranks below some; otherwise "."-separated segments
// one by one, numeric ones by value (leading zeros ignored) and below non-numeric ones,
// non-numeric ones in ASCII order, a prefix below the longer list.
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace halverd::support
