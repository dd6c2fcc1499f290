#include "support/urlpattern.h"

#include "support/url_parser.h"
#include "support/urlpattern_canonicalize.h"
#include "support/urlpattern_component.h"
#include "support/urlpattern_constructor_string.h"

namespace halverd::support {

using urlpattern::Component;

struct UrlPattern::Components {
  Component protocol;
  Component username;
  Component password;
  Component hostname;
  Component port;
  Component pathname;
  Component search;
  Component hash;
};

struct UrlPattern::ComponentInputs {
  std::string protocol;
  std::string username;
  std::string password;
  std::string hostname;
  std::string port;
  std::string pathname;
  std::string search;
  std::string hash;
};

namespace {

// Hostname pattern is an IPv6 address.
bool hostname_pattern_is_ipv6_address(std::string_view input) {
  // 1. If input's code point length is less than 2, then return false.
  if (input.size() < 2) return false;
  // 2. Let input code points be input interpreted as a list of code points.
  // 3. If input code points[0] is U+005B ([), then return true.
  if (input[0] == '[') return true;
  // 4. If input code points[0] is U+007B ({) and input code points[1] is U+005B ([), then
  // return true.
  if (input[0] == '{' && input[1] == '[') return true;
  // 5. If input code points[0] is U+005C (\) and input code points[1] is U+005B ([), then
  // return true.
  if (input[0] == '\\' && input[1] == '[') return true;
  // 6. Return false.
  return false;
}

// Create a component match result.
UrlPatternComponentResult component_match_result(const Component& component, std::string input,
                                                 urlpattern::GroupValues values) {
  // 1. Let result be a new URLPatternComponentResult.
  UrlPatternComponentResult result;
  // 2. Set result["input"] to input.
  result.input = std::move(input);
  // 3.-6. Set result["groups"] to each group name with the value it captured.
  const auto& names = component.group_names();
  for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
    result.groups.emplace_back(names[i], std::move(values[i]));
  }
  // 7. Return result.
  return result;
}

std::string port_string(const Url& url) {
  return url.port() ? std::to_string(*url.port()) : std::string();
}

}  // namespace

Result<UrlPatternInit> parse_url_pattern_constructor_string(std::string_view input) {
  return urlpattern::parse_constructor_string(input);
}

Result<UrlPattern> UrlPattern::create(std::string_view constructor_string,
                                      std::optional<std::string_view> base, Options options) {
  // 2.1. Set init to the result of running parse a constructor string given input.
  auto init = urlpattern::parse_constructor_string(constructor_string);
  if (!init) return fail(std::move(init.error().message));
  // 2.2. If baseURL is null and init["protocol"] does not exist, then throw a TypeError.
  if (!base && !init->protocol) {
    return fail("invalid URL pattern: a relative pattern needs a base URL");
  }
  // 2.3. If baseURL is not null, set init["baseURL"] to baseURL.
  if (base) init->base_url = std::string(*base);
  return create(*init, options);
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init, Options options) {
  using namespace urlpattern;
  // 4. Let processedInit be the result of process a URLPatternInit given init, "pattern", null,
  // null, null, null, null, null, null, and null.
  auto processed = process_url_pattern_init(init, InitType::Pattern);
  if (!processed) return fail(std::move(processed.error().message));
  // 5. For each componentName of « "protocol", "username", "password", "hostname", "port",
  // "pathname", "search", "hash" »: if processedInit[componentName] does not exist, then set
  // processedInit[componentName] to "*".
  for (auto* slot :
       {&processed->protocol, &processed->username, &processed->password, &processed->hostname,
        &processed->port, &processed->pathname, &processed->search, &processed->hash}) {
    if (!*slot) *slot = "*";
  }
  // 6. If processedInit["protocol"] is a special scheme and processedInit["port"] is a string
  // which represents its corresponding default port in radix-10 using ASCII digits then set
  // processedInit["port"] to the empty string.
  if (const auto port = url::default_port(*processed->protocol);
      port && url::is_special_scheme(*processed->protocol) &&
      *processed->port == std::to_string(*port)) {
    processed->port = "";
  }
  // 7. Let urlPattern be a new URL pattern.
  auto components = std::make_shared<Components>();
  const auto compile = [](Component& slot, const std::string& input, EncodingCallback callback,
                          const PatternOptions& options) -> Result<void> {
    auto component = Component::compile(input, callback, options);
    if (!component) return fail(std::move(component.error().message));
    slot = std::move(*component);
    return {};
  };
  // 8. Set urlPattern's protocol component to the result of compiling a component given
  // processedInit["protocol"], canonicalize a protocol, and default options.
  if (auto r = compile(components->protocol, *processed->protocol, canonicalize_protocol,
                       default_options());
      !r) {
    return fail(std::move(r.error().message));
  }
  // 9. Set urlPattern's username component to the result of compiling a component given
  // processedInit["username"], canonicalize a username, and default options.
  if (auto r = compile(components->username, *processed->username, canonicalize_username,
                       default_options());
      !r) {
    return fail(std::move(r.error().message));
  }
  // 10. Set urlPattern's password component to the result of compiling a component given
  // processedInit["password"], canonicalize a password, and default options.
  if (auto r = compile(components->password, *processed->password, canonicalize_password,
                       default_options());
      !r) {
    return fail(std::move(r.error().message));
  }
  // 11. If the result running hostname pattern is an IPv6 address given
  // processedInit["hostname"] is true, then set urlPattern's hostname component to the result of
  // compiling a component given processedInit["hostname"], canonicalize an IPv6 hostname, and
  // hostname options.
  // 12. Otherwise, set urlPattern's hostname component to the result of compiling a component
  // given processedInit["hostname"], canonicalize a hostname, and hostname options.
  if (auto r = compile(components->hostname, *processed->hostname,
                       hostname_pattern_is_ipv6_address(*processed->hostname)
                           ? canonicalize_ipv6_hostname
                           : canonicalize_hostname,
                       hostname_options());
      !r) {
    return fail(std::move(r.error().message));
  }
  // 13. Set urlPattern's port component to the result of compiling a component given
  // processedInit["port"], canonicalize a port, and default options.
  if (auto r = compile(components->port, *processed->port,
                       static_cast<EncodingCallback>(canonicalize_port), default_options());
      !r) {
    return fail(std::move(r.error().message));
  }
  // 14. Let compileOptions be a copy of the default options with the ignore case property set
  // to options["ignoreCase"].
  PatternOptions compile_options = default_options();
  compile_options.ignore_case = options.ignore_case;
  // 15. If the result of running protocol component matches a special scheme given
  // urlPattern's protocol component is true, then: let pathCompileOptions be copy of the
  // pathname options with the ignore case property set to options["ignoreCase"]; set
  // urlPattern's pathname component to the result of compiling a component given
  // processedInit["pathname"], canonicalize a pathname, and pathCompileOptions.
  // 16. Otherwise set urlPattern's pathname component to the result of compiling a component
  // given processedInit["pathname"], canonicalize an opaque pathname, and compileOptions.
  if (components->protocol.matches_special_scheme()) {
    PatternOptions path_compile_options = pathname_options();
    path_compile_options.ignore_case = options.ignore_case;
    if (auto r = compile(components->pathname, *processed->pathname, canonicalize_pathname,
                         path_compile_options);
        !r) {
      return fail(std::move(r.error().message));
    }
  } else if (auto r = compile(components->pathname, *processed->pathname,
                              canonicalize_opaque_pathname, compile_options);
             !r) {
    return fail(std::move(r.error().message));
  }
  // 17. Set urlPattern's search component to the result of compiling a component given
  // processedInit["search"], canonicalize a search, and compileOptions.
  if (auto r =
          compile(components->search, *processed->search, canonicalize_search, compile_options);
      !r) {
    return fail(std::move(r.error().message));
  }
  // 18. Set urlPattern's hash component to the result of compiling a component given
  // processedInit["hash"], canonicalize a hash, and compileOptions.
  if (auto r = compile(components->hash, *processed->hash, canonicalize_hash, compile_options);
      !r) {
    return fail(std::move(r.error().message));
  }
  // 19. Return urlPattern.
  return UrlPattern(std::move(components));
}

Result<std::optional<UrlPattern::ComponentInputs>> UrlPattern::component_inputs(
    const UrlPatternInput& input, std::optional<std::string_view> base,
    std::vector<UrlPatternInput>* inputs) {
  using namespace urlpattern;
  // 9.-10. Let inputs be an empty list; append input to inputs.
  if (inputs != nullptr) inputs->push_back(input);
  ComponentInputs out;
  // 11. If input is a URLPatternInit then:
  if (const auto* init = std::get_if<UrlPatternInit>(&input)) {
    // 11.1. If baseURLString was given, throw a TypeError.
    if (base) return fail("a base URL cannot be given with a URLPatternInit");
    // 11.2. Let applyResult be the result of process a URLPatternInit given input, "url",
    // protocol, username, password, hostname, port, pathname, search, and hash. If this throws
    // an exception, catch it, and return null.
    UrlPatternInit empty{"", "", "", "", "", "", "", "", std::nullopt};
    auto applied = process_url_pattern_init(*init, InitType::Url, empty);
    if (!applied) return std::optional<ComponentInputs>();
    // 11.3.-11.10. Set protocol, username, ... hash to applyResult's.
    out.protocol = std::move(*applied->protocol);
    out.username = std::move(*applied->username);
    out.password = std::move(*applied->password);
    out.hostname = std::move(*applied->hostname);
    out.port = std::move(*applied->port);
    out.pathname = std::move(*applied->pathname);
    out.search = std::move(*applied->search);
    out.hash = std::move(*applied->hash);
    return std::optional<ComponentInputs>(std::move(out));
  }
  // 12. Otherwise:
  // 12.2.1. Let baseURL be null.
  std::optional<Url> base_url;
  // 12.2.2. If baseURLString was given, then: set baseURL to the result of running the basic
  // URL parser on baseURLString; if baseURL is failure, return null; append baseURLString to
  // inputs.
  if (base) {
    base_url = Url::parse(*base);
    if (!base_url) return std::optional<ComponentInputs>();
    if (inputs != nullptr) inputs->push_back(std::string(*base));
  }
  // 12.2.3. Set url to the result of running the basic URL parser on input with baseURL.
  // 12.2.4. If url is failure, return null.
  const auto url = Url::parse(std::get<std::string>(input), base_url ? &*base_url : nullptr);
  if (!url) return std::optional<ComponentInputs>();
  // 12.4.-12.11. The URL's scheme, username, password, host, port, path, query and fragment.
  out.protocol = url->scheme();
  out.username = url->username();
  out.password = url->password();
  out.hostname = url->host();
  out.port = port_string(*url);
  out.pathname = url->pathname();
  out.search = url->query().value_or("");
  out.hash = url->fragment().value_or("");
  return std::optional<ComponentInputs>(std::move(out));
}

Result<bool> UrlPattern::test(const UrlPatternInput& input,
                              std::optional<std::string_view> base) const {
  auto values = component_inputs(input, base, nullptr);
  if (!values) return fail(std::move(values.error().message));
  if (!*values) return false;
  const ComponentInputs& in = **values;
  const Components& c = *components_;
  return c.protocol.test(in.protocol) && c.username.test(in.username) &&
         c.password.test(in.password) && c.hostname.test(in.hostname) && c.port.test(in.port) &&
         c.pathname.test(in.pathname) && c.search.test(in.search) && c.hash.test(in.hash);
}

bool UrlPattern::test(const Url& url) const {
  const Components& c = *components_;
  // All eight must match; the ones that usually tell patterns apart go first.
  return c.protocol.test(url.scheme()) && c.hostname.test(url.host()) &&
         c.port.test(port_string(url)) && c.pathname.test(url.pathname()) &&
         c.username.test(url.username()) && c.password.test(url.password()) &&
         c.search.test(url.query().value_or("")) && c.hash.test(url.fragment().value_or(""));
}

Result<std::optional<UrlPatternResult>> UrlPattern::exec(
    const UrlPatternInput& input, std::optional<std::string_view> base) const {
  UrlPatternResult result;
  auto values = component_inputs(input, base, &result.inputs);
  if (!values) return fail(std::move(values.error().message));
  if (!*values) return std::optional<UrlPatternResult>();
  ComponentInputs& in = **values;
  const Components& c = *components_;
  // 13.-20. Run each component's regular expression on its input.
  auto protocol = c.protocol.exec(in.protocol);
  auto username = c.username.exec(in.username);
  auto password = c.password.exec(in.password);
  auto hostname = c.hostname.exec(in.hostname);
  auto port = c.port.exec(in.port);
  auto pathname = c.pathname.exec(in.pathname);
  auto search = c.search.exec(in.search);
  auto hash = c.hash.exec(in.hash);
  // 21. If protocolExecResult, usernameExecResult, passwordExecResult, hostnameExecResult,
  // portExecResult, pathnameExecResult, searchExecResult, or hashExecResult are null then return
  // null.
  if (!protocol || !username || !password || !hostname || !port || !pathname || !search || !hash) {
    return std::optional<UrlPatternResult>();
  }
  // 22.-31. Create a component match result for each component.
  result.protocol =
      component_match_result(c.protocol, std::move(in.protocol), std::move(*protocol));
  result.username =
      component_match_result(c.username, std::move(in.username), std::move(*username));
  result.password =
      component_match_result(c.password, std::move(in.password), std::move(*password));
  result.hostname =
      component_match_result(c.hostname, std::move(in.hostname), std::move(*hostname));
  result.port = component_match_result(c.port, std::move(in.port), std::move(*port));
  result.pathname =
      component_match_result(c.pathname, std::move(in.pathname), std::move(*pathname));
  result.search = component_match_result(c.search, std::move(in.search), std::move(*search));
  result.hash = component_match_result(c.hash, std::move(in.hash), std::move(*hash));
  // 32. Return result.
  return std::optional<UrlPatternResult>(std::move(result));
}

const std::string& UrlPattern::protocol() const {
  return components_->protocol.pattern_string();
}
const std::string& UrlPattern::username() const {
  return components_->username.pattern_string();
}
const std::string& UrlPattern::password() const {
  return components_->password.pattern_string();
}
const std::string& UrlPattern::hostname() const {
  return components_->hostname.pattern_string();
}
const std::string& UrlPattern::port() const {
  return components_->port.pattern_string();
}
const std::string& UrlPattern::pathname() const {
  return components_->pathname.pattern_string();
}
const std::string& UrlPattern::search() const {
  return components_->search.pattern_string();
}
const std::string& UrlPattern::hash() const {
  return components_->hash.pattern_string();
}

bool UrlPattern::has_regexp_groups() const {
  const Components& c = *components_;
  return c.protocol.has_regexp_groups() || c.username.has_regexp_groups() ||
         c.password.has_regexp_groups() || c.hostname.has_regexp_groups() ||
         c.port.has_regexp_groups() || c.pathname.has_regexp_groups() ||
         c.search.has_regexp_groups() || c.hash.has_regexp_groups();
}

}  // namespace halverd::support
