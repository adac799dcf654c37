/*
 * Keeps accounts, domains, local groups and group memberships in the acct_ tables, on a connection
 * this object owns and closes, through statements prepared once in the constructor. Each public
 * method takes mu_, so calls on one object run one at a time, and each fails with
 * kErrorBadDatabase when any statement failed to prepare. The writes that read before they write
 * (InsertAccount, CreateGroup, MachinePrefix) run between Begin and Commit or Rollback, and the
 * helpers FindOrMakeDomain and NextRid expect that open transaction and the held lock. Not-found
 * results come back as their own error numbers, which AccountsImpl uses to move on to the next
 * kind of look-up.
 */
#include "accounts_tables.h"

#include "platform/error.h"
#include "sid.h"

namespace platform::internal {

// Each domain row holds its SID prefix and the next RID to hand out. Names compare without regard
// to case through COLLATE NOCASE. An account's (domain, name) pair is unique, and so is its upn,
// which is NULL when the account has none. Groups keep their rid so that GroupsHolding can list
// them in creation order.
const char kAccountSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS acct_domains (
  name TEXT PRIMARY KEY COLLATE NOCASE,
  prefix TEXT NOT NULL UNIQUE,
  next_rid INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS acct_accounts (
  sid TEXT PRIMARY KEY,
  domain TEXT NOT NULL COLLATE NOCASE,
  name TEXT NOT NULL COLLATE NOCASE,
  upn TEXT UNIQUE COLLATE NOCASE,
  full_name TEXT NOT NULL,
  hash TEXT NOT NULL,
  must_change INTEGER NOT NULL,
  expired INTEGER NOT NULL,
  disabled INTEGER NOT NULL,
  cloud INTEGER NOT NULL,
  UNIQUE (domain, name));
CREATE TABLE IF NOT EXISTS acct_groups (
  rid INTEGER NOT NULL,
  sid TEXT PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  comment TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS acct_group_members (
  group_sid TEXT NOT NULL,
  member_sid TEXT NOT NULL,
  PRIMARY KEY (group_sid, member_sid)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS acct_group_members_by_member ON acct_group_members (member_sid);
)sql";

namespace {

// The column order must match the indexes that ReadAccount reads. The trailing space lets the
// constructor append WHERE or ORDER BY, and coalesce turns a NULL upn into "".
constexpr char kAccountColumns[] =
    "SELECT domain, name, sid, full_name, coalesce(upn, ''), hash, must_change, expired, "
    "disabled, cloud FROM acct_accounts ";

// Walks group membership from the given SIDs (a JSON array) through nested local groups; UNION
// drops repeats, so a membership cycle ends.
constexpr char kGroupsHoldingSql[] = R"sql(
WITH RECURSIVE held(sid) AS (
  SELECT value FROM json_each(?1)
  UNION
  SELECT m.group_sid FROM acct_group_members AS m JOIN held ON m.member_sid = held.sid)
SELECT g.sid FROM acct_groups AS g JOIN held ON held.sid = g.sid ORDER BY g.rid
)sql";

// Column indexes follow kAccountColumns: 0 is the domain, 2 the sid, 6 to 9 the flags stored as
// integers.
AccountRow ReadAccount(const StatementUse& use) {
  AccountRow row;
  row.domain = use.Text(0);
  row.name = use.Text(1);
  row.sid = use.Text(2);
  row.full_name = use.Text(3);
  row.upn = use.Text(4);
  row.hash = use.Text(5);
  row.must_change_password = use.Integer(6) != 0;
  row.password_expired = use.Integer(7) != 0;
  row.disabled = use.Integer(8) != 0;
  row.cloud = use.Integer(9) != 0;
  return row;
}

// A JSON array of SID strings; SIDs hold only "S", digits and "-", so they need no escaping.
std::string SidArray(const std::vector<std::string>& sids) {
  // SIDs that CanonicalSid would change are dropped, so only the plain SID form reaches the JSON.
  // json.size() > 1 means an element is already written and needs a comma before the next:
  // {"S-1-1-0", "x"} gives ["S-1-1-0"].
  std::string json = "[";
  for (const std::string& sid : sids) {
    if (CanonicalSid(sid) != sid) continue;
    json += (json.size() > 1 ? ",\"" : "\"") + sid + "\"";
  }
  return json + "]";
}

// Every code other than SQLITE_DONE, constraint failures included, is reported as a database
// error; callers that need constraints told apart check rc before this.
uint32_t StepDone(int rc) {
  if (rc == SQLITE_DONE) return kErrorSuccess;
  return kErrorBadDatabase;
}

}  // namespace

// The chained && stops at the first statement that fails to prepare and leaves prepared_ false;
// every method then refuses with kErrorBadDatabase.
AccountTables::AccountTables(sqlite3* db) : db_(db) {
  std::string select = kAccountColumns;
  prepared_ =
      account_by_name_.Prepare(db_, (select + "WHERE domain = ?1 AND name = ?2").c_str()) &&
      account_by_upn_.Prepare(db_, (select + "WHERE upn = ?1").c_str()) &&
      account_by_sid_.Prepare(db_, (select + "WHERE sid = ?1").c_str()) &&
      list_accounts_.Prepare(db_, (select + "ORDER BY domain, name").c_str()) &&
      insert_account_.Prepare(db_,
                              "INSERT INTO acct_accounts (sid, domain, name, upn, full_name, hash, "
                              "must_change, expired, disabled, cloud) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)") &&
      update_hash_.Prepare(db_,
                           "UPDATE acct_accounts SET hash = ?2, "
                           "must_change = must_change AND NOT ?3, expired = expired AND NOT ?3 "
                           "WHERE sid = ?1") &&
      update_hash_if_.Prepare(db_,
                              "UPDATE acct_accounts SET hash = ?2, "
                              "must_change = must_change AND NOT ?3, "
                              "expired = expired AND NOT ?3 WHERE sid = ?1 AND hash = ?4") &&
      domain_by_name_.Prepare(db_,
                              "SELECT name, prefix, next_rid FROM acct_domains WHERE name = ?1") &&
      domain_by_prefix_.Prepare(db_, "SELECT name FROM acct_domains WHERE prefix = ?1") &&
      insert_domain_.Prepare(db_,
                             "INSERT INTO acct_domains (name, prefix, next_rid) "
                             "VALUES (?1, ?2, ?3)") &&
      bump_rid_.Prepare(db_, "UPDATE acct_domains SET next_rid = next_rid + 1 WHERE name = ?1") &&
      group_by_name_.Prepare(db_, "SELECT sid, name, comment FROM acct_groups WHERE name = ?1") &&
      group_by_sid_.Prepare(db_, "SELECT sid, name, comment FROM acct_groups WHERE sid = ?1") &&
      insert_group_.Prepare(db_,
                            "INSERT INTO acct_groups (rid, sid, name, comment) "
                            "VALUES (?1, ?2, ?3, ?4)") &&
      insert_member_.Prepare(db_,
                             "INSERT INTO acct_group_members (group_sid, member_sid) "
                             "VALUES (?1, ?2)") &&
      delete_member_.Prepare(db_,
                             "DELETE FROM acct_group_members "
                             "WHERE group_sid = ?1 AND member_sid = ?2") &&
      groups_holding_.Prepare(db_, kGroupsHoldingSql);
}

AccountTables::~AccountTables() {
  // The statements are finalized by their own destructors before the connection closes, because
  // sqlite3_close_v2 defers the close until then.
  sqlite3_close_v2(db_);
}

uint32_t AccountTables::FindAccount(const Statement& statement, std::string_view key1,
                                    std::string_view key2, AccountRow* row) {
  std::lock_guard lock(mu_);
  if (!prepared_) return kErrorBadDatabase;
  StatementUse use(statement);
  use.Bind(1, key1);
  // Only the by-name statement has a ?2. FindAccountByName has already refused an empty name, so
  // its second key is always bound.
  if (!key2.empty()) use.Bind(2, key2);
  int rc = use.Step();
  // No row means the key is unknown. Callers read kErrorNoneMapped as "not here" and go on to the
  // next kind of look-up.
  if (rc == SQLITE_DONE) return kErrorNoneMapped;
  if (rc != SQLITE_ROW) return kErrorBadDatabase;
  *row = ReadAccount(use);
  return kErrorSuccess;
}

uint32_t AccountTables::FindAccountByName(std::string_view domain, std::string_view name,
                                          AccountRow* row) {
  if (name.empty()) return kErrorNoneMapped;
  return FindAccount(account_by_name_, domain, name, row);
}

uint32_t AccountTables::FindAccountByUpn(std::string_view upn, AccountRow* row) {
  if (upn.empty()) return kErrorNoneMapped;
  return FindAccount(account_by_upn_, upn, {}, row);
}

uint32_t AccountTables::FindAccountBySid(std::string_view sid, AccountRow* row) {
  if (sid.empty()) return kErrorNoneMapped;
  return FindAccount(account_by_sid_, sid, {}, row);
}

uint32_t AccountTables::ListAccounts(std::vector<AccountRow>* rows) {
  std::lock_guard lock(mu_);
  if (!prepared_) return kErrorBadDatabase;
  StatementUse use(list_accounts_);
  std::vector<AccountRow> found;
  int rc;
  while ((rc = use.Step()) == SQLITE_ROW) found.push_back(ReadAccount(use));
  if (rc != SQLITE_DONE) return kErrorBadDatabase;
  *rows = std::move(found);
  return kErrorSuccess;
}

uint32_t AccountTables::Begin() {
  std::string ignored;
  // IMMEDIATE takes the write lock when the transaction starts, so the reads that follow and the
  // later writes see the same state even with a second process on the file.
  return ExecSql(db_, "BEGIN IMMEDIATE", &ignored) ? kErrorSuccess : kErrorBadDatabase;
}

uint32_t AccountTables::Commit() {
  std::string ignored;
  if (ExecSql(db_, "COMMIT", &ignored)) return kErrorSuccess;
  // A failed COMMIT can leave the transaction open, so it is rolled back rather than left on the
  // connection.
  Rollback();
  return kErrorBadDatabase;
}

void AccountTables::Rollback() {
  std::string ignored;
  // The rollback runs only while a transaction is open; when SQLite has already ended it, the
  // connection is back in autocommit mode.
  if (!sqlite3_get_autocommit(db_)) ExecSql(db_, "ROLLBACK", &ignored);
}

// Needs mu_ and an open transaction. Returns the domain's stored spelling, its prefix and its
// current next_rid. A missing domain is created with a random "S-1-5-21-" prefix of three
// sub-authorities. Because the name column is NOCASE, "corp" finds a row first written as "CORP"
// and *spelling is "CORP".
uint32_t AccountTables::FindOrMakeDomain(std::string_view domain, std::string* prefix, int64_t* rid,
                                         std::string* spelling) {
  prefix->clear();
  {
    StatementUse use(domain_by_name_);
    use.Bind(1, domain);
    int rc = use.Step();
    if (rc == SQLITE_ROW) {
      *spelling = use.Text(0);
      *prefix = use.Text(1);
      *rid = use.Integer(2);
    } else if (rc != SQLITE_DONE) {
      return kErrorBadDatabase;
    }
  }
  // An empty prefix means the look-up found no row, since the prefixes inserted below are never
  // empty.
  if (prefix->empty()) {
    std::string triple = RandomSubAuthorities(3);
    if (triple.empty()) return kErrorNotEnoughMemory;
    *prefix = "S-1-5-21-" + triple;
    *rid = kFirstRid;
    *spelling = std::string(domain);
    StatementUse use(insert_domain_);
    use.Bind(1, domain);
    use.Bind(2, *prefix);
    use.Bind(3, static_cast<int64_t>(kFirstRid));
    if (uint32_t error = StepDone(use.Step())) return error;
  }
  return kErrorSuccess;
}

// The rid handed back is the value before the bump. A new domain is inserted with next_rid =
// kFirstRid, so the caller gets kFirstRid and the row holds kFirstRid + 1 afterwards.
uint32_t AccountTables::NextRid(std::string_view domain, std::string* prefix, int64_t* rid,
                                std::string* spelling) {
  if (uint32_t error = FindOrMakeDomain(domain, prefix, rid, spelling)) return error;
  StatementUse use(bump_rid_);
  use.Bind(1, domain);
  return StepDone(use.Step());
}

uint32_t AccountTables::InsertAccount(AccountRow* row) {
  std::lock_guard lock(mu_);
  if (!prepared_) return kErrorBadDatabase;
  if (uint32_t error = Begin()) return error;
  uint32_t error = kErrorSuccess;
  // A machine account may not take the name of a local group; CreateGroup checks the reverse case.
  if (row->domain == kMachineDomain) {
    StatementUse use(group_by_name_);
    use.Bind(1, row->name);
    int rc = use.Step();
    if (rc == SQLITE_ROW) error = kErrorAlreadyExists;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) error = kErrorBadDatabase;
  }
  // A SID that is already set, as PrepareAccount sets for cloud accounts, skips RID allocation, so
  // the cloud domain never gets an acct_domains row.
  if (!error && row->sid.empty()) {
    std::string prefix, spelling;
    int64_t rid = 0;
    error = NextRid(row->domain, &prefix, &rid, &spelling);
    row->sid = prefix + "-" + std::to_string(rid);
    // The domain is rewritten to the spelling stored in acct_domains, so every account of one
    // domain carries the same case.
    row->domain = spelling;
  }
  if (!error) {
    StatementUse use(insert_account_);
    use.Bind(1, row->sid);
    use.Bind(2, row->domain);
    use.Bind(3, row->name);
    // Leaving ?4 unbound stores NULL, and the UNIQUE upn column allows any number of NULLs.
    if (!row->upn.empty()) use.Bind(4, row->upn);
    use.Bind(5, row->full_name);
    use.Bind(6, row->hash);
    use.Bind(7, int64_t{row->must_change_password});
    use.Bind(8, int64_t{row->password_expired});
    use.Bind(9, int64_t{row->disabled});
    use.Bind(10, int64_t{row->cloud});
    int rc = use.Step();
    // rc & 0xff reduces an extended code such as SQLITE_CONSTRAINT_UNIQUE to its primary code. A
    // clash on sid, on (domain, name) or on upn all read kErrorAlreadyExists.
    if ((rc & 0xff) == SQLITE_CONSTRAINT)
      error = kErrorAlreadyExists;
    else if (rc != SQLITE_DONE)
      error = kErrorBadDatabase;
  }
  // The rollback also undoes a domain created and a RID bumped in this transaction.
  if (error) {
    Rollback();
    return error;
  }
  return Commit();
}

uint32_t AccountTables::UpdateHash(std::string_view sid, std::string_view expected_hash,
                                   std::string_view new_hash, bool clear_marks) {
  std::lock_guard lock(mu_);
  if (!prepared_) return kErrorBadDatabase;
  // An empty expected_hash picks the unconditional update; otherwise the row changes only while
  // its hash still equals expected_hash.
  const Statement& statement = expected_hash.empty() ? update_hash_ : update_hash_if_;
  StatementUse use(statement);
  use.Bind(1, sid);
  use.Bind(2, new_hash);
  // With clear_marks 1 the must-change and expired marks become 0; with 0 they keep their values.
  use.Bind(3, int64_t{clear_marks});
  if (!expected_hash.empty()) use.Bind(4, expected_hash);
  if (uint32_t error = StepDone(use.Step())) return error;
  // sqlite3_changes counts the rows changed by the last statement on this connection. mu_ keeps
  // other calls on this object from running a statement in between.
  if (sqlite3_changes(db_) > 0) return kErrorSuccess;
  // No row changed means an unknown SID for the unconditional update, or a hash that changed after
  // the caller read it.
  return expected_hash.empty() ? kErrorNoneMapped : kErrorWrongOldPassword;
}

uint32_t AccountTables::DomainPrefix(std::string_view domain, std::string* prefix) {
  std::lock_guard lock(mu_);
  if (!prepared_) return kErrorBadDatabase;
  StatementUse use(domain_by_name_);
  use.Bind(1, domain);
  int rc = use.Step();
  if (rc == SQLITE_DONE) return kErrorNoneMapped;
  if (rc != SQLITE_ROW) return kErrorBadDatabase;
  *prefix = use.Text(1);
  return kErrorSuccess;
}

uint32_t AccountTables::MachinePrefix(std::string* prefix) {
  std::lock_guard lock(mu_);
  if (!prepared_) return kErrorBadDatabase;
  if (uint32_t error = Begin()) return error;
  std::string found, spelling;
  int64_t rid = 0;
  // The first request creates the machine domain with a random prefix. The commit keeps that
  // prefix, so later calls return the same one.
  if (uint32_t error = FindOrMakeDomain(kMachineDomain, &found, &rid, &spelling)) {
    Rollback();
    return error;
  }
  if (uint32_t error = Commit()) return error;
  *prefix = found;
  return kErrorSuccess;
}

uint32_t AccountTables::DomainOfPrefix(std::string_view prefix, std::string* domain) {
  std::lock_guard lock(mu_);
  if (!prepared_) return kErrorBadDatabase;
  StatementUse use(domain_by_prefix_);
  use.Bind(1, prefix);
  int rc = use.Step();
  if (rc == SQLITE_DONE) return kErrorNoneMapped;
  if (rc != SQLITE_ROW) return kErrorBadDatabase;
  *domain = use.Text(0);
  return kErrorSuccess;
}

uint32_t AccountTables::CreateGroup(std::string_view name, std::string_view comment,
                                    std::string* sid) {
  std::lock_guard lock(mu_);
  if (!prepared_) return kErrorBadDatabase;
  if (uint32_t error = Begin()) return error;
  uint32_t error = kErrorSuccess;
  {
    // A group may not take the name of a machine account.
    StatementUse use(account_by_name_);
    use.Bind(1, std::string_view(kMachineDomain));
    use.Bind(2, name);
    int rc = use.Step();
    if (rc == SQLITE_ROW) error = kErrorAlreadyExists;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) error = kErrorBadDatabase;
  }
  std::string prefix, spelling, new_sid;
  int64_t rid = 0;
  if (!error) error = NextRid(kMachineDomain, &prefix, &rid, &spelling);
  if (!error) {
    new_sid = prefix + "-" + std::to_string(rid);
    StatementUse use(insert_group_);
    // The group's rid comes from the machine domain's counter, which accounts use as well, so
    // group and account SIDs of the machine never repeat each other.
    use.Bind(1, rid);
    use.Bind(2, new_sid);
    use.Bind(3, name);
    use.Bind(4, comment);
    int rc = use.Step();
    // Here a constraint clash means another group already has the name, since names are unique
    // without regard to case.
    if ((rc & 0xff) == SQLITE_CONSTRAINT)
      error = kErrorAliasExists;
    else if (rc != SQLITE_DONE)
      error = kErrorBadDatabase;
  }
  if (error) {
    Rollback();
    return error;
  }
  if (uint32_t commit_error = Commit()) return commit_error;
  *sid = new_sid;
  return kErrorSuccess;
}

uint32_t AccountTables::FindGroupByName(std::string_view name, GroupRow* row) {
  std::lock_guard lock(mu_);
  if (!prepared_) return kErrorBadDatabase;
  StatementUse use(group_by_name_);
  use.Bind(1, name);
  int rc = use.Step();
  if (rc == SQLITE_DONE) return kErrorNoSuchAlias;
  if (rc != SQLITE_ROW) return kErrorBadDatabase;
  *row = {std::string(use.Text(0)), std::string(use.Text(1)), std::string(use.Text(2))};
  return kErrorSuccess;
}

uint32_t AccountTables::FindGroupBySid(std::string_view sid, GroupRow* row) {
  std::lock_guard lock(mu_);
  if (!prepared_) return kErrorBadDatabase;
  StatementUse use(group_by_sid_);
  use.Bind(1, sid);
  int rc = use.Step();
  if (rc == SQLITE_DONE) return kErrorNoneMapped;
  if (rc != SQLITE_ROW) return kErrorBadDatabase;
  *row = {std::string(use.Text(0)), std::string(use.Text(1)), std::string(use.Text(2))};
  return kErrorSuccess;
}

uint32_t AccountTables::AddMember(std::string_view group_sid, std::string_view member_sid) {
  std::lock_guard lock(mu_);
  if (!prepared_) return kErrorBadDatabase;
  StatementUse use(insert_member_);
  use.Bind(1, group_sid);
  use.Bind(2, member_sid);
  int rc = use.Step();
  // The (group_sid, member_sid) primary key turns a second add of the same pair into
  // kErrorMemberInAlias.
  if ((rc & 0xff) == SQLITE_CONSTRAINT) return kErrorMemberInAlias;
  return StepDone(rc);
}

uint32_t AccountTables::RemoveMember(std::string_view group_sid, std::string_view member_sid) {
  std::lock_guard lock(mu_);
  if (!prepared_) return kErrorBadDatabase;
  StatementUse use(delete_member_);
  use.Bind(1, group_sid);
  use.Bind(2, member_sid);
  if (uint32_t error = StepDone(use.Step())) return error;
  // A delete that matched no row means the SID was not a member.
  return sqlite3_changes(db_) > 0 ? kErrorSuccess : kErrorMemberNotInAlias;
}

uint32_t AccountTables::GroupsHolding(const std::vector<std::string>& sids,
                                      std::vector<std::string>* groups) {
  // The JSON is built before the lock is taken, so mu_ is held only for the query.
  std::string json = SidArray(sids);
  std::lock_guard lock(mu_);
  if (!prepared_) return kErrorBadDatabase;
  StatementUse use(groups_holding_);
  use.Bind(1, json);
  std::vector<std::string> found;
  int rc;
  while ((rc = use.Step()) == SQLITE_ROW) found.emplace_back(use.Text(0));
  if (rc != SQLITE_DONE) return kErrorBadDatabase;
  *groups = std::move(found);
  return kErrorSuccess;
}

}  // namespace platform::internal
