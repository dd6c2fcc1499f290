/*
 * Exercises the claim that decides whether a process becomes the running instance or hands its
 * launch to the one already there. A claim ends in an error or in one of three outcomes: the
 * primary instance, a completed handover, or a holder that does not answer. The tests claim
 * repeatedly in one temporary folder, where a lock file decides who is first and a socket carries
 * the startup id. The primary lives inside the claim's result, so that result must stay in scope
 * for as long as the lock should be held.
 */
#include "lib/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>

namespace halverd::lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "halverd-instance-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the string holds the real folder name
    // only after this call.
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The defaults suit claims that are expected to succeed; the test of a silent holder passes a
  // short timeout so that it need not wait the full five seconds.
  auto claim(std::string_view startup_id = "", std::chrono::milliseconds timeout = 5s) {
    return claim_instance(folder_, "org.example.app", startup_id, timeout);
  }

  fs::path folder_;
};

// Lock files are per open file, so a second claim from this process behaves as another
// process's would.
TEST_F(SingleInstance, ALaterClaimHandsItsStartupIdToTheFirst) {
  auto first = claim();
  ASSERT_TRUE(first) << first.error().message;
  // A reference into the result, not a new owner. If the claim produced another alternative,
  // std::get throws and the test fails here.
  auto& primary = std::get<std::unique_ptr<PrimaryInstance>>(*first);

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> ids;
  primary->on_activate([&](const std::string& id) {
    std::lock_guard lock(mutex);
    ids.push_back(id);
    changed.notify_all();
  });
  auto second = claim("launcher-42_TIME1234");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
  // A startup id that would not travel on one line is dropped, the launch still handed over.
  auto third = claim("two words");
  ASSERT_TRUE(third) << third.error().message;
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*third));
  // The lock is kept from the wait through the comparison, so the handler cannot change the list
  // while it is read. A timeout is not checked separately: it shows up as a list with too few ids.
  std::unique_lock lock(mutex);
  changed.wait_for(lock, 10s, [&] { return ids.size() == 2; });
  EXPECT_EQ(ids, (std::vector<std::string>{"launcher-42_TIME1234", ""}));
}

TEST_F(SingleInstance, LaunchesBeforeTheHandlerIsSetAreKept) {
  auto first = claim();
  ASSERT_TRUE(first);
  auto& primary = std::get<std::unique_ptr<PrimaryInstance>>(*first);
  ASSERT_TRUE(claim("early"));
  std::vector<std::string> ids;
  // The list is compared right after this call, with no wait, so a kept launch has to be delivered
  // before on_activate returns.
  primary->on_activate([&](const std::string& id) { ids.push_back(id); });
  EXPECT_EQ(ids, std::vector<std::string>{"early"});
}

TEST_F(SingleInstance, TheNextClaimAfterTheFirstEndsIsTheInstance) {
  {
    // Leaving the block destroys the primary and frees the lock. The lock file itself stays on
    // disk, so its presence does not mean that an instance is running.
    auto first = claim();
    ASSERT_TRUE(first);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<PrimaryInstance>>(*first));
  }
  // The socket of a holder that crashed is stale: it is replaced.
  ASSERT_TRUE(fs::exists(folder_ / "org.example.app.lock"));
  std::ofstream(folder_ / "org.example.app.socket") << "stale";
  auto next = claim();
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<PrimaryInstance>>(*next));
}

TEST_F(SingleInstance, AHolderThatDoesNotAnswerIsReportedAfterTheTimeout) {
  auto first = claim();
  ASSERT_TRUE(first);
  // Stop answering: the lock stays held, nobody listens.
  std::get<std::unique_ptr<PrimaryInstance>>(*first)->close();
  auto second = claim("", 100ms);
  ASSERT_TRUE(second) << second.error().message;
  const auto* silent = std::get_if<NotAnswering>(&*second);
  ASSERT_TRUE(silent);
  EXPECT_NE(silent->message.find("does not answer"), std::string::npos) << silent->message;
}

TEST_F(SingleInstance, AFolderThatCannotHoldTheLockIsAnError) {
  auto claimed = claim_instance(folder_ / "missing", "org.example.app", "", 100ms);
  ASSERT_FALSE(claimed);
  EXPECT_NE(claimed.error().message.find("missing/org.example.app.lock"), std::string::npos)
      << claimed.error().message;
}

TEST_F(SingleInstance, TheFolderIsTheRuntimeFolderOrAPrivateOneInTmp) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied before the variable is changed, because the pointer from getenv may no longer be valid
  // after setenv or unsetenv.
  const std::string before = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
  EXPECT_EQ(*instance_folder("org.example.app"), folder_);
  ::unsetenv("XDG_RUNTIME_DIR");
  auto fallback = instance_folder("org.example.halverd-unit-test");
  ASSERT_TRUE(fallback) << fallback.error().message;
  EXPECT_EQ(*fallback,
            fs::path("/tmp") / ("org.example.halverd-unit-test-" + std::to_string(::getuid())));
  // Masking with perms::all keeps the nine permission bits, which must be exactly 0700.
  EXPECT_EQ(fs::status(*fallback).permissions() & fs::perms::all, fs::perms::owner_all);
  // One that others may write to is not used: they could put a socket of theirs there.
  ::chmod(fallback->c_str(), 0777);
  EXPECT_FALSE(instance_folder("org.example.halverd-unit-test"));
  // This folder lies outside the fixture's own, so TearDown would not remove it, and its 0777 mode
  // would make the next run fail.
  fs::remove(*fallback);
  if (saved) ::setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
}

}  // namespace
}  // namespace halverd::lib
