// Thin helpers over SQLite's C API for the production database's SQLite files: a connection
// that makes its file for the user alone and applies the numbered migrations, and a statement
// whose values are always bound, never pasted into the text.
#pragma once

#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace tarnlink {

class SqliteStatement {
public:
    SqliteStatement(sqlite3 *db, const char *sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;
    SqliteStatement &Bind(int index, const std::string &text);
    SqliteStatement &Bind(int index, std::int64_t value);
    // NULL for an empty text.
    SqliteStatement &BindNullable(int index, const std::string &text);
    // SQLITE_ROW, SQLITE_DONE or an error code (also when the statement did not compile).
    int Step();
    // Steps once; true when that did not fail.
    bool Run();
    // Ready to run again, with no values bound.
    void Reset();
    std::string Text(int column) const;
    std::int64_t Int(int column) const;

private:
    sqlite3 *db_;
    sqlite3_stmt *statement_ = nullptr;
};

class SqliteConnection {
public:
    SqliteConnection() = default;
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;
    // Makes the file (0600, never through a symbolic link) and its directories (0700) when
    // missing, and opens it in write-ahead-log mode. Returns "" or what failed.
    std::string Open(const std::string &path);
    // Brings the schema to version `count`: migration i takes version i to i + 1, each in a
    // transaction of its own. A newer version than `count` is refused.
    std::string Migrate(const char *const *migrations, int count);
    bool Exec(const char *sql);
    // The last failure, with the file's name.
    std::string Error() const;
    sqlite3 *Handle() const { return db_; }
    const std::string &Path() const { return path_; }

private:
    sqlite3 *db_ = nullptr;
    std::string path_;
};

} // namespace tarnlink
