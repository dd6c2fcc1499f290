#include "lib/command_line.h"

#include <fmt/format.h>

namespace halverd::lib {

Result<CommandLine> parse_command_line(std::span<const std::string_view> args) {
  CommandLine out;
  bool mode_given = false;
  auto set_mode = [&](CommandLine::Mode mode, std::string_view arg) -> Result<void> {
    if (mode_given && out.mode != mode) {
      return fail(fmt::format("`{}` cannot be combined with the options before it", arg));
    }
    out.mode = mode;
    mode_given = true;
    return {};
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    Result<void> set;
    if (arg == "--version") {
      set = set_mode(CommandLine::Mode::Version, arg);
    } else if (arg == "--help" || arg == "-h") {
      set = set_mode(CommandLine::Mode::Help, arg);
    } else if (arg == "--install") {
      set = set_mode(CommandLine::Mode::Install, arg);
    } else if (arg == "--uninstall") {
      set = set_mode(CommandLine::Mode::Uninstall, arg);
    } else if (arg == "--purge") {
      out.purge = true;
    } else if (arg == "--prefix" || arg.starts_with("--prefix=")) {
      std::string_view value;
      if (arg == "--prefix") {
        if (i + 1 >= args.size()) return fail("`--prefix` needs a folder");
        value = args[++i];
      } else {
        value = arg.substr(std::string_view("--prefix=").size());
      }
      if (value.empty()) return fail("`--prefix` needs a folder");
      out.prefix = std::filesystem::path(value);
    } else if (arg.starts_with("-")) {
      return fail(fmt::format("unknown option `{}`", arg));
    } else {
      return fail(fmt::format("unexpected argument `{}`", arg));
    }
    if (!set) return Unexpected{std::move(set).error()};
  }
  if (out.prefix && out.mode != CommandLine::Mode::Install) {
    return fail("`--prefix` goes with `--install` only");
  }
  if (out.purge && out.mode != CommandLine::Mode::Uninstall) {
    return fail("`--purge` goes with `--uninstall` only");
  }
  return out;
}

std::string usage_text(std::string_view program, std::string_view product) {
  return fmt::format(
      "usage: {0} [--install [--prefix FOLDER] | --uninstall [--purge] | --version | --help]\n"
      "\n"
      "Without options, starts {1}; when {1} is already running, shows its window.\n"
      "\n"
      "  --install          install this folder for the current user: the application in\n"
      "                     ~/.local/opt/<identifier> (or FOLDER with --prefix), its menu entry,\n"
      "                     icons and AppStream metainfo under ~/.local/share\n"
      "  --uninstall        remove what --install wrote; the website data, settings and logs\n"
      "                     stay unless --purge is given\n"
      "  --version          print the name and version\n"
      "  --help             print this text\n"
      "\n"
      "HALVERD_LOG_LEVEL=error|warn|info|debug|trace sets how much the log records.\n",
      program, product);
}

}  // namespace halverd::lib
