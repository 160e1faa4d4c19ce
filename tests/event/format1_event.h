// An event file of format 1, made with SQLite alone exactly as the first version of the event
// made it (the tables, the header's marks, WAL), with a day's worth of rows in every table:
// what an upgrade must keep.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace zelvora::testing {

// Builds the format-1 file with raw SQLite, so the test of an upgrade starts from bytes no current
// writer made. The ASSERTs inside return only from this helper, so a caller that must stop on a
// failed build has to check for a fatal failure itself.
inline void MakeFormat1Event(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The tables are built under the rollback journal and WAL is switched on only after COMMIT,
  // because SQLite refuses to change into WAL mode inside a transaction. The rows tie together:
  // start_order, runs and corrections point at the competitor and round ids inserted above, and
  // the first correction names run 2, so an upgrade that renumbers rows would break these links.
  const char* sql = R"(
PRAGMA journal_mode = DELETE;
BEGIN IMMEDIATE;
PRAGMA application_id = 1514493489;
PRAGMA user_version = 1;
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE competitors(
  id INTEGER PRIMARY KEY,
  bib TEXT NOT NULL, name TEXT NOT NULL, class TEXT NOT NULL, club TEXT NOT NULL);
CREATE TABLE rounds(
  id INTEGER PRIMARY KEY, number INTEGER NOT NULL UNIQUE, name TEXT NOT NULL);
CREATE TABLE start_order(
  round_id INTEGER NOT NULL REFERENCES rounds(id),
  position INTEGER NOT NULL,
  competitor_id INTEGER NOT NULL REFERENCES competitors(id),
  PRIMARY KEY(round_id, position)) WITHOUT ROWID;
CREATE TABLE runs(
  id INTEGER PRIMARY KEY,
  session_key TEXT NOT NULL, number INTEGER NOT NULL,
  round_id INTEGER REFERENCES rounds(id),
  competitor_id INTEGER REFERENCES competitors(id),
  time_ms INTEGER NOT NULL, penalty_ms INTEGER NOT NULL, distance INTEGER NOT NULL,
  missed INTEGER NOT NULL, timed_out INTEGER NOT NULL,
  name TEXT NOT NULL, remark TEXT NOT NULL, stamp REAL NOT NULL,
  UNIQUE(session_key, number));
CREATE TABLE corrections(
  id INTEGER PRIMARY KEY,
  kind INTEGER NOT NULL,
  run_id INTEGER REFERENCES runs(id),
  competitor_id INTEGER REFERENCES competitors(id),
  round_id INTEGER REFERENCES rounds(id),
  value INTEGER NOT NULL,
  reason TEXT NOT NULL,
  at TEXT NOT NULL);
INSERT INTO meta VALUES('title', 'Old Cup'), ('created', '2026-04-01T08:00:00.000Z'),
  ('current_round', '2');
INSERT INTO competitors VALUES(1, '1', 'Anna', 'Open', ''), (2, '2', 'Bert', 'Open', 'C');
INSERT INTO rounds VALUES(1, 1, 'Round 1'), (2, 2, 'Round 2');
INSERT INTO start_order VALUES(2, 1, 2), (2, 2, 1);
INSERT INTO runs VALUES(1, 's', 1, 1, 1, 1500, 0, 70, 0, 0, '1 Anna', '', 46000.5),
  (2, 's', 2, 1, 2, 1700, 2000, 70, 0, 0, '2 Bert', 'windy', 46000.6);
INSERT INTO corrections VALUES(1, 2, 2, NULL, NULL, -2000, 'judge', '2026-04-01T09:00:00.000Z'),
  (2, 5, NULL, 1, 2, 1, 'did not show', '2026-04-01T09:01:00.000Z');
COMMIT;
PRAGMA journal_mode = WAL;
)";
  char* error = nullptr;
  // sqlite3_exec runs the statements in order and stops at the first failing one, leaving its text
  // in error.
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
  // The message is copied before sqlite3_free and the connection is closed before the assertion,
  // so a failed build still releases both.
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

}  // namespace zelvora::testing
