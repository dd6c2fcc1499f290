/*
 * Forwards each query to a wrapped profile with its arguments and result unchanged, errors
 * included. A test derives from the class and overrides single methods. An override changes only
 * the answer to that one call: if the wrapped profile consults its own os_name() while working out
 * a directory, it still sees its own name, not the faked one. A query added to Profile needs a
 * forwarder here too, or it will not reach the wrapped profile.
 */
#pragma once

// An OS profile that answers as another one does, for tests to override only the facts they
// fake.

#include "platform/os/profile.h"

namespace halverd::testing {

class ProfileDouble : public platform::os::Profile {
 public:
  // Keeps a reference and copies nothing, so the wrapped profile has to outlive the double.
  explicit ProfileDouble(const Profile& like) : like_(like) {}

  std::string_view os_name() const override { return like_.os_name(); }
  std::string_view display_name() const override { return like_.display_name(); }
  Result<std::filesystem::path> base_directory(platform::os::BaseDirectory directory,
                                               const platform::os::Inputs& inputs) const override {
    return like_.base_directory(directory, inputs);
  }
  std::string_view updater_target() const override { return like_.updater_target(); }
  std::string_view updater_arch() const override { return like_.updater_arch(); }
  std::optional<std::filesystem::path> bundle_location(
      const std::filesystem::path& executable) const override {
    return like_.bundle_location(executable);
  }
  platform::os::BundleRules bundle_rules() const override { return like_.bundle_rules(); }
  platform::os::UpdateStaging update_staging() const override { return like_.update_staging(); }
  std::vector<std::string> administrator_command(
      const std::vector<std::string>& argv) const override {
    return like_.administrator_command(argv);
  }
  std::vector<std::string_view> program_places(
      const platform::os::Program& program) const override {
    return like_.program_places(program);
  }
  Result<platform::os::OpenerCommand> opener_command(
      std::string_view link, const std::optional<platform::os::Program>& program,
      const platform::os::ExecutableTest& executable) const override {
    return like_.opener_command(link, program, executable);
  }
  std::optional<std::string_view> native_icon_name(std::string_view name) const override {
    return like_.native_icon_name(name);
  }

 private:
  const Profile& like_;
};

}  // namespace halverd::testing
