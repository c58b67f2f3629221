// Copyright 2026 The Tallyra authors
// SPDX-License-Identifier: Apache-2.0

#include "Eventually.h"
#include "PostgresFixture.h"

#include <future>

namespace {

/// A test of a database that fails.
class CPostgresFaultTest : public CPostgresTest {
  protected:
    /// Ends the connection of a collector that waits for a lock.
    void TerminateWaiting() const {
        const std::string waiting =
            "FROM pg_stat_activity WHERE application_name = 'tallyra-collect' AND "
            "datname = current_database() AND wait_event_type = 'Lock'";
        ASSERT_TRUE(Eventually([&] { return Number("SELECT count(*) " + waiting) == 1; }));
        Query("SELECT pg_terminate_backend(pid) " + waiting);
    }

    /// @return what Add throws while the table is locked and its connection is ended
    std::string AddAndTerminate(CTYPostgresDatabase& database, const Batches& batches,
                                const std::string& table) const {
        pqxx::connection connection(Url());
        pqxx::work locking(connection);
        locking.exec("LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE");
        auto adding = std::async(std::launch::async, [&]() -> std::string {
            try {
                database.Add(batches);
                return "";
            } catch (const CTYDatabaseUnavailable& error) {
                return error.what();
            }
        });
        TerminateWaiting();
        return adding.get();
    }
};

TEST_F(CPostgresFaultTest, StoresNothingOfAKilledTransaction) {
    CFleetDevice device(1);
    const Batches batches = device.NextBatches(5, m_nNow);
    CTYPostgresDatabase database(Url());
    for (const char* pTable : {"devices", "contexts", "entries", "playbacks", "sources"}) {
        EXPECT_NE(AddAndTerminate(database, batches, pTable), "") << pTable;
        EXPECT_EQ(Stored(), 0) << pTable;
        EXPECT_EQ(database.StoredUpTo(device.Name(), device.Epoch()), 0) << pTable;
    }
    EXPECT_EQ(database.Add(batches).front().stored, 120);
    EXPECT_EQ(Stored(), 120);
    EXPECT_EQ(StoredTwice(), 0);
}

TEST_F(CPostgresFaultTest, WorksAgainAfterTheServerCrashed) {
    CFleetDevice device(1);
    CTYPostgresDatabase database(Url());
    database.Add(device.NextBatches(2, m_nNow));
    Server().Restart();
    EXPECT_THROW(database.Add(device.NextBatches(1, m_nNow)), CTYDatabaseUnavailable);
    CFleetDevice same(1);
    EXPECT_EQ(database.Add(same.NextBatches(3, m_nNow)).front().stored, 72);
    EXPECT_EQ(Stored(), 72);
    EXPECT_EQ(StoredTwice(), 0);
}

TEST_F(CPostgresFaultTest, TakesAStandbyForUnavailable) {
    CFleetDevice device(1);
    CTYPostgresDatabase database(Url());
    database.Add(device.NextBatches(1, m_nNow));
    Query("ALTER ROLE tallyra SET default_transaction_read_only = on");
    Server().Restart();
    EXPECT_THROW(database.Maintain(), CTYDatabaseUnavailable);
    EXPECT_THROW(database.Add(device.NextBatches(1, m_nNow)), CTYDatabaseUnavailable);
    Query(
        "SET transaction_read_only = off; ALTER ROLE tallyra RESET default_transaction_read_only");
    Server().Restart();
}

TEST_F(CPostgresFaultTest, KeepsRecordsWhileTheTablesAreNotItsOwn) {
    CFleetDevice device(1);
    const Batches batches = device.NextBatches(1, m_nNow);
    CTYPostgresDatabase database(Url());
    Query("ALTER TABLE entries RENAME COLUMN padding TO filler");
    EXPECT_THROW(database.Add(batches), CTYDatabaseUnavailable);
    Query("ALTER TABLE entries RENAME COLUMN filler TO padding; ALTER TABLE playbacks RENAME TO x");
    EXPECT_THROW(database.Add(batches), CTYDatabaseUnavailable);
    Query("ALTER TABLE x RENAME TO playbacks; UPDATE sources SET covered = '{[,)}'");
    EXPECT_THROW(database.Add(batches), CTYDatabaseUnavailable);
    EXPECT_THROW(database.StoredUpTo(device.Name(), device.Epoch()), CTYDatabaseUnavailable);
    Query("UPDATE sources SET covered = '{}'");
    EXPECT_EQ(database.Add(batches).front().stored, 24);
}

TEST_F(CPostgresFaultTest, KeepsRecordsWhileItHasNoRight) {
    CFleetDevice device(1);
    CTYPostgresDatabase(Url()).Add(device.NextBatches(1, m_nNow));
    const Batches more = device.NextBatches(1, m_nNow);
    Query(
        "CREATE ROLE collector; GRANT USAGE ON SEQUENCE context_ids TO collector; "
        "GRANT ALL ON ALL TABLES IN SCHEMA public TO collector; "
        "REVOKE INSERT ON entries FROM collector");
    CTYPostgresDatabase database(Url() + "&options=-crole%3Dcollector");
    EXPECT_THROW(database.Add(more), CTYDatabaseUnavailable);
    EXPECT_EQ(Stored(), 24);
    Query("GRANT INSERT ON entries TO collector");
    EXPECT_EQ(database.Add(more).front().stored, 48);
    EXPECT_EQ(Stored(), 48);
}

TEST_F(CPostgresFaultTest, MakesAPartitionThatWasDroppedBehindItsBack) {
    CFleetDevice device(1);
    CTYPostgresDatabase database(Url());
    database.Add(device.NextBatches(1, m_nNow));
    Query("DROP TABLE entries_" + Column("SELECT to_char(current_date, 'YYYYMMDD')")[0]);
    const Batches more = device.NextBatches(1, m_nNow);
    EXPECT_THROW(database.Add(more), CTYDatabaseUnavailable);
    EXPECT_EQ(database.Add(more).front().stored, 48);
}

TEST_F(CPostgresFaultTest, TellsThatPostgresRefusesTheDataOfABatch) {
    CFleetDevice device(1);
    const Batches batches = device.NextBatches(2, m_nNow);
    CTYPostgresDatabase database(Url());
    Query(
        "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
        "$$BEGIN IF NEW.id > 24 THEN RAISE SQLSTATE '22003'; END IF; RETURN NEW; END$$; "
        "CREATE TRIGGER refuse BEFORE INSERT ON entries FOR EACH ROW EXECUTE FUNCTION refuse()");
    EXPECT_THROW(database.Add(batches), CTYDataRefused);
    EXPECT_EQ(database.Add({batches.data(), 1}).front().stored, 24);
    EXPECT_THROW(database.Add({&batches[1], 1}), CTYDataRefused);
    EXPECT_EQ(Stored(), 24);
}

TEST_F(CPostgresFaultTest, StoresEachRecordOnceAfterItsCoverageWasLost) {
    CFleetDevice device(1);
    const Batches batches = device.NextBatches(4, m_nNow);
    CTYPostgresDatabase database(Url());
    database.Add({batches.data(), 3});
    Query("UPDATE sources SET covered = '{}'");
    EXPECT_EQ(database.Add({&batches[1], 3}).front().stored, 96);
    EXPECT_EQ(Stored(), 96);
    EXPECT_EQ(StoredTwice(), 0);
    EXPECT_EQ(Number("SELECT sum(records) FROM playbacks"), 96);
}

TEST_F(CPostgresFaultTest, SkipsContextsWhoseIdsComeAgain) {
    CFleetDevice device(1);
    CTYPostgresDatabase(Url()).Add(device.NextBatches(30, m_nNow));
    Query("ALTER SEQUENCE context_ids RESTART");
    CTYPostgresDatabase database(Url());
    EXPECT_EQ(database.Add(device.NextBatches(1, m_nNow)).front().stored, 744);
    EXPECT_EQ(Stored(), 744);
    EXPECT_EQ(Number("SELECT count(*) - count(DISTINCT id) FROM contexts"), 0);
}

TEST_F(CPostgresFaultTest, NeverTellsThePassword) {
    for (const std::string url :
         {"postgresql://user:swordfish@127.0.0.1:1/x",
          "postgresql://127.0.0.1:1/x?password=swordfish", "postgresql://user:swordfish@[::1/x",
          "postgresql://user:swordfish@127.0.0.1:x/y"}) {
        try {
            CTYPostgresDatabase database(url);
            ADD_FAILURE() << "there is no server";
        } catch (const CTYDatabaseUnavailable& error) {
            EXPECT_EQ(std::string(error.what()).find("swordfish"), std::string::npos);
            EXPECT_NE(std::string(error.what()), "");
        }
    }
}

TEST_F(CPostgresFaultTest, RefusesTheTablesOfANewerVersion) {
    CTYPostgresDatabase{Url()};
    CTYPostgresDatabase{Url()};
    EXPECT_EQ(Column("SELECT version FROM tallyra_schema"), std::vector<std::string>{"1"});
    Query("INSERT INTO tallyra_schema VALUES(2)");
    EXPECT_THAT([&] { CTYPostgresDatabase{Url()}; },
                testing::ThrowsMessage<std::runtime_error>(
                    "the database has schema version 2, this program supports 1"));
}

}  // namespace
