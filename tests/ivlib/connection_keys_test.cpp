// The library's own keys of a connection string, read by the rule a driver
// manager reads a string by, and nothing of them reaching the driver but a
// server's name and a port: on PostgreSQL, whose driver takes keys that run
// SQL at connect.  And no error text shows a password, however the string
// is broken.
#include <string>

#include "library.h"

namespace {

std::string Field(const std::string &connection, const std::string &key)
{
    const size_t at = connection.find(key + "=");
    if (at == std::string::npos)
        return "";
    const size_t begin = at + key.size() + 1;
    return connection.substr(begin, connection.find(';', begin) - begin);
}

// The first value of sql on connection.
std::string Ask(int connection, const char *sql)
{
    const int statement = qeExecSQL(connection, sql);
    char value[IVLIB_VALUE_CAPACITY] = "";
    if (statement <= 0 || qeFetchNext(statement) != IVLIB_OK || qeValCharBuf(statement, 1, value, "", 0) != IVLIB_OK)
        return std::string("(failed: ") + qeErrMsg() + ")";
    qeQryFree(statement);
    return value;
}

class ConnectionKeys : public Library {
protected:
    void SetUp() override
    {
        RequireBackend(Backend::PostgreSQL);
        Library::SetUp();
        postgres_ = ConnectionString(Backend::PostgreSQL, "connection_keys");
        port_ = Field(postgres_, "Port");
        password_ = Field(postgres_, "Pwd");
        ASSERT_FALSE(port_.empty());
        ASSERT_FALSE(password_.empty());
    }
    std::string postgres_, port_, password_;
};

TEST_F(ConnectionKeys, ANodeIsAServerAndAPortAndNothingElse)
{
    const std::string port = port_;
    struct Refused {
        const char *what;
        std::string keys;     // after the server's own string
        std::string refusal;  // in the error text
    };
    const Refused refused[] = {
        {"SQL at connect after the port",
         ";IVLIB_NODES={127.0.0.1:" + port + ";ConnSettings={SET application_name TO injected}}}",
         "\"127.0.0.1:" + port + ";ConnSettings={SET application_name TO injected}\" is not a node"},
        {"another database after the port", ";IVLIB_NODES={127.0.0.1:" + port + ";Database=template1}",
         "\"127.0.0.1:" + port + ";Database=template1\" is not a node"},
        {"a port of letters", ";IVLIB_NODES={127.0.0.1:x5432}", "\"127.0.0.1:x5432\" is not a node"},
        {"port 0", ";IVLIB_NODES={127.0.0.1:0}", "\"127.0.0.1:0\" is not a node"},
        {"port 65536", ";IVLIB_NODES={127.0.0.1:65536}", "\"127.0.0.1:65536\" is not a node"},
        {"a signed port", ";IVLIB_NODES={127.0.0.1:+" + port + "}", "is not a node"},
        {"no port", ";IVLIB_NODES={127.0.0.1}", "\"127.0.0.1\" is not a node"},
        {"a bare IPv6 address", ";IVLIB_NODES={::1}", "\"::1\" is not a node"},
        {"IPv6 without its port", ";IVLIB_NODES={[::1]}", "\"[::1]\" is not a node"},
        {"a second node that is none", ";IVLIB_NODES={127.0.0.1:" + port + ",db;x:1}", "\"db;x:1\" is not a node"},
        {"a key after a tab", ";\tIVLIB_NODES={127.0.0.1:1}", "no node of IVLIB_NODES could be used"},
        {"a key among blanks and tabs, in lower case", "; \tivlib_nodes \t= {127.0.0.1:1}",
         "no node of IVLIB_NODES could be used"},
        {"an unknown key after a tab", ";\tIVLIB_BOGUS=1", "IVLIB_BOGUS is not a key of ivlib's"},
        {"a value after a tab", ";\tIVLIB_WRITER=x", "IVLIB_WRITER=x is not a value it takes"},
    };
    for (const Refused &c : refused) {
        SCOPED_TRACE(c.what);
        const int connection = qeConnect((postgres_ + c.keys).c_str());
        const std::string error = qeErrMsg();
        EXPECT_EQ(connection, 0) << "connected";
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        EXPECT_EQ(error.find(password_), std::string::npos) << "the password shows";
        if (connection > 0) {
            EXPECT_EQ(Ask(connection, "SELECT current_setting('application_name') || ' ' || current_database()"), "");
            qeDisconnect(connection);
        }
    }

    struct Connects {
        const char *what;
        std::string keys;
        const char *sql;  // answers expected
        const char *expected;
    };
    const Connects connects[] = {
        {"an IPv6 node", ";IVLIB_NODES={[::1]:" + port + "}", "SELECT host(inet_client_addr())", "::1"},
        {"nodes among blanks and tabs", ";IVLIB_NODES={ \t127.0.0.1:1 ,\t127.0.0.1:" + port + "\t}",
         "SELECT current_database()", "postgres"},
        {"the writer check after a tab", ";\tIVLIB_WRITER=1", "SELECT pg_is_in_recovery()::int", "0"},
    };
    for (const Connects &c : connects) {
        SCOPED_TRACE(c.what);
        const int connection = qeConnect((postgres_ + c.keys).c_str());
        ASSERT_GT(connection, 0) << qeErrMsg();
        EXPECT_EQ(Ask(connection, c.sql), c.expected);
        EXPECT_EQ(qeDisconnect(connection), IVLIB_OK);
    }
}

// However the string is broken, the text the host gets (and the trace)
// holds no part of a password.
TEST_F(ConnectionKeys, NoErrorTextShowsAPassword)
{
    const std::string secret = "Zq7secretVx";
    const std::string cases[] = {
        // a node's brace opened and closed early: the rest of the string goes on
        "IVLIB_NODES={127.0.0.1:" + port_ + ";DRIVER={PostgreSQL Unicode};Server=127.0.0.1;Uid=kolv;Pwd=" + secret,
        // a driver's name whose brace never closes: the driver manager names it with the rest
        "DRIVER={No Such Driver;Uid=kolv;Pwd=" + secret,
        "DRIVER={No Such Driver;Uid=kolv;PASSWORD=" + secret + "}",
        // a password within a node
        "DRIVER={PostgreSQL Unicode};IVLIB_NODES={127.0.0.1:" + port_ + ";Pwd=" + secret + "}",
        // the server refuses the password: its message is the driver's
        "DRIVER={PostgreSQL Unicode};Server=127.0.0.1;Port=" + port_ + ";Database=postgres;Uid=kolv;Pwd={" +
            secret + "}",
    };
    for (const std::string &connectionString : cases) {
        SCOPED_TRACE(connectionString);
        EXPECT_EQ(qeConnect(connectionString.c_str()), 0);
        const std::string error = qeErrMsg();
        EXPECT_NE(error, "");
        EXPECT_EQ(error.find(secret.substr(0, 5)), std::string::npos) << error;
    }
}

}  // namespace
