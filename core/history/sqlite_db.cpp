/*
 * Wraps SQLite's C API so that every failing call becomes a SqliteError carrying the primary
 * result code and SQLite's text, which damaged(), busy() and full() sort for the caller. SqliteDb
 * opens the connection with extended result codes on, prepares each statement once, keeps it by
 * the address of its SQL text, and hands it back reset for each use. Statements are finalized
 * before the connection closes. A Transaction begins when it is built and rolls back when it is
 * destroyed unless commit() succeeded.
 */
#include "history/sqlite_db.h"

#include <sqlite3.h>

namespace kvo {
namespace {

[[noreturn]] void throw_error(sqlite3* db, int code) {
    // Extended codes keep the primary code in their low byte, so an extended busy or corrupt code
    // still matches busy() or damaged() after masking.
    const int primary = code & 0xff;
    std::string what = sqlite3_errstr(code);
    if (db) {
        const char* msg = sqlite3_errmsg(db);
        if (msg && what != msg) what += std::string(": ") + msg;
    }
    throw SqliteError(primary, what);
}

}  // namespace

bool SqliteError::damaged() const {
    return code_ == SQLITE_CORRUPT || code_ == SQLITE_NOTADB || code_ == SQLITE_CANTOPEN;
}

bool SqliteError::busy() const {
    return code_ == SQLITE_BUSY || code_ == SQLITE_LOCKED;
}

bool SqliteError::full() const {
    return code_ == SQLITE_FULL;
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(stmt_);
}

SqliteStatement& SqliteStatement::reset() {
    sqlite3_reset(stmt_);
    // Clearing the bindings makes any placeholder left unbound in the next run NULL, so a value
    // from an earlier run never carries over.
    sqlite3_clear_bindings(stmt_);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int i, std::int64_t value) {
    if (int rc = sqlite3_bind_int64(stmt_, i, value); rc != SQLITE_OK) throw_error(db_, rc);
    return *this;
}

SqliteStatement& SqliteStatement::bind_blob(int i, std::string_view bytes) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's bytes need only live for
    // this call.
    if (int rc = sqlite3_bind_blob64(stmt_, i, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
        rc != SQLITE_OK)
        throw_error(db_, rc);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int i, double value) {
    if (int rc = sqlite3_bind_double(stmt_, i, value); rc != SQLITE_OK) throw_error(db_, rc);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int i, std::string_view text) {
    if (int rc =
            sqlite3_bind_text64(stmt_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        rc != SQLITE_OK)
        throw_error(db_, rc);
    return *this;
}

SqliteStatement& SqliteStatement::bind_null(int i) {
    if (int rc = sqlite3_bind_null(stmt_, i); rc != SQLITE_OK) throw_error(db_, rc);
    return *this;
}

bool SqliteStatement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Resetting releases the statement's hold on the database before the error propagates.
    sqlite3_reset(stmt_);
    throw_error(db_, rc);
}

void SqliteStatement::run() {
    while (step()) {
    }
}

std::int64_t SqliteStatement::int64(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

double SqliteStatement::real(int column) const {
    return sqlite3_column_double(stmt_, column);
}

std::string SqliteStatement::text(int column) const {
    const auto* p = sqlite3_column_text(stmt_, column);
    // A NULL column gives an empty string; the length comes from sqlite3_column_bytes, so zero
    // bytes inside the text are kept.
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string();
}

std::string SqliteStatement::blob(int column) const {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string();
}

bool SqliteStatement::is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

SqliteDb::SqliteDb(const std::string& host_path, bool read_only) {
    const int flags =
        (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
        SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    const int rc = sqlite3_open_v2(host_path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 can return a handle even when it fails; its message is read first, then
        // the handle is closed before the error is rethrown.
        try {
            throw_error(db_, rc);
        } catch (...) {
            sqlite3_close(db_);
            db_ = nullptr;
            throw;
        }
    }
    sqlite3_extended_result_codes(db_, 1);
}

SqliteDb::~SqliteDb() {
    statements_.clear();  // every statement finalized before the connection closes
    sqlite3_close(db_);
}

void SqliteDb::fail(int code) const {
    throw_error(db_, code);
}

void SqliteDb::exec(const char* sql) {
    if (int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK) fail(rc);
}

SqliteStatement& SqliteDb::statement(const char* sql) {
    auto it = statements_.find(sql);
    // The map is keyed by pointer, so equal text at a different address is prepared as a statement
    // of its own.
    if (it == statements_.end()) {
        sqlite3_stmt* stmt = nullptr;
        if (int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
            rc != SQLITE_OK)
            fail(rc);
        it = statements_.emplace(sql, std::make_unique<SqliteStatement>(db_, stmt)).first;
    }
    return it->second->reset();
}

std::string SqliteDb::value(const char* sql) {
    SqliteStatement& s = statement(sql);
    // A query that yields no row gives an empty string; the reset after reading ends the run at
    // once.
    std::string out = s.step() ? s.text(0) : std::string();
    s.reset();
    return out;
}

std::int64_t SqliteDb::changes() const {
    return sqlite3_changes64(db_);
}

SqliteDb::Transaction::Transaction(SqliteDb& db) : db_(db) {
    // IMMEDIATE takes the write lock at the start, so a file another program holds fails here,
    // before any statement of the transaction runs.
    db_.exec("BEGIN IMMEDIATE");
}

SqliteDb::Transaction::~Transaction() {
    // A destructor must not throw, so the result of ROLLBACK is ignored.
    if (!done_) sqlite3_exec(db_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteDb::Transaction::commit() {
    db_.exec("COMMIT");
    // done_ is set only after COMMIT succeeds; if COMMIT throws, the destructor still rolls back.
    done_ = true;
}

}  // namespace kvo
