// The schema of a new database file and the migration steps that bring an
// older file up to the current user_version.
#include <cstddef>

#include "imlib/storage/im_database.h"

namespace ZeltCloud {

namespace {

// Version-1 tables and index, in ascending order of their keys.
const char* const kSchemaV1[] = {
    // ZCT_COMMAND
    "CREATE TABLE IF NOT EXISTS ZCT_COMMAND(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT NULL,"
    "object_name VARCHAR(64) NOT NULL,message_uid VARCHAR(64) NOT NULL,send_time INTEGER NOT NULL,"
    "PRIMARY KEY(target_id,category_id,object_name))",
    // ZCT_CONVERSATION
    "CREATE TABLE IF NOT EXISTS ZCT_CONVERSATION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT NULL,"
    "conversation_title VARCHAR (64),draft_message TEXT,is_top BOOLEAN DEFAULT 0,last_time INTEGER,"
    "top_time INTEGER,extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT 0,"
    "extra_column3 INTEGER DEFAULT 0,extra_column4 TEXT,extra_column5 TEXT,extra_column6 TEXT,"
    "PRIMARY KEY(target_id, category_id));",
    // ZCT_GROUP
    "CREATE TABLE IF NOT EXISTS ZCT_GROUP(group_id VARCHAR (64) PRIMARY KEY NOT NULL,"
    "category_id SMALLINT DEFAULT 2,group_name VARCHAR (64),member_count INTEGER DEFAULT 1,"
    "admin_id VARCHAR (64),member_ids TEXT,member_names TEXT,portrait_urls TEXT,remark_names TEXT,"
    "invite_status INTEGER DEFAULT 1,block_push INTEGER DEFAULT 0,group_settings TEXT,create_time INTEGER,"
    "extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT 0,extra_column3 INTEGER DEFAULT 0,"
    "extra_column4 TEXT,extra_column5 TEXT,extra_column6 TEXT);",
    // ZCT_MAP
    "CREATE TABLE IF NOT EXISTS ZCT_MAP(s_key VARCHAR (64) PRIMARY KEY NOT NULL,s_value TEXT)",
    // ZCT_MESSAGE
    "CREATE TABLE IF NOT EXISTS ZCT_MESSAGE(id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "target_id VARCHAR (64) NOT NULL,category_id SMALLINT,message_direction BOOLEAN,"
    "read_status SMALLINT DEFAULT 0,receive_time INTEGER,send_time INTEGER,clazz_name VARCHAR (64),"
    "content TEXT,send_status SMALLINT DEFAULT 0,sender_id VARCHAR (64),extra_content VARCHAR(1024),"
    "extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT 0,extra_column3 INTEGER DEFAULT 0,"
    "extra_column4 TEXT,extra_column5 TEXT,extra_column6 TEXT);",
    // ZCT_MESSAGE_INDEX
    "CREATE INDEX IF NOT EXISTS zct_mi ON ZCT_MESSAGE (target_id, category_id, send_time)",
    // ZCT_MESSAGE_TMP
    "CREATE TABLE IF NOT EXISTS ZCT_MESSAGE_TMP(msgid INTEGER PRIMARY KEY)",
    // ZCT_SETTING
    "CREATE TABLE IF NOT EXISTS ZCT_SETTING(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT NULL,"
    "key VARCHAR (64) NOT NULL,value TEXT NOT NULL,version INTEGER NOT NULL,status SMALLINT NOT NULL,"
    "PRIMARY KEY(target_id,category_id,key));",
    // ZCT_SETTING_VERSION
    "CREATE TABLE IF NOT EXISTS ZCT_SETTING_VERSION(uid VARCHAR (64) PRIMARY KEY NOT NULL,"
    "version INTEGER NOT NULL);",
    // ZCT_STATUS
    "CREATE TABLE IF NOT EXISTS ZCT_STATUS(target_id VARCHAR (64) NOT NULL,key VARCHAR (128) NOT NULL,"
    "value TEXT NOT NULL,version INTEGER NOT NULL,operator VARCHAR (64) NOT NULL,PRIMARY KEY(target_id,key))",
    // ZCT_STATUS_VERSION
    "CREATE TABLE IF NOT EXISTS ZCT_STATUS_VERSION(target_id VARCHAR (64) PRIMARY KEY NOT NULL,"
    "version INTEGER NOT NULL)",
    // ZCT_SYNC
    "CREATE TABLE IF NOT EXISTS ZCT_SYNC(user_id VARCHAR(64) NOT NULL,sync_time INTEGER,PRIMARY KEY(user_id));",
    // ZCT_USER
    "CREATE TABLE IF NOT EXISTS ZCT_USER(user_id VARCHAR (64) NOT NULL,user_name VARCHAR (64),"
    "category_id SMALLINT,portrait_url VARCHAR (1024),remark_name VARCHAR (64),update_time INTEGER,"
    "block_push INTEGER DEFAULT 0,user_settings TEXT,extra_column1 INTEGER DEFAULT 0,"
    "extra_column2 INTEGER DEFAULT 0,extra_column3 INTEGER DEFAULT 0,extra_column4 TEXT,extra_column5 TEXT,"
    "extra_column6 TEXT,PRIMARY KEY(user_id,category_id));",
    // ZCT_VERSION
    "CREATE TABLE IF NOT EXISTS ZCT_VERSION(database_version VARCHAR (64) PRIMARY KEY NOT NULL,"
    "sdk_version VARCHAR(32) NOT NULL,create_time INTEGER)",
};

// Written with kSdkVersion into the single ZCT_VERSION row that create_schema_l inserts.
const char kDatabaseVersion[] = "1.2000";
const char kSdkVersion[] = "2700";

}  // namespace

// Builds a new database file. The page size is set before any table exists because SQLite applies
// page_size only while the file is still empty. The file ends at user_version 1. Columns and
// tables that kSchemaV1 lacks, such as unread_count, delete_time or msg_cuid, come only from the
// steps of migrate_l above version 1.
void ImDatabase::create_schema_l() {
    connection_.run_l("PRAGMA page_size=4096");
    for (const char* statement : kSchemaV1) connection_.run_l(statement);
    // strftime('%s','now') gives whole seconds, and multiplying by 1000 stores milliseconds. For
    // example, 12 seconds becomes 12000, so the seconds fraction is always 000.
    connection_.run_l(std::string("INSERT INTO ZCT_VERSION(database_version,sdk_version,create_time) VALUES('") +
          kDatabaseVersion + "','" + kSdkVersion + "',CAST(strftime('%s','now') AS INTEGER)*1000)");
    // Must match the steps in migrate_l: a file marked 1 still needs every step from 2 on.
    connection_.run_l("PRAGMA user_version=1");
}

// The steps are cumulative. Each runs when from_version is below its number, so from_version 5
// runs steps 6, 7 and 8, and 8 or more runs none. Each step records its own number in user_version
// after its changes, so the file's version advances one step at a time.
void ImDatabase::migrate_l(int32_t from_version) {
    // The lock is checked through the conversation store's connection because step 3 calls that
    // store's recompute_all_l, which also requires it.
    conversations_.conn_.assert_held();
    if (from_version < 2) {
        connection_.run_l("ALTER TABLE ZCT_SYNC ADD COLUMN send_time INTEGER");
        connection_.run_l("PRAGMA user_version=2");
    }
    if (from_version < 3) {
        // Indexes send_time on its own, apart from zct_mi, which begins with target_id and
        // category_id and so cannot serve lookups by time alone.
        connection_.run_l("CREATE INDEX IF NOT EXISTS zct_sendtime ON ZCT_MESSAGE (send_time)");
        connection_.run_l("ALTER TABLE ZCT_CONVERSATION ADD COLUMN unread_count INTEGER DEFAULT 0");
        connection_.run_l("ALTER TABLE ZCT_CONVERSATION ADD COLUMN mention_count INTEGER DEFAULT 0");
        connection_.run_l("ALTER TABLE ZCT_CONVERSATION ADD COLUMN latest_msgid INTEGER DEFAULT -1");
        connection_.run_l("ALTER TABLE ZCT_CONVERSATION ADD COLUMN block_status INTEGER DEFAULT 0");
        connection_.run_l("PRAGMA user_version=3");
        // Runs only after the four columns exist. Until then every existing conversation holds the
        // defaults 0 and -1 from the ALTER statements.
        conversations_.recompute_all_l();
    }
    if (from_version < 4) {
        connection_.run_l("ALTER TABLE ZCT_CONVERSATION ADD COLUMN enc_remoteid TEXT");
        connection_.run_l("ALTER TABLE ZCT_CONVERSATION ADD COLUMN enc_key TEXT");
        connection_.run_l("ALTER TABLE ZCT_CONVERSATION ADD COLUMN enc_xa TEXT");
        connection_.run_l("ALTER TABLE ZCT_CONVERSATION ADD COLUMN enc_status SMALLINT DEFAULT 0");
        // Existing messages get 0 here, which is what a kDeleteTime column reads back for them.
        connection_.run_l("ALTER TABLE ZCT_MESSAGE ADD COLUMN delete_time INTEGER DEFAULT 0");
        connection_.run_l("PRAGMA user_version=4");
    }
    if (from_version < 5) {
        connection_.run_l("ALTER TABLE ZCT_MESSAGE ADD COLUMN source TEXT");
        connection_.run_l("PRAGMA user_version=5");
    }
    if (from_version < 6) {
        connection_.run_l("ALTER TABLE ZCT_CONVERSATION ADD COLUMN read_time INTEGER DEFAULT 0");
        connection_.run_l("ALTER TABLE ZCT_CONVERSATION ADD COLUMN receipt_time INTEGER DEFAULT 0");
        connection_.run_l("PRAGMA user_version=6");
        // The drops use IF EXISTS, so they pass on files that never had these objects.
        connection_.run_l("DROP INDEX IF EXISTS zct_ids");
        connection_.run_l("DROP TABLE IF EXISTS ZCT_MEMBER");
        connection_.run_l("DROP TABLE IF EXISTS ZCT_SESSION");
    }
    if (from_version < 7) {
        // Relies on ZCT_COMMAND being the first entry of kSchemaV1, so reordering that array
        // changes what this step creates. Files created at version 1 already have the table, and
        // IF NOT EXISTS makes the statement a no-op for them.
        connection_.run_l(kSchemaV1[0]);  // ZCT_COMMAND
        connection_.run_l("PRAGMA user_version=7");
    }
    if (from_version < 8) {
        // Messages stored before this step carry a client sequence of 0.
        connection_.run_l("ALTER TABLE ZCT_MESSAGE ADD COLUMN msg_cuid INTEGER DEFAULT 0");
        connection_.run_l("PRAGMA user_version=8");
    }
}

}  // namespace ZeltCloud
