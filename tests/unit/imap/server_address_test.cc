#include "platform/imap/server_address.h"

#include <gmock/gmock.h>

namespace trevix::imap {
namespace {

using testing::HasSubstr;
using testing::Not;

TEST(ParseAddress, TakesTheAddressApart) {
    struct Case {
        const char* text;
        Security security;
        const char* user;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"imaps://ann@imap.example.org", Security::kTls, "ann", "imap.example.org", 0},
        {"imap://ann@imap.example.org/", Security::kStartTls, "ann", "imap.example.org", 0},
        {"IMAPS://Ann@IMAP.Example.ORG:1993", Security::kTls, "Ann", "imap.example.org", 1993},
        {"imaps://ann%40example.org@host", Security::kTls, "ann@example.org", "host", 0},
        {"imaps://ann@example.org@host", Security::kTls, "ann@example.org", "host", 0},
        {"imaps://ann*master@10.0.0.7:1", Security::kTls, "ann*master", "10.0.0.7", 1},
        {"imaps://ann@[::1]", Security::kTls, "ann", "::1", 0},
        {"imap://ann@[2001:DB8::7]:65535/", Security::kStartTls, "ann", "2001:db8::7", 65535},
        {"imaps://J%C3%BCrgen%20B%2f%3a@host", Security::kTls, "J\xC3\xBCrgen B/:", "host", 0},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.text);
        const auto address = ParseAddress(one.text);
        ASSERT_TRUE(address.ok()) << address.error().description;
        EXPECT_EQ(address.value().security, one.security);
        EXPECT_EQ(address.value().user, one.user);
        EXPECT_EQ(address.value().host, one.host);
        EXPECT_EQ(address.value().port, one.port);
    }
}

TEST(ParseAddress, SaysWhatToWriteInstead) {
    struct Case {
        const char* text;
        const char* complaint;
    };
    const Case cases[] = {
        {"", "write \"imaps://user@host\""},
        {"host", "write \"imaps://user@host\""},
        {"http://ann@host", "\"http\" is no mail server"},
        {"imaps://host", "no user"},
        {"imaps://@host", "no user"},
        {"imaps://ann@", "no host"},
        {"imaps://ann@:993", "no host"},
        {"imaps://ann@host:", "no port"},
        {"imaps://ann@host:0", "no port"},
        {"imaps://ann@host:65536", "no port"},
        {"imaps://ann@host:99x", "no port"},
        {"imaps://ann@::1", "stands in brackets"},
        {"imaps://ann@[::1", "a \"[\" without its \"]\""},
        {"imaps://ann@[::1]993", "expected \":port\""},
        {"imaps://ann@[host]", "is no host"},
        {"imaps://ann@m\xC3\xBChle.example", "ASCII form"},
        {"imaps://ann@host\r\nx", "is no host"},
        {"imaps://ann@host/INBOX", "names a whole mailbox"},
        {"imaps://ann@host?x", "names a whole mailbox"},
        {"imaps://ann%4@host", "two hexadecimal digits"},
        {"imaps://a%0d%0ab@host", "not plain text"},
        {"imaps://%ff@host", "not plain text"},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.text);
        const auto address = ParseAddress(one.text);
        ASSERT_FALSE(address.ok());
        EXPECT_EQ(address.error().kind, ErrorKind::kMalformed);
        EXPECT_THAT(address.error().description, HasSubstr(one.complaint));
    }
}

TEST(ParseAddress, NeitherTakesNorRepeatsAPassword) {
    for (const char* text :
         {"imaps://ann:geheim@host", "imap://ann;AUTH=geheim@host", "imaps://ann:ge@heim@host"}) {
        const auto address = ParseAddress(text);
        ASSERT_FALSE(address.ok());
        EXPECT_THAT(address.error().description, HasSubstr("password"));
        EXPECT_THAT(address.error().description, Not(HasSubstr("heim")));
    }
}

TEST(ParseServerAndUser, TakesAServerInEachOfItsForms) {
    struct Case {
        const char* server;
        std::optional<Security> security;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"imap.example.org", std::nullopt, "imap.example.org", 0},
        {"imap.example.org:1143", std::nullopt, "imap.example.org", 1143},
        {"[::1]:1143", std::nullopt, "::1", 1143},
        {"imaps://imap.example.org", Security::kTls, "imap.example.org", 0},
        {"imap://imap.example.org:1143/", Security::kStartTls, "imap.example.org", 1143},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.server);
        const auto address = ParseServerAndUser(one.server, "ann@example.org");
        ASSERT_TRUE(address.ok()) << address.error().description;
        EXPECT_EQ(address.value().security, one.security);
        EXPECT_EQ(address.value().host, one.host);
        EXPECT_EQ(address.value().port, one.port);
        EXPECT_EQ(address.value().user, "ann@example.org");
    }
}

TEST(ParseServerAndUser, RefusesASecondUserAndNone) {
    EXPECT_FALSE(ParseServerAndUser("imaps://ben@host", "ann").ok());
    EXPECT_FALSE(ParseServerAndUser("host", "").ok());
    EXPECT_FALSE(ParseServerAndUser("", "ann").ok());
    EXPECT_FALSE(ParseServerAndUser("host", "a\nb").ok());
}

TEST(AddressText, HasOneSpellingForAll) {
    const char* const same[] = {"imaps://ann%40example.org@imap.example.org",
                                "IMAPS://ann@example.org@IMAP.example.org:993/",
                                "imaps://a%6En%40example.org@imap.example.org:993"};
    for (const char* text : same) {
        EXPECT_EQ(AddressText(ParseAddress(text).value()), same[0]);
    }
    EXPECT_EQ(AddressText(ParseAddress("imap://ann@[::1]:143").value()), "imap://ann@[::1]");
    EXPECT_EQ(AddressText(ParseAddress("imap://ann@[::1]:993").value()), "imap://ann@[::1]:993");
    EXPECT_EQ(AddressText(ParseAddress("imaps://%C3%BC%2F%25@h").value()),
              "imaps://%C3%BC%2F%25@h");
}

TEST(AddressText, ReadsBackAsWhatItWas) {
    for (int byte = 0x20; byte < 0x7F; ++byte) {
        ServerAddress address;
        address.security = Security::kTls;
        address.host = "host";
        address.user = std::string("a") + static_cast<char>(byte) + "b";

        const auto again = ParseAddress(AddressText(address));

        ASSERT_TRUE(again.ok()) << again.error().description;
        EXPECT_EQ(again.value().user, address.user);
    }
}

TEST(AddressText, TakesTheSecurityThatGoesForAServerWithoutOne) {
    const auto address = ParseServerAndUser("host", "ann").value();

    EXPECT_EQ(AddressText(address), "imaps://ann@host");
    EXPECT_EQ(AddressText(address, Security::kStartTls), "imap://ann@host");
    EXPECT_EQ(AddressText(address, Security::kPlainLoopbackOnly), "imap://ann@host");
}

}  // namespace
}  // namespace trevix::imap
