#pragma once

// The page contract's spellings, fixed by the dashboard's client library. Everything the page
// sees of the bridge is named here once.

#include <string_view>

namespace halverd::bridge::names {

inline constexpr std::string_view kBridgeObject = "__CAIRN__";
inline constexpr std::string_view kPresenceFlag = "isCairn";
inline constexpr std::string_view kEventsObject = "__CAIRN_EVENTS__";
inline constexpr std::string_view kSerializeHook = "__CAIRN_TO_IPC__";
inline constexpr std::string_view kInvokeKeyField = "__CAIRN_INVOKE_KEY__";

// The word that leads the header error texts ("Cairn invoke key header value must be a string").
inline constexpr std::string_view kHeaderWord = "Cairn";
inline constexpr std::string_view kCallbackHeader = "Cairn-Callback";
inline constexpr std::string_view kErrorHeader = "Cairn-Error";
inline constexpr std::string_view kInvokeKeyHeader = "Cairn-Invoke-Key";
inline constexpr std::string_view kResponseHeader = "Cairn-Response";
inline constexpr std::string_view kChannelIdHeader = "Cairn-Channel-Id";

inline constexpr std::string_view kChannelPlugin = "__CAIRN_CHANNEL__";
inline constexpr std::string_view kChannelFetchCommand = "plugin:__CAIRN_CHANNEL__|fetch";
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kAppScheme = "cairn";
inline constexpr std::string_view kAppHost = "localhost";

inline constexpr std::string_view kDragRegionAttribute = "data-cairn-drag-region";

// The page-side event bus globals shared with the event plugin.
inline constexpr std::string_view kListenersObject = "__internal_unstable_listeners_object_id__";
inline constexpr std::string_view kEmitFunction = "__internal_unstable_listeners_function_id__";
// The shell's own events are named with this prefix: "cairn://resize", "cairn://focus", …
inline constexpr std::string_view kSystemEventPrefix = "cairn://";

}  // namespace halverd::bridge::names
