/*
 * Runs UrlPattern against the web-platform-tests data and against hand-written cases. For the
 * data, one JSON case at a time becomes a pattern through construct(), has its component strings
 * compared, and is then given the case's inputs through both test() and exec(), which must agree
 * with the expected match. The small accessors near the top let those comparisons loop over
 * component names instead of repeating themselves per member. The hand-written tests build their
 * patterns directly and pin down constructor-string splitting, access patterns, error reporting,
 * regular-expression groups and very large or deeply nested input. Cases share no mutable state,
 * so their order does not matter.
 */
#include "support/urlpattern.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "wpt_data.h"

namespace halverd::support {
namespace {

using halverd::testing::wpt_cases;

// The loops below use these both as JSON keys and as selectors for the accessors. A name added
// here needs a branch in init_component, pattern_component and result_component, because each of
// them answers with the hash for a name it does not test for, and an entry in kEarlier.
constexpr const char* kComponents[] = {"protocol", "username", "password", "hostname",
                                       "port",     "pathname", "search",   "hash"};

// Keeps "absent" apart from "empty": a key missing from the object leaves its member as nullopt,
// while a key holding "" sets an empty string. The expected results depend on that difference, so
// a missing key must not be defaulted to "".
UrlPatternInit init_from_json(const Json& object) {
  UrlPatternInit init;
  const auto take = [&](const char* key, std::optional<std::string>& slot) {
    if (object.contains(key)) slot = object[key].get<std::string>();
  };
  take("protocol", init.protocol);
  take("username", init.username);
  take("password", init.password);
  take("hostname", init.hostname);
  take("port", init.port);
  take("pathname", init.pathname);
  take("search", init.search);
  take("hash", init.hash);
  take("baseURL", init.base_url);
  return init;
}

// Returns a reference into init, so the init must outlive the result. Hash is the fallback for any
// name without a branch of its own.
const std::optional<std::string>& init_component(const UrlPatternInit& init,
                                                 std::string_view name) {
  if (name == "protocol") return init.protocol;
  if (name == "username") return init.username;
  if (name == "password") return init.password;
  if (name == "hostname") return init.hostname;
  if (name == "port") return init.port;
  if (name == "pathname") return init.pathname;
  if (name == "search") return init.search;
  return init.hash;
}

const std::string& pattern_component(const UrlPattern& pattern, std::string_view name) {
  if (name == "protocol") return pattern.protocol();
  if (name == "username") return pattern.username();
  if (name == "password") return pattern.password();
  if (name == "hostname") return pattern.hostname();
  if (name == "port") return pattern.port();
  if (name == "pathname") return pattern.pathname();
  if (name == "search") return pattern.search();
  return pattern.hash();
}

const UrlPatternComponentResult& result_component(const UrlPatternResult& result,
                                                  std::string_view name) {
  if (name == "protocol") return result.protocol;
  if (name == "username") return result.username;
  if (name == "password") return result.password;
  if (name == "hostname") return result.hostname;
  if (name == "port") return result.port;
  if (name == "pathname") return result.pathname;
  if (name == "search") return result.search;
  return result.hash;
}

// What a page's URL object shows for a component, without its separator.
std::string url_component(const Url& url, std::string_view name) {
  // Has no branches for username and password, which would fall through to the fragment;
  // default_expected filters both out before calling. A missing port, query or fragment becomes
  // "", the form in which a pattern shows an empty component.
  if (name == "protocol") return std::string(url.scheme());
  if (name == "hostname") return std::string(url.host());
  if (name == "port") return url.port() ? std::to_string(*url.port()) : "";
  if (name == "pathname") return std::string(url.pathname());
  if (name == "search") return std::string(url.query().value_or(""));
  return std::string(url.fragment().value_or(""));
}

// new URLPattern(...args), with WebIDL's overload resolution for the shapes the data uses.
Result<UrlPattern> construct(const Json& args) {
  // No arguments at all means an empty init, not an empty constructor string, which would be
  // parsed as a URL pattern and needs a protocol or a base.
  if (args.empty()) return UrlPattern::create(UrlPatternInit{});
  UrlPatternOptions options;
  // The type of the first argument picks the overload. After an object, the second argument can
  // only be options; after a string, it is options if it is an object and a base URL otherwise.
  if (args[0].is_object()) {
    // (init, options) is the only overload an init may take without a base URL.
    if (args.size() > 1 && args[1].is_string()) {
      return fail("a base URL cannot be given with a URLPatternInit");
    }
    if (args.size() > 1) options.ignore_case = args[1].value("ignoreCase", false);
    return UrlPattern::create(init_from_json(args[0]), options);
  }
  const std::string input = args[0];
  if (args.size() == 1) return UrlPattern::create(input);
  if (args[1].is_object()) {
    // (input, options); a third argument selects (input, baseURL, options), whose options
    // cannot come from a string.
    if (args.size() > 2) return fail("options must be a dictionary");
    options.ignore_case = args[1].value("ignoreCase", false);
    return UrlPattern::create(input, std::nullopt, options);
  }
  // Reached only with a string input and a second argument that is not an object, so that argument
  // is read as the base URL and the options, if given, move to third place.
  const std::string base = args[1];
  if (args.size() > 2) options.ignore_case = args[2].value("ignoreCase", false);
  return UrlPattern::create(input, base, options);
}

// Owns the base string as well as the input, since test() and exec() are handed only a view of the
// base.
struct Call {
  UrlPatternInput input;
  std::optional<std::string> base;
};

// With no inputs the call still gets an argument, an empty UrlPatternInit, which is why
// check_urlpattern_case expects at least one recorded input.
Call call_arguments(const Json& inputs) {
  Call call{UrlPatternInit{}, std::nullopt};
  if (inputs.empty()) return call;
  if (inputs[0].is_object()) {
    call.input = init_from_json(inputs[0]);
  } else {
    call.input = inputs[0].get<std::string>();
  }
  if (inputs.size() > 1) call.base = inputs[1].get<std::string>();
  return call;
}

// The pattern string a component should show when the data leaves it out (the rules of the
// web-platform-tests runner).
std::string default_expected(const Json& test, std::string_view component) {
  // The rules apply in order and the first that fits wins: listed as exactly empty gives "", a
  // non-empty value in the init gives that value, an earlier component in the init gives "*", a
  // base URL gives its own component, and anything else gives "*".
  const Json& pattern = test["pattern"];
  std::set<std::string> exactly_empty;
  if (test.contains("exactly_empty_components")) {
    for (const auto& c : test["exactly_empty_components"]) exactly_empty.insert(c);
  }
  // The base comes either from the init's baseURL or from a string second argument. If neither is
  // there, or parsing yields no URL, base stays empty and the last rule answers "*".
  std::optional<Url> base;
  if (!pattern.empty() && pattern[0].is_object() && pattern[0].contains("baseURL")) {
    base = Url::parse(pattern[0]["baseURL"].get<std::string>());
  } else if (pattern.size() > 1 && pattern[1].is_string()) {
    base = Url::parse(pattern[1].get<std::string>());
  }
  static const std::map<std::string, std::vector<std::string>, std::less<>> kEarlier = {
      {"protocol", {}},
      {"hostname", {"protocol"}},
      {"port", {"protocol", "hostname"}},
      {"username", {}},
      {"password", {}},
      {"pathname", {"protocol", "hostname", "port"}},
      {"search", {"protocol", "hostname", "port", "pathname"}},
      {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
  };
  const std::string name(component);
  if (exactly_empty.count(name)) return "";
  // An own value of "" does not end the search here: it falls through to the inheritance rules,
  // and only exactly_empty_components makes "" the expected string.
  if (!pattern.empty() && pattern[0].is_object() && pattern[0].contains(name) &&
      !pattern[0][name].get<std::string>().empty()) {
    return pattern[0][name];
  }
  if (!pattern.empty() && pattern[0].is_object()) {
    // The lookup is dereferenced unchecked, which holds because every entry of kComponents is a
    // key of the map. Presence alone counts in the loop, so an earlier component set to "" also
    // blocks inheritance.
    for (const std::string& earlier : kEarlier.find(name)->second) {
      if (pattern[0].contains(earlier)) return "*";
    }
  }
  // User name and password are never taken from a base URL, so they stay "*" even when the base
  // carries them.
  if (base && name != "username" && name != "password") return url_component(*base, name);
  return "*";
}

// urlpatterntestdata.json in one test; a failure names its case.
void check_urlpattern_case(const Json& test) {
  // The trace is attached to every failure until this function returns, so the assertions below
  // need not repeat which case they belong to.
  SCOPED_TRACE("pattern: " + test["pattern"].dump() +
               " inputs: " + test.value("inputs", Json()).dump());

  auto pattern = construct(test["pattern"]);
  // A case without expected_obj compares null with "error" and goes on to the checks for a
  // constructed pattern. When an error is expected there is no pattern to look into, hence the
  // return.
  if (test.value("expected_obj", Json()) == "error") {
    EXPECT_FALSE(pattern.ok()) << "constructed a pattern";
    return;
  }
  // ASSERT leaves only this function, not the test that loops over the data, so one failing case
  // does not hide the ones after it.
  ASSERT_TRUE(pattern.ok()) << pattern.error().message;

  const Json expected_obj = test.value("expected_obj", Json::object());
  for (const char* component : kComponents) {
    const std::string expected = expected_obj.contains(component)
                                     ? expected_obj[component].get<std::string>()
                                     : default_expected(test, component);
    EXPECT_EQ(pattern_component(*pattern, component), expected) << "component " << component;
  }

  const Call call = call_arguments(test.value("inputs", Json::array()));
  // The view points into call.base, so call has to stay alive until both test() and exec() have
  // run.
  const std::optional<std::string_view> base =
      call.base ? std::optional<std::string_view>(*call.base) : std::nullopt;
  const Json& expected_match = test["expected_match"];
  const auto tested = pattern->test(call.input, base);
  const auto executed = pattern->exec(call.input, base);
  // "error" means the call itself must fail, which is different from no match. After this branch
  // an object means a match and anything else means none.
  if (expected_match == "error") {
    EXPECT_FALSE(tested.ok());
    EXPECT_FALSE(executed.ok());
    return;
  }
  ASSERT_TRUE(tested.ok()) << tested.error().message;
  ASSERT_TRUE(executed.ok()) << executed.error().message;
  // test() and exec() have to tell the same story: true goes with a result, false with a
  // successful call that holds no result.
  EXPECT_EQ(*tested, expected_match.is_object());
  if (!expected_match.is_object()) {
    EXPECT_FALSE(executed->has_value());
    return;
  }
  ASSERT_TRUE(executed->has_value());
  const UrlPatternResult& result = **executed;

  // The inputs a match reports are normally those passed in; a case lists its own only where they
  // differ.
  const Json expected_inputs = expected_match.contains("inputs")
                                   ? expected_match["inputs"]
                                   : test.value("inputs", Json::array());
  // For an empty input list, max(0, 1) expects one recorded input, the default init from
  // call_arguments. The loop below then runs zero times and leaves its contents unchecked.
  ASSERT_EQ(result.inputs.size(), std::max<std::size_t>(expected_inputs.size(), 1));
  for (std::size_t i = 0; i < expected_inputs.size(); ++i) {
    if (expected_inputs[i].is_string()) {
      // Checked with ASSERT because std::get on the wrong alternative throws. The same goes for
      // the init branch below.
      ASSERT_TRUE(std::holds_alternative<std::string>(result.inputs[i]));
      EXPECT_EQ(std::get<std::string>(result.inputs[i]), expected_inputs[i]);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<UrlPatternInit>(result.inputs[i]));
    const UrlPatternInit expected_init = init_from_json(expected_inputs[i]);
    // Optionals are compared whole, so an absent component and an empty one count as different.
    // The base URL is not among kComponents and is not compared.
    for (const char* component : kComponents) {
      EXPECT_EQ(init_component(std::get<UrlPatternInit>(result.inputs[i]), component),
                init_component(expected_init, component));
    }
  }

  std::set<std::string> exactly_empty;
  if (test.contains("exactly_empty_components")) {
    for (const auto& c : test["exactly_empty_components"]) exactly_empty.insert(c);
  }
  // A component missing from expected_match must have matched the empty string. Its pattern is
  // then normally "*", whose wildcard captures "" as group "0"; an exactly empty component has no
  // wildcard and so no groups.
  for (const char* component : kComponents) {
    std::string expected_input;
    std::map<std::string, std::optional<std::string>> expected_groups;
    if (expected_match.contains(component)) {
      expected_input = expected_match[component]["input"];
      for (const auto& [name, value] : expected_match[component]["groups"].items()) {
        // JSON null stands for a group that took no part in the match, kept as nullopt so that it
        // cannot pass for a group that captured "".
        expected_groups[name] =
            value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>());
      }
    } else if (!exactly_empty.count(component)) {
      expected_groups["0"] = "";
    }
    const UrlPatternComponentResult& actual = result_component(result, component);
    EXPECT_EQ(actual.input, expected_input) << "component " << component;
    // Copying into a map drops the order of the groups, which the JSON object does not fix either.
    // ExecReturnsNamedAndNumberedGroups checks the order.
    const std::map<std::string, std::optional<std::string>> actual_groups(actual.groups.begin(),
                                                                          actual.groups.end());
    EXPECT_EQ(actual_groups, expected_groups) << "component " << component;
  }
}

TEST(UrlPatternTestData, MatchesAsBrowsersDo) {
  for (const Json& test : wpt_cases("urlpatterntestdata.json")) check_urlpattern_case(test);
}

}  // namespace
}  // namespace halverd::support

namespace halverd::support {
namespace {

// The access check's recipe: parse the constructor string, widen empty or absent search and
// hash, and an empty, absent or "/" pathname, to "*", then compile.
UrlPattern access_pattern(std::string_view source) {
  auto init = parse_url_pattern_constructor_string(source);
  EXPECT_TRUE(init.ok()) << source;
  // Both tests are needed because the parser reports a left-out component as either nullopt or "",
  // depending on what follows it. Left as "", search would match only URLs without a query.
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  auto pattern = UrlPattern::create(*init);
  EXPECT_TRUE(pattern.ok()) << source;
  return std::move(*pattern);
}

TEST(UrlPattern, ConstructorStringSplitsIntoComponents) {
  auto init = parse_url_pattern_constructor_string("https://127.0.0.1:47443");
  ASSERT_TRUE(init.ok());
  EXPECT_EQ(init->protocol, "https");
  EXPECT_EQ(init->hostname, "127.0.0.1");
  EXPECT_EQ(init->port, "47443");
  // Nothing follows the port, so the later components are absent rather than empty. In the next
  // string the port is skipped but a path follows, and it comes out as "".
  EXPECT_EQ(init->pathname, std::nullopt);
  EXPECT_EQ(init->search, std::nullopt);

  init = parse_url_pattern_constructor_string("https://*.example.com/app/:page?x=1#top");
  ASSERT_TRUE(init.ok());
  EXPECT_EQ(init->hostname, "*.example.com");
  EXPECT_EQ(init->port, "");
  // "?" after a name or a wildcard is a modifier, not the start of the search.
  EXPECT_EQ(init->pathname, "/app/:page?x=1");
  EXPECT_EQ(init->search, "");

  // Here "?" follows plain text, so it does start the search, and "#" then starts the hash.
  init = parse_url_pattern_constructor_string("https://*.example.com/app/index.html?x=1#top");
  ASSERT_TRUE(init.ok());
  EXPECT_EQ(init->pathname, "/app/index.html");
  EXPECT_EQ(init->search, "x=1");
  EXPECT_EQ(init->hash, "top");
}

TEST(UrlPattern, AccessPolicyPatternsCoverTheirOriginOnly) {
  const UrlPattern dashboard = access_pattern("https://127.0.0.1:47443");
  const UrlPattern dashboard_all = access_pattern("https://127.0.0.1:47443/*");
  const UrlPattern parent = access_pattern("https://127.0.0.2:47443/*");
  struct Case {
    const char* url;
    bool dashboard;
    bool parent;
  };
  // The rows vary the parts of a URL: another scheme, port or host fails, while path, query,
  // fragment, a missing final slash and a user name make no difference. The user name passes
  // because the pattern leaves that component open.
  for (const Case& c : {Case{"https://127.0.0.1:47443/", true, false},
                        Case{"https://127.0.0.1:47443/x/y", true, false},
                        Case{"https://127.0.0.1:47443/x?y#z", true, false},
                        Case{"https://127.0.0.1:47443", true, false},
                        Case{"https://127.0.0.2:47443/login", false, true},
                        Case{"http://127.0.0.1:47443/", false, false},
                        Case{"https://127.0.0.1:47444/", false, false},
                        Case{"https://127.0.0.4:47443/", false, false},
                        Case{"https://user@127.0.0.1:47443/", true, false},
                        Case{"cairn://localhost/", false, false}}) {
    const auto url = Url::parse(c.url);
    ASSERT_TRUE(url.has_value()) << c.url;
    // Given a parsed Url, test() returns a plain bool, as nothing is left to fail. The string form
    // further down returns a Result and has to be dereferenced.
    EXPECT_EQ(dashboard.test(*url), c.dashboard) << c.url;
    EXPECT_EQ(dashboard_all.test(*url), c.dashboard) << c.url;
    EXPECT_EQ(parent.test(*url), c.parent) << c.url;
    // The string form goes through the same parser.
    EXPECT_EQ(*dashboard.test(std::string(c.url)), c.dashboard) << c.url;
  }
}

TEST(UrlPattern, ExecReturnsNamedAndNumberedGroups) {
  auto pattern = UrlPattern::create("https://:sub.example.com/users/:id(\\d+)/*");
  ASSERT_TRUE(pattern.ok()) << pattern.error().message;
  EXPECT_TRUE(pattern->has_regexp_groups());
  auto result = pattern->exec(std::string("https://api.example.com/users/42/posts/7"));
  ASSERT_TRUE(result.ok());
  ASSERT_TRUE(result->has_value());
  using Groups = std::vector<std::pair<std::string, std::optional<std::string>>>;
  EXPECT_EQ((*result)->hostname.groups, (Groups{{"sub", "api"}}));
  // Groups come in pattern order. Only unnamed groups are numbered, from 0 within each component,
  // so the wildcard is "0" although it stands after id.
  EXPECT_EQ((*result)->pathname.groups, (Groups{{"id", "42"}, {"0", "posts/7"}}));
  EXPECT_FALSE(*pattern->test(std::string("https://api.example.com/users/x/posts")));
}

TEST(UrlPattern, IgnoreCaseAppliesToPathSearchAndHash) {
  auto pattern = UrlPattern::create("https://example.com/Foo?Q#H", std::nullopt, {true});
  ASSERT_TRUE(pattern.ok());
  // The upper-case host matches because URL parsing lower-cases it, not because of ignoreCase;
  // path, search and hash are what the option changes.
  EXPECT_TRUE(*pattern->test(std::string("https://EXAMPLE.com/foo?q#h")));
  auto strict = UrlPattern::create("https://example.com/Foo");
  ASSERT_TRUE(strict.ok());
  EXPECT_FALSE(*strict->test(std::string("https://example.com/foo")));
}

TEST(UrlPattern, ErrorsAreValues) {
  EXPECT_FALSE(UrlPattern::create("/relative/*").ok());  // no protocol, no base
  EXPECT_TRUE(UrlPattern::create("/relative/*", "https://a.example").ok());
  EXPECT_FALSE(UrlPattern::create("https://example.com/:id(\\m)").ok());  // invalid escape
  EXPECT_FALSE(UrlPattern::create("https://example.com/:a/:a").ok());     // duplicate name
  EXPECT_FALSE(UrlPattern::create("https://exa mple.com/").ok());
  EXPECT_FALSE(UrlPattern::create(UrlPatternInit{.port = "99999"}).ok());
  auto pattern = UrlPattern::create("https://example.com/*");
  ASSERT_TRUE(pattern.ok());
  // An init carries its own base URL, so passing a second one is an error even though the path
  // would match.
  EXPECT_FALSE(pattern->test(UrlPatternInit{.pathname = "/x"}, "https://example.com").ok());
  // Input that is no URL is no match, not an error.
  EXPECT_FALSE(*pattern->test(std::string("not a url")));
  // A bad port is judged by where it stands: in a pattern, as with "99999" above, it is an error,
  // but in the input it only means no match.
  EXPECT_FALSE(*pattern->test(UrlPatternInit{.port = "http"}));
}

TEST(UrlPattern, RunawayBacktrackingEndsAsNoMatch) {
  // Exponential for a backtracking engine; the match limit stops it.
  auto pattern = UrlPattern::create(UrlPatternInit{.pathname = "/((?:a|aa)+)+c"});
  ASSERT_TRUE(pattern.ok()) << pattern.error().message;
  EXPECT_FALSE(*pattern->test(UrlPatternInit{.pathname = "/" + std::string(60, 'a')}));
  // The short input shows that the pattern itself can match, so the false above is not due to a
  // pattern that never does.
  EXPECT_TRUE(*pattern->test(UrlPatternInit{.pathname = "/aaac"}));
}

// Regular-expression groups give ECMAScript's answers where PCRE2's own differ.
struct RegexpCase {
  UrlPatternInit pattern;
  bool ignore_case;
  UrlPatternInit input;
  bool matches;
};

class UrlPatternRegexpGroups : public ::testing::TestWithParam<RegexpCase> {};

TEST_P(UrlPatternRegexpGroups, MatchAsEcmascriptDoes) {
  const RegexpCase& c = GetParam();
  auto pattern = UrlPattern::create(c.pattern, {c.ignore_case});
  ASSERT_TRUE(pattern.ok()) << pattern.error().message;
  const auto tested = pattern->test(c.input);
  ASSERT_TRUE(tested.ok());
  EXPECT_EQ(*tested, c.matches);
}

// In "((?:(?<n>a)|b)+\k<n>)", each iteration clears n. On "ab" the b iteration leaves n unset, the
// reference matches nothing, and the whole matches. On "aba", stopping after b leaves an "a" over,
// and taking it sets n to "a" with no text left for the reference, so there is no match.
INSTANTIATE_TEST_SUITE_P(
    IssueRows, UrlPatternRegexpGroups,
    ::testing::Values(
        RegexpCase{{.hash = "(.*(?<=a+)b)"}, false, {.hash = "aab"}, true},
        RegexpCase{{.pathname = "(\\p{Ll})"}, true, {.pathname = "S"}, true},
        RegexpCase{{.pathname = "((?:(?<n>b))?\\k<n>{2})"}, false, {.pathname = ""}, true},
        RegexpCase{{.pathname = "((?:(?<n>a)|b)+\\k<n>)"}, false, {.pathname = "ab"}, true},
        RegexpCase{{.pathname = "((?:(?<n>a)|b)+\\k<n>)"}, false, {.pathname = "aba"}, false},
        RegexpCase{{.pathname = "((?<n>a*)+\\k<n>)"}, false, {.pathname = "a"}, false}));

TEST(UrlPattern, RegexpThatCannotMatchExactlyIsAPatternError) {
  // ECMAScript matches a lookbehind from right to left, so \k<x> is read before x has captured
  // anything. The translation refuses this instead of giving a different answer.
  auto pattern = UrlPattern::create(UrlPatternInit{.pathname = "/(.*(?<=(?<x>a)\\k<x>)b)"});
  ASSERT_FALSE(pattern.ok());
  EXPECT_NE(pattern.error().message.find("not supported"), std::string::npos)
      << pattern.error().message;
}

TEST(UrlPattern, PropertyEscapesAreEcmascripts) {
  auto letter = UrlPattern::create(UrlPatternInit{.hash = "(\\p{Letter})"});
  ASSERT_TRUE(letter.ok()) << letter.error().message;
  EXPECT_TRUE(*letter->test(UrlPatternInit{.hash = "a"}));
  EXPECT_FALSE(*letter->test(UrlPatternInit{.hash = "1"}));
  auto user = UrlPattern::create("https://example.com/user/(\\p{Letter}+)");
  ASSERT_TRUE(user.ok()) << user.error().message;
  EXPECT_TRUE(*user->test(std::string("https://example.com/user/alice")));
  EXPECT_FALSE(*user->test(std::string("https://example.com/user/4")));
  // A typo is a pattern error, not a class that matches something else.
  EXPECT_FALSE(UrlPattern::create(UrlPatternInit{.pathname = "/(\\p{latin})"}).ok());
  // Under ignoreCase the upper-case property also accepts lower-case letters, so sixteen of them
  // match.
  auto upper = UrlPattern::create(UrlPatternInit{.pathname = "/((?:\\p{Lu}){16})"}, {true});
  ASSERT_TRUE(upper.ok()) << upper.error().message;
  EXPECT_TRUE(*upper->test(UrlPatternInit{.pathname = "/abcdefghijklmnop"}));
}

// Groups and bracketed classes nest independently, so each gets its own 5000 levels. Both must
// come back as an error value before recursion can exhaust the stack.
TEST(UrlPattern, DeepNestingIsAnErrorNotACrash) {
  std::string nested;
  for (int i = 0; i < 5000; ++i) nested += "(?:";
  nested += "a";
  for (int i = 0; i < 5000; ++i) nested += ")";
  EXPECT_FALSE(UrlPattern::create(UrlPatternInit{.pathname = "/(" + nested + ")"}).ok());
  std::string classes(5000, '[');
  classes += std::string(5000, ']');
  EXPECT_FALSE(UrlPattern::create(UrlPatternInit{.pathname = "/(" + classes + ")"}).ok());
}

}  // namespace
}  // namespace halverd::support

namespace halverd::support {
namespace {

// Inputs with many groups, names or ".." segments once took time quadratic in their length.
TEST(UrlPattern, LargeInputsStayLinear) {
  // Beyond the size limit the pattern has to be refused with a message saying so; the 2000 names
  // below stay within it and must work in full.
  std::string names;
  for (int i = 0; i < 20000; ++i) names += "/:n" + std::to_string(i);
  auto too_many = UrlPattern::create(UrlPatternInit{.pathname = names});
  ASSERT_FALSE(too_many.ok());
  EXPECT_NE(too_many.error().message.find("too large"), std::string::npos);

  names.clear();
  std::string path;
  for (int i = 0; i < 2000; ++i) {
    names += "/:n" + std::to_string(i);
    path += "/" + std::to_string(i);
  }
  auto many = UrlPattern::create(UrlPatternInit{.pathname = names});
  ASSERT_TRUE(many.ok()) << many.error().message;
  auto result = many->exec(UrlPatternInit{.pathname = path});
  ASSERT_TRUE(result.ok() && result->has_value());
  // The last group shows that names and values stay paired through the whole list: the path ends
  // in "/1999", which belongs to n1999.
  EXPECT_EQ((*result)->pathname.groups.back(),
            (std::pair<std::string, std::optional<std::string>>{"n1999", "1999"}));

  // Many references to one name stress name lookup, not the number of groups. Only construction is
  // checked.
  std::string refs = "(?<g>a)";
  for (int i = 0; i < 20000; ++i) refs += "\\k<g>";
  EXPECT_TRUE(UrlPattern::create(UrlPatternInit{.pathname = "/(" + refs + ")"}).ok());

  std::string dots = "file:///";
  for (int i = 0; i < 20000; ++i) dots += "x/";
  for (int i = 0; i < 20000; ++i) dots += "y/../";
  const auto url = Url::parse(dots);
  ASSERT_TRUE(url.has_value());
  // Every "y/../" cancels itself out, leaving the leading slash and 20000 times "x/": 1 + 40000 =
  // 40001 characters.
  EXPECT_EQ(url->pathname().size(), 2u * 20000 + 1);
}

}  // namespace
}  // namespace halverd::support
