// The one owner of a SQLite connection (SQLite's C API) and its statements.
// Every statement is fixed text of the program with "?" placeholders,
// prepared once and run with bound values: nothing from outside ever becomes
// SQL. One connection belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace kvo {

// A SQLite call that failed: its primary result code (SQLITE_FULL,
// SQLITE_CORRUPT, SQLITE_NOTADB, SQLITE_BUSY, ...) and SQLite's message.
class SqliteError : public std::runtime_error {
  public:
    SqliteError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
    int code() const { return code_; }
    // The file is not a database, or a damaged one: it will not come right by waiting.
    bool damaged() const;
    // Another connection holds the file (SQLITE_BUSY, SQLITE_LOCKED).
    bool busy() const;
    // The disk (or the database's size limit) is full.
    bool full() const;

  private:
    int code_;
};

// One prepared statement, reset before each run. Columns count from 0,
// placeholders from 1.
class SqliteStatement {
  public:
    SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Resets the statement and clears its bindings: ready for a new run.
    SqliteStatement& reset();
    SqliteStatement& bind(int i, std::int64_t value);
    SqliteStatement& bind(int i, int value) { return bind(i, static_cast<std::int64_t>(value)); }
    SqliteStatement& bind(int i, double value);
    SqliteStatement& bind(int i, std::string_view text);
    SqliteStatement& bind_null(int i);
    // Bytes as a blob (copied by SQLite).
    SqliteStatement& bind_blob(int i, std::string_view bytes);
    // The next row: true while there is one; throws SqliteError on failure.
    bool step();
    // Runs a statement that gives no rows.
    void run();

    std::int64_t int64(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    // A blob column's bytes.
    std::string blob(int column) const;
    bool is_null(int column) const;

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

class SqliteDb {
  public:
    // Opens (read_only: without creating or writing) the database at the host
    // path; throws SqliteError when it cannot.
    SqliteDb(const std::string& host_path, bool read_only);
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    // Runs fixed statements of the program (no values); throws SqliteError.
    void exec(const char* sql);
    // The statement of this fixed text, prepared at its first use and kept
    // (keyed by the text's address, so it must be a literal), reset.
    SqliteStatement& statement(const char* sql);
    // The value of a one-value query without parameters (PRAGMAs).
    std::string value(const char* sql);
    // The row id of the last insert; rows changed by the last statement.
    std::int64_t changes() const;

    // BEGIN IMMEDIATE ... COMMIT; rolled back when it ends without commit().
    class Transaction {
      public:
        explicit Transaction(SqliteDb& db);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();

      private:
        SqliteDb& db_;
        bool done_ = false;
    };

    sqlite3* handle() const { return db_; }

  private:
    [[noreturn]] void fail(int code) const;

    sqlite3* db_ = nullptr;
    std::map<const char*, std::unique_ptr<SqliteStatement>> statements_;
};

}  // namespace kvo
