// ImDatabase: the open sequence, transactions, and moving a corrupt file
// aside.
#include "imlib/storage/im_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <filesystem>
#include <system_error>

#include "clock/clock.h"
#include "imlib/base/log.h"

namespace ZeltCloud {

namespace {

// How many moved-aside corrupt files are kept per user.
constexpr size_t kKeptCorruptFiles = 3;
const char kCorruptInfix[] = ".corrupt-";

bool file_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

void rename_if_present(const std::string& from, const std::string& to) {
    std::error_code ec;
    if (std::filesystem::exists(from, ec)) std::filesystem::rename(from, to, ec);
}

// Keeps the newest kKeptCorruptFiles files "<name>.corrupt-<ms>" (with their
// -wal and -shm companions) beside the database file.
void prune_corrupt_files(const std::string& base_path) {
    namespace fs = std::filesystem;
    const fs::path base(base_path);
    const std::string prefix = base.filename().string() + kCorruptInfix;
    std::vector<std::pair<int64_t, fs::path>> found;
    std::error_code ec;
    for (fs::directory_iterator it(base.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = name.substr(prefix.size());
        if (digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        found.emplace_back(std::stoll(digits), it->path());
    }
    if (found.size() <= kKeptCorruptFiles) return;
    std::sort(found.begin(), found.end());
    for (size_t i = 0; i + kKeptCorruptFiles < found.size(); ++i) {
        const std::string p = found[i].second.string();
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(p + suffix, ec);
    }
}

// The database holds the user's messages: only the user may read or write it,
// whatever the process's umask. The file is made (or narrowed to) mode 0600
// before the engine opens it; the engine gives the -wal and -shm files it
// creates the mode of the database file, and those left by an earlier run are
// narrowed too.
void make_private(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        if (::fchmod(fd, 0600) != 0) zc_log1(ZC_LOG_REASON("open_db") "chmod failed:%d", errno);
        ::close(fd);
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string companion = path + suffix;
        if (file_exists(companion)) ::chmod(companion.c_str(), 0600);
    }
}

}  // namespace

ImDatabase& ImDatabase::instance() {
    static ImDatabase* db = new ImDatabase();  // lives until the process ends
    return *db;
}

ImDatabase::ImDatabase() {
    connection_.set_recovery([this]() NO_THREAD_SAFETY_ANALYSIS { recover_l(); });
}

// ---- paths -------------------------------------------------------------

bool ImDatabase::valid_user_id(const std::string& user_id) {
    if (user_id.empty() || user_id == "." || user_id == "..") return false;
    return user_id.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string ImDatabase::user_directory(const std::string& data_root, const std::string& app_key,
                                       const std::string& user_id) {
    if (!valid_user_id(user_id)) return std::string();
    std::string dir = data_root + app_key + "/" + user_id + "/";
    if (dir.size() > kMaxDirectoryBytes) return std::string();
    return dir;
}

// ---- open and close ---------------------------------------------------------

bool ImDatabase::open(const std::string& directory, const std::string& app_key, const std::string& user_id,
                      int journal_flag) {
    // The generator lock is never taken under the database lock.
    if (user_id != this->user_id()) messages_.reset_cuid();
    Lock lock(*this);
    return open_l(directory, app_key, user_id, journal_flag, true);
}

bool ImDatabase::open_l(const std::string& directory, const std::string& app_key, const std::string& user_id,
                        int journal_flag, bool retry_after_discard) {
    // A refused open leaves no database open: nothing may go on writing into
    // the previous user's file.
    if (!valid_user_id(user_id)) {
        zc_log1(ZC_LOG_REASON("open_db") "invalid user id");
        connection_.close_l();
        return false;
    }
    const std::string base = directory + "storage";
    if (directory.size() > kMaxDirectoryBytes || base.size() > kMaxPathBytes ||
        base.find('\0') != std::string::npos) {
        zc_log1(ZC_LOG_REASON("open_db") "path too long:%zu", base.size());
        connection_.close_l();
        return false;
    }

    journal_flag_ = journal_flag;
    const bool exists = file_exists(base) || file_exists(base + ".db");
    if (connection_.is_open_l() && connection_.user_id_l() == user_id && base_path_ == base && exists) {
        mark_unsent_as_failed_l(true);
        return true;
    }

    connection_.set_user_id_l(user_id);
    app_key_ = app_key;
    base_path_ = base;
    open_path_ = base;  // paths are bytes here; the locale's encoding is UTF-8
    connection_.close_l();
    make_private(open_path_);
    int rc = connection_.open_l(open_path_);
    if (rc != SQLITE_OK) {
        zc_log1(ZC_LOG_CODE("open_db") "%d", rc);
        connection_.close_l();
        return false;
    }

    if (journal_flag_ == 0) {
        connection_.run_l("PRAGMA journal_mode=WAL");
        connection_.run_l("PRAGMA wal_autocheckpoint=5000");
        // In write-ahead mode a commit then reaches the log without waiting for
        // the disk: a crash of the process loses nothing, a power loss can only
        // roll back the newest transactions (the log is synced at checkpoints).
        // A sync batch commits together with its sync mark, so what is rolled
        // back is fetched again by the next sync.
        connection_.run_l("PRAGMA synchronous=NORMAL");
    } else {
        connection_.run_l("PRAGMA journal_mode=DELETE");
    }
    connection_.run_l("PRAGMA mmap_size=20971520");
    connection_.run_l("PRAGMA temp_store=2");

    const std::string version = database_version_l();
    connection_.begin_l();
    if (version.empty() && connection_.is_open_l()) create_schema_l();
    connection_.run_l("CREATE INDEX IF NOT EXISTS zct_mi ON ZCT_MESSAGE (target_id,category_id,send_time)");
    connection_.run_l("CREATE INDEX IF NOT EXISTS zct_uid ON ZCT_MESSAGE (extra_column5)");
    bool ok = false;
    const int32_t user_version = connection_.read_integer_l("PRAGMA user_version", &ok);
    if (ok) migrate_l(user_version);
    // A conversation's mentions would otherwise be found by walking all of its
    // messages; only mentioning messages have an entry in this partial index.
    // Created at every open so that databases made before it get it too.
    connection_.run_l("CREATE INDEX IF NOT EXISTS zct_mention ON ZCT_MESSAGE (target_id,category_id,send_time) "
          "WHERE extra_column3=1");
    if (connection_.read_integer_l("PRAGMA secure_delete", nullptr) <= 0) connection_.run_l("PRAGMA secure_delete=ON");
    connection_.run_l("CREATE TABLE IF NOT EXISTS ZCT_SETTING(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT NULL,"
          "key VARCHAR (64) NOT NULL,value TEXT NOT NULL,version INTEGER NOT NULL,status SMALLINT NOT NULL,"
          "PRIMARY KEY(target_id,category_id,key));");
    connection_.run_l("CREATE TABLE IF NOT EXISTS ZCT_SETTING_VERSION(uid VARCHAR (64) PRIMARY KEY NOT NULL,"
          "version INTEGER NOT NULL);");
    connection_.run_l("CREATE TABLE IF NOT EXISTS ZCT_MAP(s_key VARCHAR (64) PRIMARY KEY NOT NULL,s_value TEXT)");
    connection_.run_l("CREATE TABLE IF NOT EXISTS ZCT_MESSAGE_TMP(msgid INTEGER PRIMARY KEY)");
    connection_.run_l("CREATE TABLE IF NOT EXISTS ZCT_STATUS(target_id VARCHAR (64) NOT NULL,key VARCHAR (128) NOT NULL,"
          "value TEXT NOT NULL,version INTEGER NOT NULL,operator VARCHAR (64) NOT NULL,PRIMARY KEY(target_id,key))");
    connection_.run_l("CREATE TABLE IF NOT EXISTS ZCT_STATUS_VERSION(target_id VARCHAR (64) PRIMARY KEY NOT NULL,"
          "version INTEGER NOT NULL)");
    // One process uses a user's database at a time, so a message still
    // sending on a fresh open belongs to a process that has ended, listed or
    // not (a file written by an older client may hold unlisted ones).
    mark_unsent_as_failed_l(false);
    connection_.commit_l();

    if (connection_.is_open_l() && !connection_.corrupt_l()) return true;
    // The file turned out corrupt or foreign: move it aside and start over
    // once with a fresh file.
    if (connection_.corrupt_l()) {
        discard_corrupt_file_l();
        fresh_starts_.fetch_add(1);
        if (retry_after_discard) return open_l(directory, app_key, user_id, journal_flag, false);
    }
    return false;
}

void ImDatabase::close() {
    Lock lock(*this);
    connection_.close_l();
}

bool ImDatabase::is_open() const {
    MutexLock lock(connection_.mutex());
    return connection_.is_open_l();
}

std::string ImDatabase::user_id() const {
    MutexLock lock(connection_.mutex());
    return connection_.user_id_l();
}

std::string ImDatabase::app_key() const {
    MutexLock lock(connection_.mutex());
    return app_key_;
}

std::string ImDatabase::base_path() const {
    MutexLock lock(connection_.mutex());
    return base_path_;
}

void ImDatabase::recover_l() {
    const std::string directory = base_path_.substr(0, base_path_.size() - std::string("storage").size());
    discard_corrupt_file_l();
    // Everything stored is gone with the old file: the client syncs again
    // from the beginning when it sees the count move.
    fresh_starts_.fetch_add(1);
    open_l(directory, app_key_, connection_.user_id_l(), journal_flag_, false);
}

void ImDatabase::discard_corrupt_file_l() {
    connection_.set_corrupt_l(true);
    int64_t ms = clock().now_ms();
    std::string aside = open_path_ + kCorruptInfix + std::to_string(ms);
    while (file_exists(aside)) aside = open_path_ + kCorruptInfix + std::to_string(++ms);
    // Moved while still open: closing the last connection would otherwise
    // delete the -wal and -shm files by name.
    rename_if_present(open_path_, aside);
    rename_if_present(open_path_ + "-wal", aside + "-wal");
    rename_if_present(open_path_ + "-shm", aside + "-shm");
    connection_.close_l();
    zc_log1(ZC_LOG_REASON("open_db") "moved aside:%s", aside.c_str());
    prune_corrupt_files(open_path_);
    connection_.set_corrupt_l(false);
}

// ---- statement helpers ----------------------------------------------------

int ImDatabase::run(const std::string& sql) {
    Lock lock(*this);
    return connection_.run_l(sql);
}

int32_t ImDatabase::read_integer(const std::string& sql, bool* ok) {
    Lock lock(*this);
    return connection_.read_integer_l(sql, ok);
}

bool ImDatabase::table_exists(const std::string& name) {
    Lock lock(*this);
    return connection_.table_exists_l(name);
}

std::string ImDatabase::database_version() {
    Lock lock(*this);
    return database_version_l();
}

std::string ImDatabase::database_version_l() {
    if (!connection_.table_exists_l("ZCT_VERSION")) return std::string();
    sqlite3_stmt* st = connection_.prepare("SELECT database_version FROM ZCT_VERSION");
    if (!st) return std::string();
    std::string version;
    if (connection_.step(st, false) == SQLITE_ROW) {
        const unsigned char* p = sqlite3_column_text(st, 0);
        if (p) version = reinterpret_cast<const char*>(p);
    }
    connection_.finalize(st);
    return version;
}

// ---- transactions -------------------------------------------------------------

void ImDatabase::begin() {
    Lock lock(*this);
    connection_.begin_l();
}

bool ImDatabase::commit() {
    Lock lock(*this);
    return connection_.commit_l();
}

void ImDatabase::rollback() {
    Lock lock(*this);
    connection_.rollback_l();
}

void ImDatabase::mark_unsent_as_failed(bool use_tmp_table) {
    Lock lock(*this);
    mark_unsent_as_failed_l(use_tmp_table);
}

void ImDatabase::mark_unsent_as_failed_l(bool use_tmp_table) {
    std::string sql = "UPDATE ZCT_MESSAGE SET send_status=20 WHERE ";
    if (use_tmp_table) sql += "id IN (SELECT msgid FROM ZCT_MESSAGE_TMP) AND ";
    sql += "send_status=10";
    connection_.run_l(sql);
    connection_.run_l("DELETE FROM ZCT_MESSAGE_TMP");
}

// ---- clear data -----------------------------------------------------------------------------------

void ImDatabase::clear_data() {
    Lock lock(*this);
    if (!connection_.is_open_l()) return;
    connection_.begin_l();
    connection_.run_l("DELETE FROM ZCT_MESSAGE");
    connection_.run_l("DELETE FROM ZCT_CONVERSATION");
    connection_.run_l("DELETE FROM ZCT_SYNC");
    connection_.commit_l();
}

}  // namespace ZeltCloud
