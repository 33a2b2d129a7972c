// The ODBC session: every ODBC call of the program is in this file. The
// driver manager is unixODBC on Linux and the system's odbc32 on Windows;
// both take the same ANSI calls. Values always travel as bound parameters.
//
// The Windows ODBC headers use the system's base types without including
// them, so the system header goes first there; nothing else differs.
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "app/db_session.h"

namespace {

// How long a connection attempt may take before the server counts as down.
constexpr SQLUINTEGER kLoginTimeoutS = 5;
// How long one statement may wait (a table lock another client holds, a
// server busy elsewhere) before it fails and the run stays pending: the
// uploader's next attempt tries again, nothing waits on the database.
constexpr SQLULEN kQueryTimeoutS = 5;

// SQL_SUCCESS_WITH_INFO counts as done too: the call worked and only left warnings (a cut value,
// an ignored attribute) in the handle's diagnostics.
bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// The handle's diagnostic records: the first SQLSTATE and every message.
void Diagnose(SQLSMALLINT type, SQLHANDLE handle, const char* what, DbError& error) {
  // Cleared first, so a DbError reused across calls never mixes an earlier failure's state or text
  // with this one.
  error.state.clear();
  error.text.clear();
  // Diagnostic records are numbered from 1; the loop stops at the first number SQLGetDiagRecA no
  // longer succeeds for, which is SQL_NO_DATA past the last record. A null handle reads no record
  // at all.
  for (SQLSMALLINT i = 1; handle != SQL_NULL_HANDLE; ++i) {
    // Five SQLSTATE characters plus the terminator.
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    if (!Ok(SQLGetDiagRecA(type, handle, i, state, &native, message, sizeof message, &length))) {
      break;
    }
    // Only the first record's state is kept, so IsUniqueViolation judges by the first diagnostic
    // alone.
    if (error.state.empty()) error.state = reinterpret_cast<const char*>(state);
    if (!error.text.empty()) error.text += "; ";
    error.text += "[" + std::string(reinterpret_cast<const char*>(state)) + "] " +
                  reinterpret_cast<const char*>(message);
  }
  // Without any record (a null handle, or a driver that posted none) the text names the failed
  // call, so the text is never empty while state may be.
  if (error.text.empty()) error.text = std::string(what) + " failed";
}

// Owns the one statement handle of an Execute or TableExists call and frees it on every return
// path; callers test get() against the null handle to learn whether allocation failed.
class OdbcStatement {
 public:
  explicit OdbcStatement(SQLHDBC dbc) {
    // Reset to the null handle on failure so that get() and the destructor can tell no handle was
    // made.
    if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_))) {
      stmt_ = SQL_NULL_HSTMT;
      return;
    }
    // A driver that cannot time statements out says so with a warning; the
    // uploader's grace at exit still keeps the station from waiting.
    SQLSetStmtAttr(stmt_, SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(kQueryTimeoutS)), 0);
  }
  // Freeing the statement also drops its parameter bindings and any unread result set.
  ~OdbcStatement() {
    if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
  }
  OdbcStatement(const OdbcStatement&) = delete;
  OdbcStatement& operator=(const OdbcStatement&) = delete;
  SQLHSTMT get() const { return stmt_; }

 private:
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

// Reads every row of the statement's result set, columns as text.
bool FetchRows(SQLHSTMT stmt, std::vector<DbRow>& rows, DbError& error) {
  // Zero columns means the statement produced no result set (an INSERT, say); rows is then left as
  // it was.
  SQLSMALLINT columns = 0;
  if (!Ok(SQLNumResultCols(stmt, &columns))) {
    Diagnose(SQL_HANDLE_STMT, stmt, "SQLNumResultCols", error);
    return false;
  }
  if (columns == 0) return true;
  for (;;) {
    // rows is appended to, never cleared.
    SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) return true;
    if (!Ok(rc)) {
      Diagnose(SQL_HANDLE_STMT, stmt, "SQLFetch", error);
      return false;
    }
    DbRow row;
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
      std::string value;
      bool null = false;
      // One column may take several SQLGetData calls, each continuing where the last stopped,
      // until the value is complete.
      for (;;) {
        char chunk[4096];
        SQLLEN length = 0;
        // Columns are read in ascending order within a row, as SQLGetData needs for columns that
        // are not bound.
        rc = SQLGetData(stmt, c, SQL_C_CHAR, chunk, sizeof chunk, &length);
        // The column was read to its end already; the value ends here.
        if (rc == SQL_NO_DATA) break;
        if (!Ok(rc)) {
          Diagnose(SQL_HANDLE_STMT, stmt, "SQLGetData", error);
          return false;
        }
        // A NULL shows on the first call for the column; it stays distinct from an empty text.
        if (length == SQL_NULL_DATA) {
          null = true;
          break;
        }
        // A chunk that did not hold the rest is full save its terminator.
        const bool more = length == SQL_NO_TOTAL || length >= static_cast<SQLLEN>(sizeof chunk);
        // For a 5000-byte value the first call reports 5000, at least 4096, so 4095 bytes are
        // appended; the second reports 905 and appends them whole, ending the value. SQL_NO_TOTAL
        // counts as more to come.
        value.append(chunk, more ? sizeof chunk - 1 : static_cast<size_t>(length));
        if (!more) break;
      }
      row.push_back(null ? std::nullopt : std::optional<std::string>(value));
    }
    rows.push_back(std::move(row));
  }
}

// One environment handle for the object's life and one connection handle per successful Connect;
// after any Connect, dbc_ is non-null just while connected_ is true.
class OdbcSession final : public CDbSession {
 public:
  OdbcSession() {
    if (Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) {
      // ODBC 3 behaviour is set on the environment before any connection handle is allocated from
      // it.
      SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    } else {
      env_ = SQL_NULL_HENV;
    }
  }
  // The connection handle goes before the environment it was allocated from.
  ~OdbcSession() override {
    Disconnect();
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }

  bool Connect(const std::string& connection, DbError& error) override {
    Disconnect();
    if (env_ == SQL_NULL_HENV) {
      // No handle exists to diagnose, so state and text are given here.
      error = {"HY001", "the ODBC driver manager could not be initialised"};
      return false;
    }
    if (!Ok(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) {
      Diagnose(SQL_HANDLE_ENV, env_, "SQLAllocHandle", error);
      dbc_ = SQL_NULL_HDBC;
      return false;
    }
    // Set before connecting, since the login timeout governs the connect call.
    SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(kLoginTimeoutS)), 0);
    // Copied into a terminated, writable buffer because the ANSI call takes a non-const SQLCHAR
    // pointer.
    std::vector<SQLCHAR> text(connection.begin(), connection.end());
    text.push_back(0);
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    // With no window and SQL_DRIVER_NOPROMPT a string lacking needed values fails instead of
    // asking; the completed string returned in out is not used.
    const SQLRETURN rc = SQLDriverConnectA(dbc_, nullptr, text.data(), SQL_NTS, out, sizeof out,
                                           &outLength, SQL_DRIVER_NOPROMPT);
    if (!Ok(rc)) {
      // Diagnosed before the handle is freed, since its records live on it.
      Diagnose(SQL_HANDLE_DBC, dbc_, "SQLDriverConnect", error);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
      dbc_ = SQL_NULL_HDBC;
      return false;
    }
    connected_ = true;
    return true;
  }

  void Disconnect() override {
    if (dbc_ == SQL_NULL_HDBC) return;
    if (connected_) SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    dbc_ = SQL_NULL_HDBC;
    connected_ = false;
  }

  bool IsConnected() const override { return connected_; }

  bool Execute(const std::string& sql, const std::vector<DbValue>& params, DbError& error,
               std::vector<DbRow>* rows) override {
    // SQLSTATE 08003 is the standard "connection does not exist".
    if (!connected_) {
      error = {"08003", "not connected"};
      return false;
    }
    // A fresh statement for each call: prepared, bound, executed and fetched here, freed as
    // Execute returns.
    OdbcStatement stmt(dbc_);
    if (stmt.get() == SQL_NULL_HSTMT) {
      Diagnose(SQL_HANDLE_DBC, dbc_, "SQLAllocHandle", error);
      return false;
    }
    std::vector<SQLCHAR> text(sql.begin(), sql.end());
    text.push_back(0);
    if (!Ok(SQLPrepareA(stmt.get(), text.data(), SQL_NTS))) {
      Diagnose(SQL_HANDLE_STMT, stmt.get(), "SQLPrepare", error);
      return false;
    }
    // The bound buffers must stay where they are until the statement ran.
    struct Bound {
      int64_t integer = 0;
      double real = 0;
      std::string text;
      SQLLEN indicator = 0;
    };
    // Sized once before binding, so no element moves and every address handed to SQLBindParameter
    // stays valid until SQLExecute.
    std::vector<Bound> bound(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      Bound& b = bound[i];
      const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(i + 1);
      SQLRETURN rc;
      // Each '?' is bound by position (i + 1) and by the variant's alternative; std::monostate
      // falls to the last branch and binds NULL.
      if (const int64_t* v = std::get_if<int64_t>(&params[i])) {
        b.integer = *v;
        rc = SQLBindParameter(stmt.get(), number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                              &b.integer, 0, &b.indicator);
      } else if (const double* d = std::get_if<double>(&params[i])) {
        b.real = *d;
        rc = SQLBindParameter(stmt.get(), number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0,
                              &b.real, 0, &b.indicator);
      } else if (const std::string* s = std::get_if<std::string>(&params[i])) {
        b.text = *s;
        // The length travels in the indicator, so the text needs no terminator and may hold any
        // bytes.
        b.indicator = static_cast<SQLLEN>(b.text.size());
        // An empty text still passes a column size of 1, while its indicator says 0 bytes.
        rc = SQLBindParameter(stmt.get(), number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                              b.text.empty() ? 1 : b.text.size(), 0, b.text.data(),
                              static_cast<SQLLEN>(b.text.size()), &b.indicator);
      } else {
        // NULL needs no buffer; VARCHAR of size 1 is only a nominal type for it.
        b.indicator = SQL_NULL_DATA;
        rc = SQLBindParameter(stmt.get(), number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0,
                              nullptr, 0, &b.indicator);
      }
      if (!Ok(rc)) {
        Diagnose(SQL_HANDLE_STMT, stmt.get(), "SQLBindParameter", error);
        return false;
      }
    }
    const SQLRETURN rc = SQLExecute(stmt.get());
    // SQL_NO_DATA is accepted: an UPDATE or DELETE that matched no row returns it and still
    // succeeded.
    if (!Ok(rc) && rc != SQL_NO_DATA) {
      Diagnose(SQL_HANDLE_STMT, stmt.get(), "SQLExecute", error);
      return false;
    }
    // The result set is read while the statement still exists; without rows it is dropped with the
    // statement.
    if (rows != nullptr) return FetchRows(stmt.get(), *rows, error);
    return true;
  }

  bool TableExists(const std::string& name, bool& exists, DbError& error) override {
    exists = false;
    if (!connected_) {
      error = {"08003", "not connected"};
      return false;
    }
    OdbcStatement stmt(dbc_);
    if (stmt.get() == SQL_NULL_HSTMT) {
      Diagnose(SQL_HANDLE_DBC, dbc_, "SQLAllocHandle", error);
      return false;
    }
    std::vector<SQLCHAR> table(name.begin(), name.end());
    table.push_back(0);
    SQLCHAR type[] = "TABLE";
    // Catalog and schema are left null, so a table of that name in any schema matches; only type
    // TABLE is asked for, so a view of that name does not.
    if (!Ok(SQLTablesA(stmt.get(), nullptr, 0, nullptr, 0, table.data(), SQL_NTS, type, SQL_NTS))) {
      Diagnose(SQL_HANDLE_STMT, stmt.get(), "SQLTables", error);
      return false;
    }
    std::vector<DbRow> rows;
    if (!FetchRows(stmt.get(), rows, error)) return false;
    // Any row of the catalog's answer means the table exists.
    exists = !rows.empty();
    return true;
  }

  // Only switches auto-commit off; the transaction itself begins with the next statement.
  bool Begin(DbError& error) override {
    if (!Ok(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_AUTOCOMMIT_OFF)),
                              0))) {
      Diagnose(SQL_HANDLE_DBC, dbc_, "SQLSetConnectAttr", error);
      return false;
    }
    return true;
  }

  bool Commit(DbError& error) override {
    // Auto-commit is switched back on whether or not the commit worked; Diagnose runs first so the
    // SQLEndTran records are read before the attribute call.
    const bool ok = Ok(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT));
    if (!ok) Diagnose(SQL_HANDLE_DBC, dbc_, "SQLEndTran", error);
    AutoCommit();
    return ok;
  }

  void Rollback() override {
    // Without a connection handle there is nothing to roll back.
    if (dbc_ == SQL_NULL_HDBC) return;
    SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
    AutoCommit();
  }

  std::string ServerProduct() override {
    char name[128] = {};
    SQLSMALLINT length = 0;
    // Empty when not connected or when the call fails; a longer name is cut to 127 characters.
    if (!connected_ || !Ok(SQLGetInfoA(dbc_, SQL_DBMS_NAME, name, sizeof name, &length))) return "";
    return name;
  }

 private:
  void AutoCommit() {
    SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_AUTOCOMMIT_ON)), 0);
  }

  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
};

}  // namespace

// Not connected yet; if the environment could not be set up, Connect reports it as HY001.
std::unique_ptr<CDbSession> OpenOdbcSession() { return std::make_unique<OdbcSession>(); }
