// Upkeep of website data folders before the engine opens them (no display needed).

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "platform/gtk/wkg.store.h"

namespace halverd::platform::gtk {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "halverd-store-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A cookie database as the network layer keeps one, with enough rows to fill several pages.
void make_database(const fs::path& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const char* sql =
      "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, name TEXT, value TEXT);"
      "CREATE INDEX by_name ON moz_cookies(name);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "INSERT INTO moz_cookies(name, value) SELECT 'c' || i, hex(randomblob(40)) FROM n;";
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

const auto kNow = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + std::chrono::hours{9} +
                  std::chrono::minutes{5} + std::chrono::seconds{7};

TEST(WebsiteStore, CorruptDatabasesAreMovedAsideWithTheirCompanions) {
  enum class Damage { Garbage, Pages };
  for (const Damage damage : {Damage::Garbage, Damage::Pages}) {
    SCOPED_TRACE(damage == Damage::Garbage ? "garbage" : "damaged pages");
    TempDir dir;
    const fs::path store = dir.path() / "cookies.sqlite";
    std::string bytes;
    if (damage == Damage::Garbage) {
      bytes = std::string(5000, '\x5a');
    } else {
      // A sound header and schema, then rubbish over the pages of the table and its index.
      make_database(store);
      bytes = read_file(store);
      for (std::size_t at = 4096; at < bytes.size(); at += 2) bytes[at] = '\xff';
    }
    write_file(store, bytes);
    // SQLite may rewrite a companion it opens; none may stay beside the fresh store.
    write_file(dir.path() / "cookies.sqlite-wal", "write-ahead log");

    auto moved = move_aside_if_corrupt(store, kNow);
    ASSERT_TRUE(moved.ok()) << moved.error().message;
    ASSERT_TRUE(moved->has_value());
    const fs::path aside = dir.path() / "cookies.sqlite.corrupt-20250304T090507Z";
    EXPECT_EQ((*moved)->to, aside);
    EXPECT_FALSE((*moved)->reason.empty());
    if (damage == Damage::Garbage) {
      EXPECT_EQ((*moved)->reason, "file is not a database");
    }
    EXPECT_FALSE(fs::exists(store));
    EXPECT_FALSE(fs::exists(dir.path() / "cookies.sqlite-wal"));
    EXPECT_EQ(read_file(aside), bytes);

    // Corrupt again in the same second: the earlier copy is kept.
    write_file(store, std::string(5000, '\x5a'));
    moved = move_aside_if_corrupt(store, kNow);
    ASSERT_TRUE(moved.ok() && moved->has_value());
    EXPECT_EQ((*moved)->to, dir.path() / "cookies.sqlite.corrupt-20250304T090507Z-2");
    EXPECT_EQ(read_file(aside), bytes);
  }
}

TEST(WebsiteStore, SoundMissingAndEmptyStoresAreLeftAlone) {
  TempDir dir;
  const fs::path sound = dir.path() / "cookies.sqlite";
  make_database(sound);
  const std::string before = read_file(sound);
  write_file(dir.path() / "empty.sqlite", "");
  for (const fs::path& store :
       {sound, dir.path() / "empty.sqlite", dir.path() / "missing.sqlite"}) {
    SCOPED_TRACE(store.string());
    auto moved = move_aside_if_corrupt(store, kNow);
    ASSERT_TRUE(moved.ok());
    EXPECT_FALSE(moved->has_value());
  }
  EXPECT_EQ(read_file(sound), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(WebsiteStore, FoldersThatCannotTakeDataAreNamedWithTheReason) {
  TempDir dir;
  write_file(dir.path() / "share", "XDG_DATA_HOME set to a file");
  EXPECT_EQ(unusable_folder_reason(dir.path() / "share" / "id" / "website-data"),
            "Not a directory");
  EXPECT_EQ(unusable_folder_reason(dir.path() / "share"), "Not a directory");
  const fs::path fine = dir.path() / "data" / "id" / "website-data";
  EXPECT_EQ(unusable_folder_reason(fine), std::nullopt);
  EXPECT_TRUE(fs::is_directory(fine));
}

}  // namespace
}  // namespace halverd::platform::gtk
