#include "shell/app_scheme.h"

#include <utility>

#include "shell/runtime.h"

namespace halverd::shell {

platform::SchemeResponse answer_app_scheme_request(const AssetTable& assets, std::string_view url,
                                                   std::string_view webview_origin) {
  // The query and the fragment play no part in finding the file.
  url = url.substr(0, url.find_first_of("?#"));
  // Any other URL is answered as the root.
  const std::string_view path =
      url.starts_with(kAppOrigin) ? url.substr(kAppOrigin.size()) : std::string_view();

  // The page shown in the webview may read what the app scheme answers.
  platform::SchemeResponse response;
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(webview_origin));

  auto asset = assets.lookup(path);
  if (!asset) {
    response.status = 500;
    response.headers.emplace_back("Content-Type", "text/plain");
    const std::string& text = asset.error().message;
    response.body.assign(text.begin(), text.end());
    return response;
  }
  response.status = 200;
  response.headers.emplace_back("Content-Type", std::move(asset->mime_type));
  if (asset->csp) response.headers.emplace_back("Content-Security-Policy", std::move(*asset->csp));
  response.body = std::move(asset->bytes);
  return response;
}

platform::SchemeHandler make_app_scheme_handler(std::shared_ptr<const AssetTable> assets,
                                                std::string webview_origin) {
  return [assets = std::move(assets), webview_origin = std::move(webview_origin)](
             platform::SchemeRequest request, const platform::SchemeResponder& responder) {
    // Decompression happens off the web engine's thread.
    runtime::spawn(
        [assets, webview_origin, url = std::move(request.url), responder] {
          responder.respond(answer_app_scheme_request(*assets, url, webview_origin));
        },
        [responder](std::string_view fault) {
          platform::SchemeResponse response;
          response.status = 500;
          response.headers.emplace_back("Content-Type", "text/plain");
          response.body.assign(fault.begin(), fault.end());
          responder.respond(std::move(response));
        });
  };
}

}  // namespace halverd::shell
